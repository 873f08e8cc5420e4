// Other processes' windows on a private X server: which are listed, and how
// activation restacks them, with and without a window manager.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <string>

#include "platform/display/display.h"
#include "platform/display/tests/x11_test_display.h"

namespace {

using x11_test::WindowOwner;
using x11_test::WindowSpec;

class X11WindowsTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (!x11_test::XvfbInstalled())
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(server_.ok());
    }

    // Without Xvfb this fails harmlessly and SetUp skips the test.
    x11_test::Xvfb server_;
};

std::vector<std::uint32_t> Ids(const std::vector<display::ForeignWindow>& windows)
{
    std::vector<std::uint32_t> ids;
    for (const auto& window : windows)
        ids.push_back(window.window);
    return ids;
}

// The last `count` windows of the stacking order, bottom to top.
std::vector<xcb_window_t> Top(std::size_t count)
{
    const auto order = x11_test::StackingOrder();
    return std::vector<xcb_window_t>(order.end() - static_cast<std::ptrdiff_t>(std::min(count, order.size())),
                                     order.end());
}

TEST_F(X11WindowsTest, ListsMappedWindowsThatNameTheirProcess)
{
    WindowOwner owner({{}, {.mapped = false}, {.namesProcess = false}, {}});
    ASSERT_EQ(owner.windows().size(), 4u);
    const auto& w = owner.windows();

    const auto listed = display::ForeignWindows();
    EXPECT_EQ(Ids(listed), (std::vector<std::uint32_t>{w[0], w[3]}));
    for (const auto& window : listed)
        EXPECT_EQ(window.pid, owner.pid());
}

TEST_F(X11WindowsTest, ActivateRaisesFocusesAndBringsTransients)
{
    // Stacked bottom to top: main, its pop-up, another window.
    WindowOwner owner({{}, {.transientFor = 0}, {}});
    ASSERT_EQ(owner.windows().size(), 3u);
    const xcb_window_t main = owner.windows()[0], popup = owner.windows()[1], other = owner.windows()[2];

    EXPECT_TRUE(display::ActivateForeignWindow(main, false));
    EXPECT_EQ(Top(1), std::vector<xcb_window_t>{main});
    EXPECT_EQ(x11_test::FocusedWindow(), main);

    EXPECT_TRUE(display::ActivateForeignWindow(other, true));
    EXPECT_EQ(Top(1), std::vector<xcb_window_t>{other});

    EXPECT_TRUE(display::ActivateForeignWindow(main, true));
    EXPECT_EQ(Top(3), (std::vector<xcb_window_t>{other, main, popup}));
    EXPECT_EQ(x11_test::FocusedWindow(), popup);
}

TEST_F(X11WindowsTest, ActivatingAnAbsentWindowFails)
{
    WindowOwner owner(std::vector<WindowSpec>(1));
    ASSERT_EQ(owner.windows().size(), 1u);
    EXPECT_FALSE(display::ActivateForeignWindow(owner.windows()[0] + 100, false));
}

// The rule for the input focus: it is set directly only without a window
// manager, and only on a window the user can see where they are. A window
// that is iconic or on another desktop is restacked but never focused.
TEST_F(X11WindowsTest, WithoutAWindowManagerOnlyAWindowOnScreenHereIsFocused)
{
    const struct {
        const char* name;
        WindowSpec spec;
        bool focused;
    } cases[] = {
        {"plain", {}, true},
        {"iconic", {.iconic = true}, false},
        {"on another desktop", {.desktop = 1}, false},
        {"on the current desktop", {.desktop = 0}, true},
        {"on all desktops", {.desktop = 0xFFFFFFFF}, true},
    };
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    x11_test::SetCardinal(connection, x11_test::Root(connection), "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL, 0);
    xcb_flush(connection);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Below it, a focused window the user was typing into.
        WindowOwner owner({{}, c.spec});
        ASSERT_EQ(owner.windows().size(), 2u);
        const xcb_window_t typing = owner.windows()[0], target = owner.windows()[1];
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, typing, XCB_CURRENT_TIME);
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));

        EXPECT_TRUE(display::ActivateForeignWindow(target, false));
        EXPECT_EQ(Top(1), std::vector<xcb_window_t>{target});
        EXPECT_EQ(x11_test::FocusedWindow(), c.focused ? target : typing);
    }
    xcb_disconnect(connection);
}

