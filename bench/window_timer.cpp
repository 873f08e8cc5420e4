// Times a windowed program from its start to its first top-level window
// being mapped, then clicks where the caption's OK sits (window_bands.h)
// and times it to its exit. Prints
// "mapped SECONDS" and "exited SECONDS"; fails when no window appears or the
// click does not end the program.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include "platform/display/window_bands.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// Works as an X client of its own: main subscribes to the root window's events, spawns the
// program, and WaitForMappedWindow turns the first suitable map event into a window id. That id
// supplies the width for placing the click, which a separate xdotool process delivers, and
// WaitForExit then polls for the child's end. Both printed times count from one instant just
// before the spawn, so the second includes the first.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Applies to each wait separately: up to 20 s for the window, then up to another 20 s for the
// exit.
constexpr auto kPatience = std::chrono::seconds(20);

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

pid_t Spawn(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    // The pointers borrow the strings in arguments, which outlive the spawn call.
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// Waits for the first top-level window mapped while the child lives.
xcb_window_t WaitForMappedWindow(xcb_connection_t* connection, xcb_window_t root, pid_t child)
{
    const Clock::time_point start = Clock::now();
    pollfd watch{xcb_get_file_descriptor(connection), POLLIN, 0};
    while (Clock::now() - start < kPatience) {
        // Drained before sleeping, because xcb may already hold events in its own queue, where
        // poll on the socket would not see them.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> held(event, &std::free);
            // The top bit only marks an event sent by another client: 0x93 & 0x7F gives 0x13,
            // which is 19, XCB_MAP_NOTIFY.
            if ((event->response_type & 0x7F) == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                // Override-redirect windows, such as menus and tooltips, do not count.
                if (map->event == root && !map->override_redirect)
                    return map->window;
            }
        }
        // With WNOHANG, waitpid answers 0 only while the child still runs.
        if (xcb_connection_has_error(connection) || waitpid(child, nullptr, WNOHANG) != 0)
            return XCB_NONE;
        // Wakes on X traffic, or after 10 ms at the latest, so a child that dies without a window
        // is noticed.
        poll(&watch, 1, 10);
    }
    return XCB_NONE;
}

bool WaitForExit(pid_t child)
{
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start < kPatience) {
        int status = 0;
        const pid_t done = waitpid(child, &status, WNOHANG);
        // Any ending counts, a crash included; status is not examined.
        if (done == child)
            return true;
        if (done < 0)
            return false;
        struct timespec pause {
            0, 1'000'000
        };
        // The 1 ms pause limits how finely the exit time is resolved.
        nanosleep(&pause, nullptr);
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: window-timer PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "window-timer: no X display\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    // Checked, so the server has the mask before the program can map anything.
    if (xcb_generic_error_t* error = xcb_request_check(
            connection, xcb_change_window_attributes_checked(connection, root, XCB_CW_EVENT_MASK, &mask))) {
        std::free(error);
        std::fprintf(stderr, "window-timer: cannot watch the root window\n");
        return 1;
    }

    const Clock::time_point start = Clock::now();
    const pid_t child = Spawn(std::vector<std::string>(argv + 1, argv + argc));
    if (child < 0) {
        std::fprintf(stderr, "window-timer: cannot start %s\n", argv[1]);
        return 1;
    }
    const xcb_window_t window = WaitForMappedWindow(connection, root, child);
    // Read before the geometry round trip and the click, so neither is counted.
    const double mapped = SecondsSince(start);
    if (window == XCB_NONE) {
        std::fprintf(stderr, "window-timer: %s mapped no window\n", argv[1]);
        kill(child, SIGKILL);
        return 1;
    }

    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
    if (!geometry) {
        std::fprintf(stderr, "window-timer: the window vanished\n");
        kill(child, SIGKILL);
        return 1;
    }
    const int x = geometry->width - display::kCaptionOkFromRight;
    std::free(geometry);
    const pid_t click = Spawn({"xdotool", "mousemove", "--sync", "--window", std::to_string(window), std::to_string(x),
                               std::to_string(display::kCaptionHeight / 2), "click", "1"});
    // The guard matters: waitpid(-1) would wait for any child, the timed program included. A click
    // that failed shows up as WaitForExit running out of time.
    if (click > 0)
        waitpid(click, nullptr, 0);
    if (!WaitForExit(child)) {
        std::fprintf(stderr, "window-timer: %s did not exit after the click\n", argv[1]);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return 1;
    }
    std::printf("mapped %.6f\nexited %.6f\n", mapped, SecondsSince(start));
    xcb_disconnect(connection);
    return 0;
}
