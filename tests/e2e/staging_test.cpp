// The send button without a best run, as the real program on a real device
// folder meets it: the warning in a box the window system shows as the
// dialog's, the end of the program, and a device left as it was; and with a
// best run that cannot be mailed, which is moved aside silently. Where each
// file ends up for every combination of the game's two files is the
// in-process staging table's.
#include <gtest/gtest.h>

#include <cstdint>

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

// A best run that cannot be mailed (a folder in its place, or a file too
// large for the attachment's size property) is moved aside like any other;
// the send stays silent on screen, and standard error names what failed, so
// the user has something to go on.
struct UnmailableBestRun {
    const char* name;
    void (*make)(const fs::path& bestRun);
    const char* said;
};

TEST(UnmailableBestRun, IsMovedAsideSilentlyAndNamedOnStandardError)
{
    const UnmailableBestRun cases[] = {
        {"folder", [](const fs::path& path) { fs::create_directories(path); },
         "Sendwick: no mail was composed (opening the game's file: status 0x80004005, error "},
        // Sparse: two gibibytes that take no room on the disk.
        {"2 GiB file",
         [](const fs::path& path) {
             WriteFile(path, "");
             fs::resize_file(path, std::uintmax_t{2} << 30);
         },
         "Sendwick: no mail was composed (the game's file is too large for an attachment: status 0x80004005)\n"},
    };
    for (const UnmailableBestRun& c : cases) {
        SCOPED_TRACE(c.name);
        Device device;
        c.make(device.bestRunPath());
        XDisplay display;
        Launch launch;
        launch.standardError = device.scratch() / "standard error";
        Sendwick program(device, display, launch);

        const Outcome outcome = program.SendAndFinish();

        EXPECT_TRUE(outcome.boxes.empty());
        EXPECT_EQ(outcome.exitStatus, 0);
        EXPECT_FALSE(fs::exists(device.bestRunPath()));
        EXPECT_TRUE(fs::exists(device.previousCopyPath()));
        const std::string said = ReadFile(*launch.standardError).value_or("");
        EXPECT_EQ(said.rfind(c.said, 0), 0u) << said;
    }
}

}  // namespace
}  // namespace e2e
