// Finding and raising top-level windows through xcb. Requests are sent in
// batches before any reply is awaited, so a listing costs a few round trips
// whatever the number of windows.
#include "platform/display/display.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>

namespace display {

namespace {

template <class T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T> Reply<T> Take(T* reply)
{
    return Reply<T>(reply, &std::free);
}

class Connection {
public:
    Connection()
    {
        // Without DISPLAY xcb reports an error at once instead of blocking.
        int screenNumber = 0;
        connection_ = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(connection_))
            return;
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
        for (int i = 0; screens.rem && i < screenNumber; ++i)
            xcb_screen_next(&screens);
        if (screens.rem)
            root_ = screens.data->root;
    }
    ~Connection() { xcb_disconnect(connection_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ok() const { return root_ != XCB_NONE && !xcb_connection_has_error(connection_); }
    xcb_connection_t* get() const { return connection_; }
    xcb_window_t root() const { return root_; }

    xcb_atom_t Atom(std::string_view name) const
    {
        const auto reply = Take(xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
            nullptr));
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

private:
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
};

// One 32-bit value of a property on each window, or nothing where it is absent.
std::vector<std::optional<std::uint32_t>> ReadCardinals(const Connection& x, const std::vector<xcb_window_t>& windows,
                                                        xcb_atom_t property, xcb_atom_t type)
{
    std::vector<xcb_get_property_cookie_t> cookies;
    for (const xcb_window_t window : windows)
        cookies.push_back(xcb_get_property(x.get(), 0, window, property, type, 0, 1));
    std::vector<std::optional<std::uint32_t>> values;
    for (const auto cookie : cookies) {
        const auto reply = Take(xcb_get_property_reply(x.get(), cookie, nullptr));
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply.get()) >= 4) {
            std::uint32_t value;
            std::memcpy(&value, xcb_get_property_value(reply.get()), sizeof value);
            values.emplace_back(value);
        } else {
            values.emplace_back();
        }
    }
    return values;
}

// The window manager's _NET_CLIENT_LIST, when it keeps one.
std::optional<std::vector<xcb_window_t>> ClientList(const Connection& x)
{
    const xcb_atom_t clientList = x.Atom("_NET_CLIENT_LIST");
    const auto reply = Take(xcb_get_property_reply(
        x.get(), xcb_get_property(x.get(), 0, x.root(), clientList, XCB_ATOM_WINDOW, 0, 1 << 16), nullptr));
    if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32)
        return std::nullopt;
    const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    return std::vector<xcb_window_t>(windows, windows + xcb_get_property_value_length(reply.get()) / 4);
}

std::vector<xcb_window_t> Children(const Connection& x, xcb_window_t window)
{
    const auto tree = Take(xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), window), nullptr));
    if (!tree)
        return {};
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return {children, children + xcb_query_tree_children_length(tree.get())};
}

// The root's children that are on screen, bottom to top. One that names no
// process may be a window manager's frame (weston's, which keeps no client
// list): the windows inside it that name one stand in its place.
std::vector<xcb_window_t> ViewableTopLevels(const Connection& x)
{
    const std::vector<xcb_window_t> children = Children(x, x.root());
    std::vector<xcb_get_window_attributes_cookie_t> cookies;
    for (const xcb_window_t child : children)
        cookies.push_back(xcb_get_window_attributes(x.get(), child));
    std::vector<xcb_window_t> viewable;
    for (std::size_t i = 0; i < children.size(); ++i) {
        const auto attributes = Take(xcb_get_window_attributes_reply(x.get(), cookies[i], nullptr));
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            viewable.push_back(children[i]);
    }
    const xcb_atom_t pid = x.Atom("_NET_WM_PID");
    const auto pids = ReadCardinals(x, viewable, pid, XCB_ATOM_CARDINAL);
    std::vector<xcb_window_t> windows;
    for (std::size_t i = 0; i < viewable.size(); ++i) {
        const std::size_t before = windows.size();
        if (!pids[i]) {
            const std::vector<xcb_window_t> inside = Children(x, viewable[i]);
            const auto insidePids = ReadCardinals(x, inside, pid, XCB_ATOM_CARDINAL);
            for (std::size_t j = 0; j < inside.size(); ++j)
                if (insidePids[j])
                    windows.push_back(inside[j]);
        }
        if (windows.size() == before)
            windows.push_back(viewable[i]);
    }
    return windows;
}

struct Candidates {
    std::vector<xcb_window_t> windows;
    bool fromWindowManager = false;
};

Candidates CandidateWindows(const Connection& x)
{
    if (auto clients = ClientList(x))
        return {std::move(*clients), true};
    return {ViewableTopLevels(x), false};
}

// A window manager is running when the root names a check window that
// names itself back (a manager that died leaves the root's name dangling).
bool WindowManagerRunning(const Connection& x)
{
    const xcb_atom_t check = x.Atom("_NET_SUPPORTING_WM_CHECK");
    const auto onRoot = ReadCardinals(x, {x.root()}, check, XCB_ATOM_WINDOW).front();
    if (!onRoot)
        return false;
    const auto onItself = ReadCardinals(x, {*onRoot}, check, XCB_ATOM_WINDOW).front();
    return onItself == onRoot;
}

