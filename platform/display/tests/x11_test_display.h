// Test helpers for X11: a private Xvfb server for one test, and a child
// process that owns a few windows on it, described by a small table.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace x11_test {

inline bool XvfbInstalled()
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (access((std::filesystem::path(folder) / "Xvfb").c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

// A private X server on a display number it picks itself (-displayfd), so
// tests never collide with each other or with a desktop. DISPLAY points at
// it while the object lives.
class Xvfb {
public:
    Xvfb()
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            dup2(null, STDOUT_FILENO);
            const std::string fd = std::to_string(ready[1]);
            execlp("Xvfb", "Xvfb", "-noreset", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                   "640x480x24", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(ready[1]);
        // The server writes its display number once it accepts connections.
        std::string number;
        char c;
        while (read(ready[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(ready[0]);
        if (number.empty())
            return;
        if (const char* old = std::getenv("DISPLAY"))
            oldDisplay_ = old;
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
    }
    ~Xvfb()
    {
        if (oldDisplay_)
            setenv("DISPLAY", oldDisplay_->c_str(), 1);
        else
            unsetenv("DISPLAY");
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool ok() const { return !display_.empty(); }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::optional<std::string> oldDisplay_;
};

inline xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    auto* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

inline xcb_window_t Root(xcb_connection_t* connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// The root's children, bottom to top.
inline std::vector<xcb_window_t> StackingOrder()
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    auto* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, Root(connection)), nullptr);
    std::vector<xcb_window_t> order;
    if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        order.assign(children, children + xcb_query_tree_children_length(tree));
    }
    std::free(tree);
    xcb_disconnect(connection);
    return order;
}

inline xcb_window_t FocusedWindow()
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    auto* reply = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    const xcb_window_t focus = reply ? reply->focus : xcb_window_t{XCB_NONE};
    std::free(reply);
    xcb_disconnect(connection);
    return focus;
}

struct WindowSpec {
    bool mapped = true;
    bool namesProcess = true;  // sets _NET_WM_PID
    int transientFor = -1;  // index of an earlier window
    bool iconic = false;  // WM_STATE says Iconic, as a manager sets it
    std::optional<std::uint32_t> desktop = std::nullopt;  // _NET_WM_DESKTOP
};

// Sets a 32-bit property of a window, as a client or manager would.
inline void SetCardinal(xcb_connection_t* connection, xcb_window_t window, const char* property, xcb_atom_t type,
                        std::uint32_t value)
{
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, Atom(connection, property), type, 32, 1, &value);
}

// A child process that creates the windows, in order (so each is stacked
// above the ones before), and keeps them until the object dies. The windows
// name `claimedPid` as their process when it is given, else the child.
class WindowOwner {
public:
    explicit WindowOwner(const std::vector<WindowSpec>& specs, pid_t claimedPid = 0)
    {
        int ids[2];
        if (pipe(ids) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ids[0]);
            RunChild(specs, claimedPid ? claimedPid : getpid(), ids[1]);
        }
        close(ids[1]);
        xcb_window_t window;
        while (windows_.size() < specs.size() && read(ids[0], &window, sizeof window) == sizeof window)
            windows_.push_back(window);
        close(ids[0]);
    }
    ~WindowOwner()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    WindowOwner(const WindowOwner&) = delete;
    WindowOwner& operator=(const WindowOwner&) = delete;

    pid_t pid() const { return pid_; }
    // Empty when the child could not make them all.
    const std::vector<xcb_window_t>& windows() const { return windows_; }

private:
    [[noreturn]] static void RunChild(const std::vector<WindowSpec>& specs, pid_t claimedPid, int out)
    {
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection))
            _exit(1);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        const xcb_atom_t pidAtom = Atom(connection, "_NET_WM_PID");
        std::vector<xcb_window_t> created;
        for (const WindowSpec& spec : specs) {
            const xcb_window_t window = xcb_generate_id(connection);
            xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 10, 10, 100, 80, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
            const std::uint32_t pid = static_cast<std::uint32_t>(claimedPid);
            if (spec.namesProcess)
                xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, pidAtom, XCB_ATOM_CARDINAL, 32, 1, &pid);
            if (spec.transientFor >= 0)
                xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_TRANSIENT_FOR,
                                    XCB_ATOM_WINDOW, 32, 1, &created[static_cast<std::size_t>(spec.transientFor)]);
            if (spec.iconic)
                SetCardinal(connection, window, "WM_STATE", Atom(connection, "WM_STATE"), 3);
            if (spec.desktop)
                SetCardinal(connection, window, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL, *spec.desktop);
            if (spec.mapped)
                xcb_map_window(connection, window);
            created.push_back(window);
        }
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        for (const xcb_window_t window : created)
            (void)!write(out, &window, sizeof window);
        for (;;)
            pause();
    }

    pid_t pid_ = -1;
    std::vector<xcb_window_t> windows_;
};

}  // namespace x11_test