// A stand-in window manager: it takes over the root's redirection, so other
// clients' restacking reaches it as requests, names itself on the root as
// EWMH asks, and publishes a client list and the current desktop.
class FakeWindowManager {
public:
    explicit FakeWindowManager(const std::vector<xcb_window_t>& clients)
        : connection_(xcb_connect(nullptr, nullptr)),
          root_(x11_test::Root(connection_))
    {
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        auto* error = xcb_request_check(
            connection_, xcb_change_window_attributes_checked(connection_, root_, XCB_CW_EVENT_MASK, &mask));
        redirecting_ = error == nullptr;
        std::free(error);
        const xcb_window_t check = xcb_generate_id(connection_);
        xcb_create_window(connection_, 0, check, root_, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        for (const xcb_window_t on : {root_, check})
            x11_test::SetCardinal(connection_, on, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW, check);
        x11_test::SetCardinal(connection_, root_, "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL, 0);
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, x11_test::Atom(connection_, "_NET_CLIENT_LIST"),
                            XCB_ATOM_WINDOW, 32, static_cast<std::uint32_t>(clients.size()), clients.data());
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    ~FakeWindowManager() { xcb_disconnect(connection_); }
    FakeWindowManager(const FakeWindowManager&) = delete;
    FakeWindowManager& operator=(const FakeWindowManager&) = delete;

    bool redirecting() const { return redirecting_; }

    struct Request {
        std::string type;
        xcb_window_t window;
        std::uint32_t data[3];
    };

    // The requests sent to the root until an activation request, in order,
    // waiting up to a few seconds for it.
    std::vector<Request> RequestsUpToActivation()
    {
        std::vector<Request> requests;
        pollfd wait{xcb_get_file_descriptor(connection_), POLLIN, 0};
        for (int rounds = 0; rounds < 50; ++rounds) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                    const auto* client = reinterpret_cast<xcb_client_message_event_t*>(event);
                    requests.push_back({AtomName(client->type),
                                        client->window,
                                        {client->data.data32[0], client->data.data32[1], client->data.data32[2]}});
                }
                std::free(event);
                if (!requests.empty() && requests.back().type == "_NET_ACTIVE_WINDOW")
                    return requests;
            }
            poll(&wait, 1, 100);
        }
        return requests;
    }

private:
    std::string AtomName(xcb_atom_t atom)
    {
        auto* reply = xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr);
        std::string name = reply
            ? std::string(xcb_get_atom_name_name(reply), static_cast<std::size_t>(xcb_get_atom_name_name_length(reply)))
            : "";
        std::free(reply);
        return name;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_;
    bool redirecting_ = false;
};

TEST_F(X11WindowsTest, WithAWindowManagerItsClientListIsUsed)
{
    WindowOwner owner({{}, {.namesProcess = false}, {}});
    ASSERT_EQ(owner.windows().size(), 3u);
    const auto& w = owner.windows();
    FakeWindowManager manager({w[2], w[1], w[0]});
    ASSERT_TRUE(manager.redirecting());

    const auto listed = display::ForeignWindows();
    ASSERT_EQ(Ids(listed), (std::vector<std::uint32_t>{w[2], w[1], w[0]}));
    EXPECT_EQ(listed[0].pid, owner.pid());
    EXPECT_EQ(listed[1].pid, 0);  // listed by the manager, but names no process
}

