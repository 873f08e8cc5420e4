// The send button when the message store cannot take the mail: no mail, no
// box, the file moved all the same, and the program ends. The store is
// damaged, missing its composition folder, held by another writer or on a
// full disk.
#include <gtest/gtest.h>

#include <functional>

#include "platform/testing/small_disk.h"
#include "tests/e2e/harness/sendwick.h"
#include "tests/e2e/harness/store_query.h"

namespace e2e {
namespace {

// Runs the program once with a small best run and answers its boxes, so
// that the device has a real store holding one mail.
void SendOnce(const Device& device, XDisplay& display)
{
    WriteFile(device.bestRunPath(), PatternBytes(64, 7));
    Sendwick program(device, display);
    const Outcome outcome = program.SendAndFinish();
    ASSERT_EQ(outcome.boxes.size(), 1u);
    ASSERT_EQ(outcome.boxes[0].title, "Success.");
    ASSERT_TRUE(outcome.exitStatus.has_value());
    ASSERT_EQ(StoreQuery(device.storePath()).MessageCount(), 1);
}

// A silent send: no box, the program ended, the best run moved.
void ExpectSilentSendThatMovedTheFile(const Outcome& outcome, const Device& device, const Bytes& best)
{
    EXPECT_TRUE(outcome.boxes.empty()) << "a box \"" << outcome.boxes.front().title << "\" appeared";
    EXPECT_TRUE(outcome.exitStatus.has_value()) << "the program did not end";
    EXPECT_FALSE(fs::exists(device.bestRunPath()));
    EXPECT_EQ(ReadFile(device.previousCopyPath()), best);
}

struct StoreEdit {
    const char* name;
    const char* sql;
};

class StoreWithoutCompositionFolder : public testing::TestWithParam<StoreEdit> {};

TEST_P(StoreWithoutCompositionFolder, TakesNoMail)
{
    Device device;
    XDisplay display;
    ASSERT_NO_FATAL_FAILURE(SendOnce(device, display));
    ModifyStore(device.storePath(), GetParam().sql);
    const Bytes best = PatternBytes(3000, 8);
    WriteFile(device.bestRunPath(), best);

    Sendwick program(device, display);
    const Outcome outcome = program.SendAndFinish();

    ExpectSilentSendThatMovedTheFile(outcome, device, best);
    EXPECT_EQ(StoreQuery(device.storePath()).MessageCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, StoreWithoutCompositionFolder,
    testing::Values(StoreEdit{"PropertyDeleted", "DELETE FROM store_props WHERE tag = 0x81040102"},
                    // The same property id under another type: a different tag.
                    StoreEdit{"PropertyOfAnotherType", "UPDATE store_props SET tag = 0x81040003 WHERE tag = 0x81040102"}),
    [](const auto& test) { return test.param.name; });

TEST(MessagingUnavailable, GarbageStoreIsLeftByteForByte)
{
    Device device;
    fs::create_directories(device.storePath().parent_path());
    const Bytes garbage = PatternBytes(20000, 9);
    WriteFile(device.storePath(), garbage);
    const Bytes best = PatternBytes(2000, 10);
    WriteFile(device.bestRunPath(), best);
    XDisplay display;
    Sendwick program(device, display);

    const Outcome outcome = program.SendAndFinish();

    ExpectSilentSendThatMovedTheFile(outcome, device, best);
    EXPECT_EQ(ReadFile(device.storePath()), garbage);
}

TEST(MessagingUnavailable, StoreFolderThatCannotBeCreated)
{
    Device device;
    const fs::path blocker = device.root() / "Messaging";
    WriteFile(blocker, "not a folder");
    const Bytes best = PatternBytes(2000, 11);
    WriteFile(device.bestRunPath(), best);
    XDisplay display;
    Sendwick program(device, display);

    const Outcome outcome = program.SendAndFinish();

    ExpectSilentSendThatMovedTheFile(outcome, device, best);
    EXPECT_EQ(ReadFile(blocker), "not a folder");
}

TEST(MessagingUnavailable, StoreHeldByAnotherWriter)
{
    Device device;
    XDisplay display;
    ASSERT_NO_FATAL_FAILURE(SendOnce(device, display));
    const Bytes best = PatternBytes(2000, 12);
    WriteFile(device.bestRunPath(), best);

    Outcome outcome;
    {
        const StoreLock lock(device.storePath());
        Sendwick program(device, display);
        outcome = program.SendAndFinish();
    }

    ExpectSilentSendThatMovedTheFile(outcome, device, best);
    const StoreQuery store(device.storePath());
    EXPECT_EQ(store.MessageCount(), 1);
    EXPECT_EQ(store.IntegrityCheck(), "ok");
}

TEST(MessagingUnavailable, FullDiskPartWayThroughTheMailLeavesNoMessageAndAnIntactStore)
{
    Device device;
    SmallDisk disk(device.storePath().parent_path(), "2m");
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    XDisplay display;
    ASSERT_NO_FATAL_FAILURE(SendOnce(device, display));
    // Room for the transaction to begin and a few 64 KiB pages, not for the attachment.
    disk.FillLeaving(256 * 1024);
    const Bytes best = PatternBytes(1024 * 1024, 13);
    WriteFile(device.bestRunPath(), best);

    Sendwick program(device, display);
    const Outcome outcome = program.SendAndFinish();

    ExpectSilentSendThatMovedTheFile(outcome, device, best);
    const StoreQuery store(device.storePath());
    EXPECT_EQ(store.MessageCount(), 1);
    EXPECT_EQ(store.IntegrityCheck(), "ok");
}

}  // namespace
}  // namespace e2e