// The X server's clock now: the time stamp of a property change on a
// window of our own, as ICCCM advises for requests that need a real time.
xcb_timestamp_t ServerTime(const Connection& x)
{
    const xcb_window_t probe = xcb_generate_id(x.get());
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(x.get(), 0, probe, x.root(), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t stamp = x.Atom("_SENDWICK_TIME_STAMP");
    xcb_change_property(x.get(), XCB_PROP_MODE_APPEND, probe, stamp, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(x.get());
    xcb_timestamp_t time = XCB_CURRENT_TIME;
    // The connection is ours alone, so the only events are the probe's; an
    // error in their place means no change will be reported.
    while (xcb_generic_event_t* event = xcb_wait_for_event(x.get())) {
        const std::uint8_t type = event->response_type & 0x7F;
        if (type == XCB_PROPERTY_NOTIFY)
            time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
        std::free(event);
        if (type == XCB_PROPERTY_NOTIFY || type == 0)
            break;
    }
    xcb_destroy_window(x.get(), probe);
    return time;
}

// A request to the window manager about one of its clients (EWMH).
void SendToWindowManager(const Connection& x, xcb_window_t window, std::string_view request,
                         std::initializer_list<std::uint32_t> data)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = x.Atom(request);
    std::copy(data.begin(), data.end(), message.data.data32);
    xcb_send_event(x.get(), 0, x.root(), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
}

// Source indication 2: a pager, acting for the user, which managers obey
// without their focus-stealing checks.
constexpr std::uint32_t kSourcePager = 2;
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
constexpr std::uint32_t kIconicState = 3;
constexpr std::uint32_t kRemoveState = 0;  // _NET_WM_STATE_REMOVE

// Whether the user can see the window where they are now: not iconic and
// on the current desktop (or on all of them).
bool OnScreenHere(const Connection& x, xcb_window_t window)
{
    const auto attributes =
        Take(xcb_get_window_attributes_reply(x.get(), xcb_get_window_attributes(x.get(), window), nullptr));
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        return false;
    const xcb_atom_t wmState = x.Atom("WM_STATE");
    if (ReadCardinals(x, {window}, wmState, wmState).front() == kIconicState)
        return false;
    const auto desktop = ReadCardinals(x, {window}, x.Atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL).front();
    const auto current = ReadCardinals(x, {x.root()}, x.Atom("_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL).front();
    return !desktop || !current || *desktop == *current || *desktop == kAllDesktops;
}

// Under a window manager: bring the windows to the desktop the user is on
// and unroll any the user rolled up (a shaded window shows only its title
// and takes no keys; activation alone leaves it so under xfwm4 and icewm),
// then ask for the last one to be activated, which also de-iconifies and
// raises it. The manager gives the focus once the window is on screen.
void ActivateThroughWindowManager(const Connection& x, const std::vector<xcb_window_t>& windows)
{
    const auto current = ReadCardinals(x, {x.root()}, x.Atom("_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL).front();
    const auto desktops = ReadCardinals(x, windows, x.Atom("_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL);
    const xcb_atom_t shaded = x.Atom("_NET_WM_STATE_SHADED");
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (current && desktops[i] && *desktops[i] != *current && *desktops[i] != kAllDesktops)
            SendToWindowManager(x, windows[i], "_NET_WM_DESKTOP", {*current, kSourcePager});
        SendToWindowManager(x, windows[i], "_NET_WM_STATE", {kRemoveState, shaded, XCB_NONE, kSourcePager});
    }
    SendToWindowManager(x, windows.back(), "_NET_ACTIVE_WINDOW", {kSourcePager, ServerTime(x), XCB_NONE});
}

// Without a window manager: restack the windows ourselves, and focus the
// last one only if the user can see it.
void ActivateDirectly(const Connection& x, const std::vector<xcb_window_t>& windows)
{
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    for (const xcb_window_t window : windows)
        xcb_configure_window(x.get(), window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    if (OnScreenHere(x, windows.back()))
        xcb_set_input_focus(x.get(), XCB_INPUT_FOCUS_PARENT, windows.back(), XCB_CURRENT_TIME);
}

}  // namespace

std::vector<ForeignWindow> ForeignWindows()
{
    const Connection x;
    if (!x.ok())
        return {};
    const Candidates candidates = CandidateWindows(x);
    const auto pids = ReadCardinals(x, candidates.windows, x.Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
    std::vector<ForeignWindow> windows;
    for (std::size_t i = 0; i < candidates.windows.size(); ++i) {
        // Unmanaged windows that do not name a process are the display's own
        // furniture (tray icons, input methods), not programs' windows.
        if (pids[i] || candidates.fromWindowManager)
            windows.push_back({candidates.windows[i], pids[i].value_or(0)});
    }
    return windows;
}

bool ActivateForeignWindow(std::uint32_t window, bool alsoTransients)
{
    const Connection x;
    if (!x.ok())
        return false;
    const auto attributes =
        Take(xcb_get_window_attributes_reply(x.get(), xcb_get_window_attributes(x.get(), window), nullptr));
    if (!attributes)
        return false;

    // The window, then the windows transient for it, bottom to top.
    std::vector<xcb_window_t> windows{window};
    if (alsoTransients) {
        std::vector<xcb_window_t> others = CandidateWindows(x).windows;
        std::erase(others, window);
        const auto owners = ReadCardinals(x, others, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW);
        for (std::size_t i = 0; i < others.size(); ++i)
            if (owners[i] == window)
                windows.push_back(others[i]);
    }
    if (WindowManagerRunning(x))
        ActivateThroughWindowManager(x, windows);
    else
        ActivateDirectly(x, windows);
    // A round trip, so that everything above has been carried out on return.
    const auto sync = Take(xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
    return sync != nullptr;
}

}  // namespace display
