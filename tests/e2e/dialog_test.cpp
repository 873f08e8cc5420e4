// The main dialog as the X display shows it, and the caption's OK button,
// which ends the program without touching anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "tests/e2e/harness/sendwick.h"

namespace e2e {
namespace {

TEST(MainDialog, IsAnUnownedFullScreenWindowCentredOnTheScreen)
{
    Device device;
    XDisplay display;
    Sendwick program(device, display);

    const TopLevel dialog = program.WaitForDialog();
    EXPECT_EQ(dialog.title, kDialogTitle);
    EXPECT_EQ(dialog.width, 240);
    EXPECT_EQ(dialog.height, 320);
    EXPECT_FALSE(dialog.transientFor.has_value());
    const int x = std::clamp(display.screenWidth() / 2 - dialog.width / 2, 0, display.screenWidth() - dialog.width);
    const int y = std::clamp(display.screenHeight() / 2 - dialog.height / 2, 0, display.screenHeight() - dialog.height);
    EXPECT_EQ(dialog.x, x);
    EXPECT_EQ(dialog.y, y);
    // The dialog is the program's one window.
    EXPECT_EQ(display.ShownWindowsOf(program.pid()).size(), 1u);
}

// Return and space press the send button from the start, so its focus ring
// shows from the start too: the button looks the same before the first Tab
// as after it.
TEST(MainDialog, ShowsTheButtonsFocusBeforeTheFirstTab)
{
    Device device;
    XDisplay display;
    Sendwick program(device, display);
    const TopLevel dialog = program.WaitForDialog();
    // A column through the send button's left end, between the bands.
    constexpr int kBand = 26;
    const auto column = [&] { return display.Column(dialog, 10, kBand, dialog.height - 2 * kBand); };
    std::vector<std::uint32_t> atStart;
    const bool painted = WaitUntil(
        [&] {
            const auto now = column();
            const bool settled =
                now == atStart && std::any_of(now.begin(), now.end(), [&](auto p) { return p != now[0]; });
            atStart = now;
            return settled;
        },
        kPatience);
    ASSERT_TRUE(painted) << "the send button is not to be seen";

    display.Xdotool({"key", "Tab"});
    std::vector<std::uint32_t> afterTab;
    WaitUntil([&] { return (afterTab = column()) != atStart; }, std::chrono::seconds(2));
    // The keys reach the dialog: Return on the focused button shows the warning.
    display.Xdotool({"key", "Return"});
    program.PressBoxOk(program.WaitForBox("Warning."));

    EXPECT_EQ(afterTab, atStart) << "the button's look changed with the first Tab";
    EXPECT_TRUE(program.WaitForExit().has_value());
}

// A window forced larger than the device's screen (a manager that ignores
// the fixed size) shows that screen whole in its middle, on a plain casing,
// rather than a blank page with the controls in a corner.
TEST(MainDialog, ForcedToALargerSizeShowsTheDeviceScreenWholeInTheMiddle)
{
    Device device;
    XDisplay display;
    Sendwick program(device, display);
    const TopLevel dialog = program.WaitForDialog();
    // The whole screen, so that all of the window's pixels can be read.
    display.Xdotool({"windowmove", std::to_string(dialog.id), "0", "0"});
    display.Xdotool({"windowsize", std::to_string(dialog.id), "1024", "768"});
    std::optional<TopLevel> large;
    ASSERT_TRUE(WaitUntil(
        [&] {
            large = display.ShownWindowOf(program.pid(), kDialogTitle);
            return large && large->x == 0 && large->y == 0 && large->width == 1024 && large->height == 768;
        },
        kPatience))
        << "the window was not made larger";

    const auto uniform = [](const std::vector<std::uint32_t>& column) {
        return std::all_of(column.begin(), column.end(), [&](auto p) { return p == column[0]; });
    };
    const int left = (1024 - dialog.width) / 2;
    const int top = (768 - dialog.height) / 2;
    // Through the send button's left end, where it lies on the centred screen.
    bool centred = false;
    WaitUntil(
        [&] {
            centred = uniform(display.Column(*large, 10, 0, 768)) &&
                !uniform(display.Column(*large, left + 10, top + 26, dialog.height - 52));
            return centred;
        },
        kPatience);
    EXPECT_TRUE(centred) << "the device's screen is not whole in the middle";
}

TEST(MainDialog, CaptionOkEndsTheProgramWithoutTouchingAnyFile)
{
    Device device;
    WriteFile(device.bestRunPath(), PatternBytes(300, 1));
    WriteFile(device.previousCopyPath(), PatternBytes(200, 2));
    const Snapshot before = device.TakeSnapshot();
    XDisplay display;
    Sendwick program(device, display);

    const TopLevel dialog = program.WaitForDialog();
    program.PressCaptionOk(dialog);
    const Outcome outcome = program.AnswerBoxesUntilExit(dialog);

    EXPECT_TRUE(outcome.boxes.empty());
    EXPECT_EQ(outcome.exitStatus, 0);
    // Not even the message store is created.
    EXPECT_EQ(device.TakeSnapshot(), before);
}

}  // namespace
}  // namespace e2e
