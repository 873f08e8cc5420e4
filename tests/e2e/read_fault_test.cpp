// A read error while the staged file is copied into the mail, injected into
// the running program by the preloaded fault injector for the device's files
// only: the framework reports it in a box captioned with the executable's
// name, the dialog stays open, and a second press once the fault is gone
// sends one whole mail and nothing of the first.
// libfiu's POSIX wrappers would fail every read, the display's too, and they
// can deadlock a program starting threads while it loads libraries (their
// table's lock is held across the loader's), so they are not used here.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "tests/e2e/harness/sendwick.h"
#include "tests/e2e/harness/store_query.h"

namespace e2e {
namespace {

struct Executable {
    std::string fileName;  // empty: the one the build made
    const char* applicationName;
};

class ReadFault : public testing::TestWithParam<Executable> {};

TEST_P(ReadFault, IsReportedByTheFrameworkAndTheButtonWorksAgain)
{
    Device device;
    Launch launch;
    if (!GetParam().fileName.empty()) {
        launch.executable = device.scratch() / GetParam().fileName;
        fs::create_directories(launch.executable.parent_path());
        fs::copy_file(BuiltExecutable(), launch.executable);
    }
    // Reads of the device's files fail while this file exists.
    const fs::path readFault = device.scratch() / "read-fault-on";
    launch.environment = {
        {"LD_PRELOAD", FAULT_INJECTOR},
        {"SENDWICK_FAULT_SCOPE", device.root().string()},
        {"SENDWICK_FAULT_KIND", "read"},
        {"SENDWICK_FAULT_NTH", "1"},
        {"SENDWICK_FAULT_ERRNO", std::to_string(EIO)},
        {"SENDWICK_FAULT_SWITCH", readFault.string()},
    };
    const Bytes best = PatternBytes(6000, 14);
    WriteFile(device.bestRunPath(), best);
    XDisplay display;
    Sendwick program(device, display, launch);
    const TopLevel dialog = program.WaitForDialog();

    std::ofstream(readFault).put('1');
    program.PressSend(dialog);
    const TopLevel report = program.WaitForBox(GetParam().applicationName);
    fs::remove(readFault);

    EXPECT_EQ(report.transientFor, dialog.id);
    program.PressBoxOk(report);
    ASSERT_TRUE(WaitUntil([&] { return !program.BoxNow(GetParam().applicationName); }, kPatience))
        << "the report did not close";
    EXPECT_TRUE(program.Running()) << "the dialog did not stay open";
    EXPECT_FALSE(program.BoxNow("Success."));
    EXPECT_EQ(ReadFile(device.previousCopyPath()), best);

    // The game writes a new best run; this press mails it whole.
    const Bytes next = PatternBytes(6000, 15);
    WriteFile(device.bestRunPath(), next);
    const Outcome outcome = program.SendAndFinish();
    ASSERT_EQ(outcome.boxes.size(), 1u);
    EXPECT_EQ(outcome.boxes[0].title, "Success.");
    EXPECT_TRUE(outcome.exitStatus.has_value());
    const StoreQuery store(device.storePath());
    EXPECT_EQ(store.MessageCount(), 1);
    const auto outbox = store.MailIn("Outbox");
    ASSERT_EQ(outbox.size(), 1u);
    ASSERT_EQ(outbox[0].attachments.size(), 1u);
    EXPECT_TRUE(outbox[0].attachments[0].data == next);
    EXPECT_EQ(outbox[0].attachments[0].size, static_cast<std::int64_t>(next.size()) + 16);
}

INSTANTIATE_TEST_SUITE_P(Executables, ReadFault,
                         testing::Values(Executable{"", "Sendwick"},
                                         // The name is the file's, up to its last full stop.
                                         Executable{"Punkte Übertragung.v2.bin", "Punkte Übertragung.v2"},
                                         // No 260-character limit: the name comes from the whole path.
                                         Executable{LongFolders() + "Sendwick Lang", "Sendwick Lang"}),
                         [](const auto& test) {
                             const std::string& file = test.param.fileName;
                             return file.empty() ? "AsBuilt" : file.size() > 260 ? "AtALongPath" : "Renamed";
                         });

}  // namespace
}  // namespace e2e
