// The send button's handling of the game's two files: the warning when the
// best run is missing, and the move to the previous-copy name when it is there.
#include <gtest/gtest.h>

#include "tests/e2e/harness/sendwick.h"

namespace e2e {
namespace {

class MissingBestRun : public testing::TestWithParam<bool> {};

TEST_P(MissingBestRun, WarnsInABoxOwnedByTheDialogAndLeavesTheFilesAsTheyWere)
{
    Device device;
    const bool previousCopyPresent = GetParam();
    if (previousCopyPresent)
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

INSTANTIATE_TEST_SUITE_P(PreviousCopy, MissingBestRun, testing::Bool(),
                         [](const auto& test) { return test.param ? "Present" : "Absent"; });

class PresentBestRun : public testing::TestWithParam<bool> {};

TEST_P(PresentBestRun, EndsUpUnderThePreviousCopyNameOnly)
{
    Device device;
    const Bytes best = PatternBytes(1500, 4);
    WriteFile(device.bestRunPath(), best);
    if (GetParam())
        WriteFile(device.previousCopyPath(), PatternBytes(900, 5));
    XDisplay display;
    Sendwick program(device, display);

    const Outcome outcome = program.SendAndFinish();

    EXPECT_TRUE(outcome.exitStatus.has_value()) << "the program did not end";
    EXPECT_FALSE(fs::exists(device.bestRunPath()));
    EXPECT_EQ(ReadFile(device.previousCopyPath()), best);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(device.gameFolder()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"Korvane_Zarq_gamepos_best_prev.bin"});
}

INSTANTIATE_TEST_SUITE_P(PreviousCopy, PresentBestRun, testing::Bool(),
                         [](const auto& test) { return test.param ? "Present" : "Absent"; });

}  // namespace
}  // namespace e2e
