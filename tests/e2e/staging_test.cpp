// The send button without a best run, as the real program on a real device
// folder meets it: the warning in a box the window system shows as the
// dialog's, the end of the program, and a device left as it was. Where each
// file ends up for every combination of the game's two files is the
// in-process staging table's.
#include <gtest/gtest.h>

#include "tests/e2e/harness/sendwick.h"

namespace e2e {
namespace {

TEST(MissingBestRun, WarnsInABoxOwnedByTheDialogEndsAndLeavesTheDeviceAsItWas)
{
    Device device;
    WriteFile(device.previousCopyPath(), PatternBytes(777, 3));
    const Snapshot before = device.TakeSnapshot();
    XDisplay display;
    Sendwick program(device, display);

    const Outcome outcome = program.SendAndFinish();

    ASSERT_EQ(outcome.boxes.size(), 1u);
    EXPECT_EQ(outcome.boxes[0].title, "Warning.");
    EXPECT_TRUE(outcome.boxes[0].ownedByDialog);
    EXPECT_TRUE(outcome.exitStatus.has_value()) << "the program did not end after the warning";
    EXPECT_EQ(device.TakeSnapshot(), before);
}

// A folder where the game's file should be is moved aside like the file,
// cannot be mailed, and the send stays silent on screen; standard error
// names what failed, so the user has something to go on.
TEST(BestRunThatIsAFolder, IsMovedAsideSilentlyAndNamedOnStandardError)
{
    Device device;
    fs::create_directories(device.bestRunPath());
    XDisplay display;
    Launch launch;
    launch.standardError = device.scratch() / "standard error";
    Sendwick program(device, display, launch);

    const Outcome outcome = program.SendAndFinish();

    EXPECT_TRUE(outcome.boxes.empty());
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_TRUE(fs::is_directory(device.previousCopyPath()));
    const std::string said = ReadFile(*launch.standardError).value_or("");
    EXPECT_EQ(said.rfind("Sendwick: no mail was composed: opening the game's file failed (status 0x80004005, error ", 0),
              0u)
        << said;
}

}  // namespace
}  // namespace e2e
