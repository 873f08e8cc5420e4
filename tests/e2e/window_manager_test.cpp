// The program under real window managers (openbox, mutter, xfwm4 and icewm)
// on a display of the test's own: the dialog and its boxes keep fixed sizes,
// a request for full screen leaves the device's screen as it is, a box keeps
// the keyboard when its dialog is clicked, and a second start brings the
// running dialog (with its box) to the user's desktop, unrolled, with the
// keyboard, so that the next key typed goes where the user sees.
#include <chrono>
#include <tuple>

#include <gtest/gtest.h>

#include "tests/e2e/harness/sendwick.h"
#include "tests/e2e/harness/window_manager.h"

namespace e2e {
namespace {

struct Manager {
    const char* name;
    std::vector<std::string> command;
};

const Manager kManagers[] = {
    {"Openbox", {"openbox", "--sm-disable"}},
    {"Mutter", {"mutter", "--x11", "--sm-disable"}},
    // xfwm4 reads its settings over the session bus, and manages nothing without.
    {"Xfwm4", {"dbus-run-session", "--", "xfwm4", "--compositor=off", "--sm-client-disable"}},
    {"Icewm", {"icewm"}},
};

class UnderWindowManager {
protected:
    explicit UnderWindowManager(const Manager& manager)
        : display_(screen_.name()),
          manager_(manager.command, screen_.name())
    {
        launch_.display = screen_.name();
    }

    bool HasFocus(const TopLevel& window)
    {
        return WaitUntil([&] { return display_.InputFocus() == window.id; }, kPatience);
    }

    // Mapped is not enough: mutter keeps minimised windows and those of
    // other desktops mapped, and says where they are in their properties;
    // a rolled-up (shaded) window shows only its title bar.
    bool SeenByUser(pid_t pid, const TopLevel& window)
    {
        if (!display_.ShownWindowOf(pid, window.title) || display_.HasWmState(window.id, "_NET_WM_STATE_HIDDEN") ||
            display_.HasWmState(window.id, "_NET_WM_STATE_SHADED"))
            return false;
        const auto desktop = display_.Cardinal(window.id, "_NET_WM_DESKTOP");
        return !desktop || *desktop == 0xFFFFFFFF || desktop == display_.RootCardinal("_NET_CURRENT_DESKTOP");
    }

