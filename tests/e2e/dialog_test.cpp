// The main dialog as the X display shows it, and the caption's OK button,
// which ends the program without touching anything.
#include <gtest/gtest.h>

#include <algorithm>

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