// Under a manager the windows are first brought to the user's desktop and
// unrolled, then the topmost is activated by a pager's request with a real time stamp; the
// focus is left to the manager, whatever state the windows are in.
TEST_F(X11WindowsTest, WithAWindowManagerWindowsComeHereAndAreActivatedThroughIt)
{
    const struct {
        const char* name;
        std::vector<WindowSpec> specs;
        bool alsoTransients;
        std::vector<std::size_t> moved;  // indexes of windows moved to desktop 0
        std::size_t activated;
    } cases[] = {
        {"on this desktop", {{.desktop = 0}}, false, {}, 0},
        {"iconic here", {{.iconic = true, .desktop = 0}}, false, {}, 0},
        {"on another desktop", {{.desktop = 1}}, false, {0}, 0},
        {"iconic on another desktop", {{.iconic = true, .desktop = 3}}, false, {0}, 0},
        {"with its box, elsewhere", {{.desktop = 1}, {.transientFor = 0, .desktop = 1}}, true, {0, 1}, 1},
        {"on all desktops", {{.desktop = 0xFFFFFFFF}}, false, {}, 0},
    };
    // The server resets when its last client leaves: one stays between cases.
    xcb_connection_t* keepsTheServer = xcb_connect(nullptr, nullptr);
    const xcb_atom_t shaded = x11_test::Atom(keepsTheServer, "_NET_WM_STATE_SHADED");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WindowOwner owner(c.specs);
        ASSERT_EQ(owner.windows().size(), c.specs.size());
        const auto& w = owner.windows();
        FakeWindowManager manager(w);
        ASSERT_TRUE(manager.redirecting());
        const xcb_window_t focusBefore = x11_test::FocusedWindow();

        EXPECT_TRUE(display::ActivateForeignWindow(w[0], c.alsoTransients));
        const auto requests = manager.RequestsUpToActivation();
        ASSERT_FALSE(requests.empty());
        std::vector<FakeWindowManager::Request> moves, unrolls;
        for (std::size_t i = 0; i + 1 < requests.size(); ++i)
            (requests[i].type == "_NET_WM_DESKTOP" ? moves : unrolls).push_back(requests[i]);
        ASSERT_EQ(moves.size(), c.moved.size());
        for (std::size_t i = 0; i < c.moved.size(); ++i) {
            EXPECT_EQ(moves[i].window, w[c.moved[i]]);
            EXPECT_EQ(moves[i].data[0], 0u);
            EXPECT_EQ(moves[i].data[1], 2u);
        }
        // Every window brought is unrolled too: a shaded one takes no keys.
        ASSERT_EQ(unrolls.size(), c.alsoTransients ? c.specs.size() : 1u);
        for (std::size_t i = 0; i < unrolls.size(); ++i) {
            EXPECT_EQ(unrolls[i].type, "_NET_WM_STATE");
            EXPECT_EQ(unrolls[i].window, w[i]);
            EXPECT_EQ(unrolls[i].data[0], 0u);  // remove
            EXPECT_EQ(unrolls[i].data[1], shaded);
        }
        const auto& activation = requests.back();
        EXPECT_EQ(activation.type, "_NET_ACTIVE_WINDOW");
        EXPECT_EQ(activation.window, w[c.activated]);
        EXPECT_EQ(activation.data[0], 2u);
        EXPECT_NE(activation.data[1], 0u) << "no time stamp";
        EXPECT_EQ(x11_test::FocusedWindow(), focusBefore);
    }
    xcb_disconnect(keepsTheServer);
}

TEST(X11WindowsWithoutDisplay, ListsNothingAndActivatesNothing)
{
    for (const char* display : {static_cast<const char*>(nullptr), ":4097"}) {
        SCOPED_TRACE(display ? display : "unset");
        const char* old = std::getenv("DISPLAY");
        const std::string saved = old ? old : "";
        if (display)
            setenv("DISPLAY", display, 1);
        else
            unsetenv("DISPLAY");
        EXPECT_TRUE(display::ForeignWindows().empty());
        EXPECT_FALSE(display::ActivateForeignWindow(1, true));
        if (old)
            setenv("DISPLAY", saved.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
}

}  // namespace
