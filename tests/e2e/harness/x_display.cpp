// Window queries through xcb, clicks through xdotool, and private Xvfb servers.
#include "tests/e2e/harness/x_display.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

#include <sys/wait.h>

// Connects to an X server, reads its windows and properties over xcb, and sends input by running
// commands against the same display. When no display is named and DISPLAY is unset or empty, a
// private Xvfb is started first and DISPLAY is pointed at it. The constructor keeps the connection
// and the root window that the other methods work from; the window listing starts at the root, and
// the lookups by process and title filter that listing. In the property queries a missing reply
// reads as an absent value, so a window that vanishes midway does not end a test.
extern char** environ;

namespace e2e {

namespace {

// Replies from xcb are malloc'd and belong to the caller, hence free as the deleter.
template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Wraps a reply so that it is freed on each return path. A null reply, which xcb gives for a
// failed request, stays a null pointer that callers test for.
template <class T> Reply<T> Take(T* reply)
{
    return Reply<T>(reply, &std::free);
}

}  // namespace

VirtualDisplay::VirtualDisplay()
{
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The read end first: when it is fd 3 itself, closing it after the dup
    // would close the write end's copy.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // Descriptor 3 is the number that -displayfd names in the arguments below; the two must agree.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    std::vector<std::string> args = {"Xvfb", "-noreset",    "-displayfd", "3",  "-screen",
                                     "0",    "1024x768x24", "-nolisten",  "tcp"};
    // The pointers refer into the strings of args, so args must stay alive and unchanged until the
    // spawn.
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go before the read loop: while it is open, a server that dies
    // without writing would never give end of file, and the read would block for good.
    close(fds[1]);
    // posix_spawnp returns the error number itself and does not report through errno.
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error("cannot start Xvfb");
    }
    // Xvfb writes the display number once it accepts connections.
    std::string number;
    char c;
    // Reads byte by byte up to the newline or end of file: "99" and a newline give the name ":99",
    // while a server that quits early leaves the number empty and ends in the throw below.
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty())
        throw std::runtime_error("Xvfb did not report a display");
    name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay()
{
    kill(pid_, SIGTERM);
    int status = 0;
    // Waiting reaps the child, so no zombie is left and the server is gone once the destructor
    // returns.
    waitpid(pid_, &status, 0);
}

void EnsureDisplay()
{
    const char* display = std::getenv("DISPLAY");
    // A DISPLAY that is set but empty counts as unset. After the first start the variable is
    // filled, so later calls return here.
    if (display && *display)
        return;
    // Lives until the test process ends.
    static VirtualDisplay server;
    // The last argument asks to overwrite; without it a DISPLAY that is set but empty would stay
    // empty.
    setenv("DISPLAY", server.name().c_str(), 1);
}

XDisplay::XDisplay(const std::string& name) : name_(name)
{
    if (name.empty())
        EnsureDisplay();
    int screenNumber = 0;
    // A server resets when its last client goes and refuses connections
    // until it is done, so a test that has just ended the last one waits a
    // moment, as any client would.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        // xcb_connect returns an object even on failure, so the error is asked for separately and
        // a failed connection still has to be disconnected before the next try. It also fills in
        // the screen number from the display name: ":1.0" gives 0.
        connection_ = xcb_connect(name.empty() ? nullptr : name.c_str(), &screenNumber);
        if (!xcb_connection_has_error(connection_))
            break;
        xcb_disconnect(connection_);
        if (std::chrono::steady_clock::now() >= deadline)
            throw std::runtime_error("cannot connect to the X display");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    // The root window belongs to a screen, so the iterator steps on to the screen the display name
    // chose; for screen 0 it does not move.
    for (int i = 0; screens.rem && i < screenNumber; ++i)
        xcb_screen_next(&screens);
    root_ = screens.data->root;
    screenWidth_ = screens.data->width_in_pixels;
    screenHeight_ = screens.data->height_in_pixels;
}

