// Times a windowed program from its start to its first top-level window
// being mapped and to the first drawing into it (the Damage extension's
// report on the root, which covers every window), then clicks where the
// caption's OK sits (window_bands.h) and times it to its exit. Prints
// "mapped SECONDS", "painted SECONDS" and "exited SECONDS"; fails when no
// window appears or is drawn, or the click does not end the program.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include "platform/display/window_bands.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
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

struct Event {
    std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> held{nullptr, &std::free};
    uint8_t type() const { return held->response_type & 0x7F; }
    explicit operator bool() const { return held != nullptr; }
};

// The next event, or an empty one when the patience runs out, the
// connection fails or the child ends.
Event NextEvent(xcb_connection_t* connection, pid_t child, Clock::time_point start)
{
    pollfd watch{xcb_get_file_descriptor(connection), POLLIN, 0};
    while (Clock::now() - start < kPatience) {
        if (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            Event next;
            next.held.reset(event);
            return next;
        }
        if (xcb_connection_has_error(connection) || waitpid(child, nullptr, WNOHANG) != 0)
            return {};
        poll(&watch, 1, 10);
    }
    return {};
}

// Waits for the first top-level window mapped while the child lives.
xcb_window_t WaitForMappedWindow(xcb_connection_t* connection, xcb_window_t root, pid_t child, Clock::time_point start)
{
    while (Event event = NextEvent(connection, child, start)) {
        if (event.type() != XCB_MAP_NOTIFY)
            continue;
        const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event.held.get());
        if (map->event == root && !map->override_redirect)
            return map->window;
    }
    return XCB_NONE;
}

bool Overlaps(const xcb_rectangle_t& a, const xcb_rectangle_t& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

// Waits for drawing into the given part of the root (where the window is).
// The server draws nothing at the map itself: Qt's windows have no
// background, so the first damage there is the program's first paint.
bool WaitForPaint(xcb_connection_t* connection, uint8_t damage_notify, const xcb_rectangle_t& window, pid_t child,
                  Clock::time_point start)
{
    while (Event event = NextEvent(connection, child, start)) {
        if (event.type() != damage_notify)
            continue;
        const auto* damage = reinterpret_cast<xcb_damage_notify_event_t*>(event.held.get());
        if (Overlaps(damage->area, window))
            return true;
    }
    return false;
}

// Where the window is, in the root's coordinates, as the damage reports
// give theirs: a window manager may have put it into a frame of its own.
std::optional<xcb_rectangle_t> PlaceOnRoot(xcb_connection_t* connection, xcb_window_t window, xcb_window_t root)
{
    std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr), &std::free);
    std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> place(
        xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr),
        &std::free);
    if (!geometry || !place)
        return std::nullopt;
    return xcb_rectangle_t{place->dst_x, place->dst_y, geometry->width, geometry->height};
}

// Asks for a report of every drawing on the screen; the first event of the
// Damage extension, or 0 when the server has none.
uint8_t WatchDrawing(xcb_connection_t* connection, xcb_window_t root)
{
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_damage_id);
    if (!extension || !extension->present)
        return 0;
    std::free(xcb_damage_query_version_reply(connection, xcb_damage_query_version(connection, 1, 1), nullptr));
    const xcb_damage_damage_t damage = xcb_generate_id(connection);
    if (xcb_generic_error_t* error = xcb_request_check(
            connection, xcb_damage_create_checked(connection, damage, root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES))) {
        std::free(error);
        return 0;
    }
    return extension->first_event + XCB_DAMAGE_NOTIFY;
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
    const uint8_t damage_notify = WatchDrawing(connection, root);
    if (damage_notify == 0) {
        std::fprintf(stderr, "window-timer: the X server has no Damage extension\n");
        return 1;
    }

    const Clock::time_point start = Clock::now();
    const pid_t child = Spawn(std::vector<std::string>(argv + 1, argv + argc));
    if (child < 0) {
        std::fprintf(stderr, "window-timer: cannot start %s\n", argv[1]);
        return 1;
    }
    const xcb_window_t window = WaitForMappedWindow(connection, root, child, start);
    const double mapped = SecondsSince(start);
    if (window == XCB_NONE) {
        std::fprintf(stderr, "window-timer: %s mapped no window\n", argv[1]);
        kill(child, SIGKILL);
        return 1;
    }

    const std::optional<xcb_rectangle_t> area = PlaceOnRoot(connection, window, root);
    if (!area) {
        std::fprintf(stderr, "window-timer: the window vanished\n");
        kill(child, SIGKILL);
        return 1;
    }
    if (!WaitForPaint(connection, damage_notify, *area, child, start)) {
        std::fprintf(stderr, "window-timer: %s drew nothing into its window\n", argv[1]);
        kill(child, SIGKILL);
        return 1;
    }
    const double painted = SecondsSince(start);
    const int x = area->width - display::kCaptionOkFromRight;
    const pid_t click = Spawn({"xdotool", "mousemove", "--sync", "--window", std::to_string(window), std::to_string(x),
                               std::to_string(display::kCaptionHeight / 2), "click", "1"});
    if (click > 0)
        waitpid(click, nullptr, 0);
    if (!WaitForExit(child)) {
        std::fprintf(stderr, "window-timer: %s did not exit after the click\n", argv[1]);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return 1;
    }
    std::printf("mapped %.6f\npainted %.6f\nexited %.6f\n", mapped, painted, SecondsSince(start));
    xcb_disconnect(connection);
    return 0;
}
