// One instance per executable path: a second start of the same file hands
// over to the running one and ends; a copy elsewhere is a program of its own.
#include <gtest/gtest.h>

#include "tests/e2e/harness/sendwick.h"

namespace e2e {
namespace {

TEST(SingleInstance, SecondStartRaisesTheRunningDialogAndEndsWithMinusOneShowingNothing)
{
    Device device;
    XDisplay display;
    Sendwick first(device, display);
    const TopLevel dialog = first.WaitForDialog();
    display.CreateCoveringWindow(dialog.x - 10, dialog.y - 10, dialog.width + 20, dialog.height + 20);
    ASSERT_NE(display.TopLevels().back().id, dialog.id) << "the dialog could not be covered";

    Sendwick second(device, display);
    std::vector<TopLevel> shownBySecond;
    const bool ended = WaitUntil([&] {
        for (auto& w : display.ShownWindowsOf(second.pid()))
            shownBySecond.push_back(w);
        return !second.Running();
    }, kPatience);

    ASSERT_TRUE(ended) << "the second start did not end";
    EXPECT_EQ(second.WaitForExit(), 255);
    EXPECT_TRUE(shownBySecond.empty()) << "the second start showed \"" << shownBySecond.front().title << "\"";
    // Bottom to top: the running dialog is now above the covering window.
    EXPECT_EQ(display.TopLevels().back().id, dialog.id);
    EXPECT_TRUE(first.Running());
}

TEST(SingleInstance, CopyAtAnotherPathRunsAsItsOwnInstance)
{
    Device device;
    const fs::path copy = device.scratch() / "zweite Kopie" / "Sendwick";
    fs::create_directories(copy.parent_path());
    fs::copy_file(BuiltExecutable(), copy);
    XDisplay display;
    Sendwick original(device, display);
    const TopLevel originalDialog = original.WaitForDialog();

    Launch launch;
    launch.executable = copy;
    Sendwick other(device, display, launch);
    const TopLevel otherDialog = other.WaitForDialog();

    EXPECT_NE(otherDialog.id, originalDialog.id);
    EXPECT_TRUE(original.Running());
    EXPECT_TRUE(other.Running());
}

}  // namespace
}  // namespace e2e