XDisplay::~XDisplay()
{
    xcb_disconnect(connection_);
}

xcb_atom_t XDisplay::Atom(const char* name)
{
    // The 0 means the atom is created when it does not exist yet, so a name nobody has used still
    // yields a valid atom that simply matches no property. Each call is a round trip to the
    // server.
    const auto reply = Take(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::vector<xcb_window_t> XDisplay::Windows(xcb_window_t window, const char* property)
{
    const auto reply = Take(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, Atom(property), XCB_ATOM_WINDOW, 0, 1 << 16), nullptr));
    // An absent property comes back as a reply with type None, not as a null reply, so the type is
    // checked too. The empty result is what makes TopLevels try its next source.
    if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32)
        return {};
    const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    // The length is in bytes and an id takes four: 12 bytes are 3 windows. The ids are copied
    // because the reply is freed on return.
    return std::vector<xcb_window_t>(ids, ids + xcb_get_property_value_length(reply.get()) / 4);
}

std::optional<std::uint32_t> XDisplay::Cardinal(xcb_window_t window, const char* property)
{
    // Any type is accepted, so the same call reads a CARDINAL, a WINDOW such as
    // _NET_SUPPORTING_WM_CHECK, or WM_STATE. Only the first 32-bit item is requested, and the
    // length check below turns an empty property into nullopt.
    const auto reply = Take(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, Atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 1),
        nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

std::optional<std::uint32_t> XDisplay::RootCardinal(const char* property)
{
    return Cardinal(root_, property);
}

bool XDisplay::HasWmState(xcb_window_t window, const char* state)
{
    const auto reply = Take(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, Atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 0, 1 << 10),
        nullptr));
    if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32)
        return false;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const auto* end = atoms + xcb_get_property_value_length(reply.get()) / 4;
    // A window without the property has returned false above; here the list is searched for the
    // one atom, whatever other states stand beside it.
    return std::find(atoms, end, Atom(state)) != end;
}

xcb_window_t XDisplay::InputFocus()
{
    const auto reply = Take(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return reply ? reply->focus : xcb_window_t{XCB_NONE};
}

std::optional<SizeHints> XDisplay::SizeHintsOf(xcb_window_t window)
{
    const auto reply = Take(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, 18),
        nullptr));
    // Nine 32-bit fields, 36 bytes, reach up to the maximum height at index 8; a shorter property
    // would be read past its end.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 9 * 4)
        return std::nullopt;
    // ICCCM's WM_SIZE_HINTS: flags, four obsolete fields, then the minimum
    // and the maximum size.
    const auto* fields = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // Bits of the flags field: 48 means both sizes are set, 16 only the minimum. A size whose bit
    // is clear stays nullopt, even if its fields hold numbers.
    constexpr std::uint32_t kMinSize = 16, kMaxSize = 32;
    SizeHints hints;
    if (fields[0] & kMinSize)
        hints.minimum = {static_cast<int>(fields[5]), static_cast<int>(fields[6])};
    if (fields[0] & kMaxSize)
        hints.maximum = {static_cast<int>(fields[7]), static_cast<int>(fields[8])};
    return hints;
}

void XDisplay::Xdotool(const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    Run(argv);
}

void XDisplay::Run(const std::vector<std::string>& argv)
{
    // The error text names the program and its first argument, as in "xdotool key failed", so argv
    // needs at least two entries.
    if (RunCommand(argv, DisplayEnvironment()).status != 0)
        throw std::runtime_error(argv.front() + " " + argv.at(1) + " failed");
}

EnvironmentChanges XDisplay::DisplayEnvironment() const
{
    // No name was given, so the connection used this process's DISPLAY, and commands need no
    // change to reach the same server.
    if (name_.empty())
        return {};
    return {{"DISPLAY", name_}};
}

