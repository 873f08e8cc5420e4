// The main dialog as the X display shows it, and the caption's OK button,
// which ends the program without touching anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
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
    const bool painted = WaitUntil([&] {
        const auto now = column();
        const bool settled = now == atStart && std::any_of(now.begin(), now.end(), [&](auto p) { return p != now[0]; });
        atStart = now;
        return settled;
    }, kPatience);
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