    VirtualDisplay screen_;
    XDisplay display_;
    WindowManager manager_;
    Device device_;
    Launch launch_;
};

class UnderEachManager : public UnderWindowManager, public testing::TestWithParam<Manager> {
protected:
    UnderEachManager() : UnderWindowManager(GetParam()) {}
};

TEST_P(UnderEachManager, DialogAndBoxHaveFixedSizesAndTheBoxKeepsTheKeyboardWhenTheDialogIsClicked)
{
    Sendwick program(device_, display_, launch_);
    const TopLevel dialog = program.WaitForDialog();
    program.PressSend(dialog);
    const TopLevel box = program.WaitForBox("Warning.");

    for (const TopLevel& window : {dialog, box}) {
        SCOPED_TRACE(window.title);
        const auto hints = display_.SizeHintsOf(window.id);
        ASSERT_TRUE(hints.has_value());
        const SizeHints::Size size{window.width, window.height};
        EXPECT_EQ(hints->minimum, size);
        EXPECT_EQ(hints->maximum, size);
    }

    // The title picture, beside the box: the manager activates the dialog,
    // which hands the activation back to its box.
    display_.Click(dialog, 20, 40);
    EXPECT_TRUE(HasFocus(box)) << "the box lost the keyboard";
    display_.Xdotool({"key", "Return"});
    EXPECT_TRUE(program.WaitForExit().has_value()) << "Return did not reach the box";
}

// The device's screen has one size: a full-screen request, from a tool or
// the manager's own key, ends with the dialog as it was, never a blank
// screen with the controls in a corner.
TEST_P(UnderEachManager, FullScreenRequestLeavesTheDeviceScreenAsItWas)
{
    Sendwick program(device_, display_, launch_);
    const TopLevel dialog = program.WaitForDialog();
    display_.Run({"wmctrl", "-i", "-r", std::to_string(dialog.id), "-b", "add,fullscreen"});
    // The manager handles its clients' requests in the server's order: once
    // it has mapped a window asked for after the request, it has carried the
    // request out, and the dialog as it was is the program's answer to it
    // rather than a look taken before the manager got to it.
    ASSERT_TRUE(display_.MapAWindowAndWait(kPatience)) << "the window manager did not answer";

    std::optional<TopLevel> now;
    const bool asItWas = WaitUntil(
        [&] {
            now = display_.ShownWindowOf(program.pid(), kDialogTitle);
            return now && now->width == dialog.width && now->height == dialog.height &&
                !display_.HasWmState(dialog.id, "_NET_WM_STATE_FULLSCREEN");
        },
        kPatience);
    ASSERT_TRUE(now.has_value()) << "the dialog went away";
    EXPECT_TRUE(asItWas) << "the dialog is " << now->width << "x" << now->height
                         << (display_.HasWmState(dialog.id, "_NET_WM_STATE_FULLSCREEN") ? ", full screen" : "");
    // Still the device's screen: the send button answers where it was.
    program.PressSend(*now);
    program.PressBoxOk(program.WaitForBox("Warning."));
    EXPECT_TRUE(program.WaitForExit().has_value());
}

struct AwayCase {
    const char* name;
    bool withBox;
    std::vector<std::string> sendAway;  // a command, %d standing for the dialog
};

class SecondStart : public UnderWindowManager, public testing::TestWithParam<std::tuple<Manager, AwayCase>> {
protected:
    SecondStart() : UnderWindowManager(std::get<Manager>(GetParam())) {}
};

TEST_P(SecondStart, BringsTheDialogToTheUsersDesktopWithTheKeyboard)
{
    const AwayCase& away = std::get<AwayCase>(GetParam());
    Sendwick first(device_, display_, launch_);
    const TopLevel dialog = first.WaitForDialog();
    first.WaitUntilPainted(dialog);
    std::optional<TopLevel> box;
    if (away.withBox) {
        first.PressSend(dialog);
        box = first.WaitForBox("Warning.");
        first.WaitUntilPainted(*box, dialog);
    }
    std::vector<std::string> command = away.sendAway;
    for (std::string& argument : command)
        if (argument == "%d")
            argument = std::to_string(dialog.id);
    // Qt activates a window once it is first mapped, before it paints it;
    // should the manager still act on that after ours (it brings the dialog
    // back, as it would for a user), the user sends it away again.
    const bool sentAway = WaitUntil(
        [&] {
            display_.Run(command);
            return WaitUntil([&] { return !SeenByUser(first.pid(), dialog); }, std::chrono::seconds(2));
        },
        kPatience);
    ASSERT_TRUE(sentAway) << "the dialog is still on screen";
    const auto userDesktop = display_.RootCardinal("_NET_CURRENT_DESKTOP");

    Sendwick second(device_, display_, launch_);
    EXPECT_EQ(second.WaitForExit(), 255);

    const TopLevel& keyboard = box ? *box : dialog;
    EXPECT_TRUE(HasFocus(keyboard)) << "the focus is on " << display_.InputFocus();
    EXPECT_TRUE(SeenByUser(first.pid(), dialog)) << "the dialog is not on screen";
    EXPECT_EQ(display_.Cardinal(dialog.id, "_NET_WM_DESKTOP"), userDesktop);
    EXPECT_EQ(display_.RootCardinal("_NET_CURRENT_DESKTOP"), userDesktop);

    // The next key goes to what the user sees: the box's OK, or the
    // dialog's send button, which shows the warning.
    display_.Xdotool({"key", "Return"});
    if (box) {
        EXPECT_TRUE(first.WaitForExit().has_value());
    } else {
        const TopLevel warning = first.WaitForBox("Warning.");
        first.PressBoxOk(warning);
        EXPECT_TRUE(first.WaitForExit().has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(Managers, UnderEachManager, testing::ValuesIn(kManagers),
                         [](const testing::TestParamInfo<Manager>& test) { return test.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Away, SecondStart,
    testing::Combine(testing::ValuesIn(kManagers),
                     testing::Values(AwayCase{"OnAnotherDesktop", false, {"xdotool", "set_desktop", "1"}},
                                     AwayCase{"Minimised", false, {"xdotool", "windowminimize", "%d"}},
                                     AwayCase{"RolledUp", false, {"wmctrl", "-i", "-r", "%d", "-b", "add,shaded"}},
                                     AwayCase{"WithItsBoxOnAnotherDesktop", true, {"xdotool", "set_desktop", "1"}})),
    [](const testing::TestParamInfo<std::tuple<Manager, AwayCase>>& test) {
        return std::string(std::get<Manager>(test.param).name) + "_" + std::get<AwayCase>(test.param).name;
    });

}  // namespace
}  // namespace e2e