std::vector<xcb_window_t> XDisplay::Children(xcb_window_t window)
{
    const auto tree = Take(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
    if (!tree)
        return {};
    // The server lists children bottom to top; TopLevels and Above rely on that order.
    return {xcb_query_tree_children(tree.get()),
            xcb_query_tree_children(tree.get()) + xcb_query_tree_children_length(tree.get())};
}

bool XDisplay::HasProperty(xcb_window_t window, xcb_atom_t property)
{
    const auto reply = Take(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, property, XCB_ATOM_ANY, 0, 1), nullptr));
    // Asks for the property under any type; type None in the reply is how the server says that the
    // window does not have it.
    return reply && reply->type != XCB_ATOM_NONE;
}

std::vector<TopLevel> XDisplay::TopLevels()
{
    const xcb_atom_t pidAtom = Atom("_NET_WM_PID");
    const xcb_atom_t nameAtom = Atom("_NET_WM_NAME");
    const xcb_atom_t utf8 = Atom("UTF8_STRING");
    // Under a window manager the programs' windows sit in its frames: its
    // list of them in stacking order names them (xfwm4 publishes that list
    // only once something is restacked; until then its plain list, in the
    // order of mapping); without one they are the root's children.
    std::vector<xcb_window_t> ids = Windows(root_, "_NET_CLIENT_LIST_STACKING");
    if (ids.empty())
        ids = Windows(root_, "_NET_CLIENT_LIST");
    if (ids.empty()) {
        // A manager without either list (weston's) still frames windows:
        // a frame stands for the windows inside it that name a process.
        for (const xcb_window_t child : Children(root_)) {
            std::vector<xcb_window_t> named;
            // A child that names a process is itself a program's window and is kept as it is.
            // Otherwise its own children are looked at, one level deep: a frame holding one window
            // with a pid is replaced by that window, and a child with none inside stands for
            // itself.
            if (!HasProperty(child, pidAtom))
                for (const xcb_window_t inside : Children(child))
                    if (HasProperty(inside, pidAtom))
                        named.push_back(inside);
            if (named.empty())
                named.push_back(child);
            ids.insert(ids.end(), named.begin(), named.end());
        }
    }
    std::vector<TopLevel> windows;
    for (const xcb_window_t id : ids) {
        TopLevel w;
        w.id = id;
        // A window may vanish between the listing and these requests: it
        // then reads as a window without properties, unmapped.
        const auto attributes =
            Take(xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, w.id), nullptr));
        w.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        if (const auto geometry =
                Take(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, w.id), nullptr))) {
            // X gives the position relative to the parent window, which under a framing manager is
            // the frame and not the root.
            w.x = geometry->x;
            w.y = geometry->y;
            w.width = geometry->width;
            w.height = geometry->height;
        }
        const auto pid = Take(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, w.id, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        // When the property has another type than the one requested, the server reports its format
        // but sends no bytes, so the length check is what keeps such a value from being read.
        if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) == 4)
            w.pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(pid.get()));
        const auto owner = Take(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, w.id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
            nullptr));
        if (owner && owner->format == 32 && xcb_get_property_value_length(owner.get()) == 4)
            w.transientFor = *static_cast<const xcb_window_t*>(xcb_get_property_value(owner.get()));
        const auto name = Take(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, w.id, nameAtom, utf8, 0, 1024), nullptr));
        // Property text carries no terminating zero, so the title takes its length from the reply.
        // The request covers 1024 units of four bytes, at most 4096 bytes of title.
        if (name && name->format == 8)
            w.title.assign(static_cast<const char*>(xcb_get_property_value(name.get())),
                           static_cast<std::size_t>(xcb_get_property_value_length(name.get())));
        windows.push_back(std::move(w));
    }
    return windows;
}

std::vector<TopLevel> XDisplay::ShownWindowsOf(pid_t pid)
{
    std::vector<TopLevel> shown;
    // A window that names no process has an empty pid, which compares unequal to any number, and
    // so is left out.
    for (auto& w : TopLevels())
        if (w.viewable && w.pid == static_cast<std::uint32_t>(pid))
            shown.push_back(std::move(w));
    return shown;
}

