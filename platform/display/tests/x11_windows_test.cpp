// Other processes' windows on a private X server: which are listed, and how
// activation restacks them, with and without a window manager.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>

#include "platform/display/tests/x11_test_display.h"
#include "platform/display/x11_windows.h"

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

std::vector<std::uint32_t> Ids(const std::vector<display::x11::TopLevelWindow>& windows)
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
    return std::vector<xcb_window_t>(order.end() - std::min(count, order.size()), order.end());
}

TEST_F(X11WindowsTest, ListsMappedWindowsThatNameTheirProcess)
{
    WindowOwner owner({{}, {.mapped = false}, {.namesProcess = false}, {}});
    ASSERT_EQ(owner.windows().size(), 4u);
    const auto& w = owner.windows();

    const auto listed = display::x11::TopLevelWindows();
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

    EXPECT_TRUE(display::x11::Activate(main, false));
    EXPECT_EQ(Top(1), std::vector<xcb_window_t>{main});
    EXPECT_EQ(x11_test::FocusedWindow(), main);

    EXPECT_TRUE(display::x11::Activate(other, true));
    EXPECT_EQ(Top(1), std::vector<xcb_window_t>{other});

    EXPECT_TRUE(display::x11::Activate(main, true));
    EXPECT_EQ(Top(3), (std::vector<xcb_window_t>{other, main, popup}));
    EXPECT_EQ(x11_test::FocusedWindow(), popup);
}

TEST_F(X11WindowsTest, ActivatingAnAbsentWindowFails)
{
    WindowOwner owner(std::vector<WindowSpec>(1));
    ASSERT_EQ(owner.windows().size(), 1u);
    EXPECT_FALSE(display::x11::Activate(owner.windows()[0] + 100, false));
}

// A stand-in window manager: it takes over the root's redirection, so other
// clients' restacking reaches it as requests, and publishes a client list.
class FakeWindowManager {
public:
    explicit FakeWindowManager(const std::vector<xcb_window_t>& clients)
        : connection_(xcb_connect(nullptr, nullptr)), root_(x11_test::Root(connection_))
    {
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        auto* error = xcb_request_check(connection_, xcb_change_window_attributes_checked(connection_, root_, XCB_CW_EVENT_MASK, &mask));
        redirecting_ = error == nullptr;
        std::free(error);
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, x11_test::Atom(connection_, "_NET_CLIENT_LIST"),
                            XCB_ATOM_WINDOW, 32, static_cast<std::uint32_t>(clients.size()), clients.data());
        std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }
    ~FakeWindowManager() { xcb_disconnect(connection_); }
    FakeWindowManager(const FakeWindowManager&) = delete;
    FakeWindowManager& operator=(const FakeWindowManager&) = delete;

    bool redirecting() const { return redirecting_; }

    // The next activation request sent to the root, waiting up to a few
    // seconds for it.
    std::optional<xcb_client_message_event_t> NextActivationRequest()
    {
        const xcb_atom_t activeWindow = x11_test::Atom(connection_, "_NET_ACTIVE_WINDOW");
        pollfd wait{xcb_get_file_descriptor(connection_), POLLIN, 0};
        for (int rounds = 0; rounds < 50; ++rounds) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                std::optional<xcb_client_message_event_t> message;
                if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                    const auto* client = reinterpret_cast<xcb_client_message_event_t*>(event);
                    if (client->type == activeWindow)
                        message = *client;
                }
                std::free(event);
                if (message)
                    return message;
            }
            poll(&wait, 1, 100);
        }
        return std::nullopt;
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_;
    bool redirecting_ = false;
};

TEST_F(X11WindowsTest, WithAWindowManagerItsClientListAndActivationAreUsed)
{
    WindowOwner owner({{}, {.namesProcess = false}, {}});
    ASSERT_EQ(owner.windows().size(), 3u);
    const auto& w = owner.windows();
    FakeWindowManager manager({w[2], w[1], w[0]});
    ASSERT_TRUE(manager.redirecting());

    const auto listed = display::x11::TopLevelWindows();
    ASSERT_EQ(Ids(listed), (std::vector<std::uint32_t>{w[2], w[1], w[0]}));
    EXPECT_EQ(listed[0].pid, owner.pid());
    EXPECT_EQ(listed[1].pid, 0);  // listed by the manager, but names no process

    EXPECT_TRUE(display::x11::Activate(w[0], false));
    const auto request = manager.NextActivationRequest();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->window, w[0]);
    EXPECT_EQ(request->format, 32);
    EXPECT_EQ(request->data.data32[0], 2u);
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
        EXPECT_TRUE(display::x11::TopLevelWindows().empty());
        EXPECT_FALSE(display::x11::Activate(1, true));
        if (old)
            setenv("DISPLAY", saved.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
}

}  // namespace