std::optional<TopLevel> XDisplay::ShownWindowOf(pid_t pid, const std::string& title)
{
    // With two shown windows of the same title the lower one is returned, as the list runs bottom
    // to top.
    for (auto& w : ShownWindowsOf(pid))
        if (w.title == title)
            return w;
    return std::nullopt;
}

bool XDisplay::Above(xcb_window_t upper, xcb_window_t lower)
{
    // Bottom to top.
    const std::vector<xcb_window_t> stack = Children(root_);
    const auto up = std::find(stack.begin(), stack.end(), upper);
    const auto low = std::find(stack.begin(), stack.end(), lower);
    // Both must be direct children of the root, or the answer is false. In a stack of 10, 20, 30,
    // window 30 is above 10, and a window is not above itself.
    return up != stack.end() && low != stack.end() && up > low;
}

bool XDisplay::MapAWindowAndWait(Clock::duration timeout)
{
    const xcb_window_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    // A manager that is still starting may drop a map request (openbox
    // does), so the request is made again while the window does not show.
    auto requested = Clock::time_point{};
    const bool shown = WaitUntil(
        [&] {
            // The request time starts at the clock's epoch, so the first pass maps the window
            // without waiting; after that, requests are at least a second apart while the window's
            // state is polled in between.
            if (Clock::now() - requested >= std::chrono::seconds(1)) {
                xcb_map_window(connection_, window);
                xcb_flush(connection_);
                requested = Clock::now();
            }
            const auto attributes = Take(
                xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
            return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        },
        timeout);
    xcb_destroy_window(connection_, window);
    // This round trip sends the buffered destroy request and returns only after the server has
    // handled it, so the window is gone before the caller goes on.
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return shown;
}

xcb_window_t XDisplay::CreateCoveringWindow(int x, int y, int width, int height)
{
    const xcb_window_t window = xcb_generate_id(connection_);
    // Override-redirect keeps any window manager from moving it elsewhere.
    const std::uint32_t values[] = {1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_OVERRIDE_REDIRECT, values);
    // Nothing here destroys the window: the caller gets its id, and the server removes it when
    // this connection closes.
    xcb_map_window(connection_, window);
    // A round trip: the window is on screen when this returns.
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return window;
}

std::vector<std::uint32_t> XDisplay::Column(const TopLevel& window, int x, int y, int height)
{
    // Asks for a strip one pixel wide with all planes. The server refuses when the window is not
    // viewable or the strip reaches off the screen, which gives the null reply and the throw
    // below.
    const auto image = Take(xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window.id, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), 1, static_cast<std::uint16_t>(height), ~0u),
        nullptr));
    if (!image)
        throw std::runtime_error("cannot read the window's pixels");
    // One pixel per scanline, each scanline padded to 32 bits.
    const int length = xcb_get_image_data_length(image.get());
    const std::uint8_t* data = xcb_get_image_data(image.get());
    // With 32 bits per pixel, a height of 10 returns 40 bytes and a stride of 4. At most four
    // bytes of a row are copied, into a zeroed value, so narrower pixels still compare equal when
    // they match.
    const int stride = length / height;
    std::vector<std::uint32_t> pixels;
    for (int row = 0; row < height; ++row) {
        std::uint32_t value = 0;
        std::memcpy(&value, data + row * stride, static_cast<std::size_t>(std::min(stride, 4)));
        pixels.push_back(value);
    }
    return pixels;
}

void XDisplay::Click(const TopLevel& window, int x, int y)
{
    // Move and click go in one xdotool run, and --sync holds the click back until the pointer has
    // moved. The coordinates count from the window's own corner.
    const auto result = RunCommand({"xdotool", "mousemove", "--sync", "--window", std::to_string(window.id),
                                    std::to_string(x), std::to_string(y), "click", "1"},
                                   DisplayEnvironment());
    if (result.status != 0)
        throw std::runtime_error("xdotool could not click");
}

}  // namespace e2e
