// The send button when the message store cannot take the mail: no mail, no
// box, the file moved all the same, and the program ends. The store is
// damaged, missing its composition folder, held by another writer or on a
// full disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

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

// A silent send: no box, the program ended, the best run moved, and one
// line on standard error naming the step that stopped it.
void ExpectSilentSendThatMovedTheFile(const Outcome& outcome, const Device& device, const Bytes& best,
                                      const fs::path& standardError, const std::string& step)
{
    EXPECT_TRUE(outcome.boxes.empty()) << "a box \"" << outcome.boxes.front().title << "\" appeared";
    EXPECT_TRUE(outcome.exitStatus.has_value()) << "the program did not end";
    EXPECT_FALSE(fs::exists(device.bestRunPath()));
    EXPECT_EQ(ReadFile(device.previousCopyPath()), best);
    const std::string said = ReadFile(standardError).value_or("");
    const std::string expected = "Sendwick: no mail was composed (" + step + ": status 0x";
    EXPECT_EQ(said.rfind(expected, 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

struct UnusableStore {
    const char* name;
    // Leaves the device's store unusable before the send. Whatever it puts
    // in `kept` stays until the store has been checked.
    std::function<void(const Device&, XDisplay&, std::shared_ptr<void>& kept)> spoil;
    // What the send must have left the store as.
    std::function<void(const Device&)> expectStoreAsLeft;
    std::size_t bestSize = 2000;
    // Another program holds the store's write lock while the button is pressed.
    bool lockedDuringTheSend = false;
    // The step the program names on standard error.
    const char* step = "opening the message store";
};

auto StoreEditedBy(const char* sql)
{
    return [sql](const Device& device, XDisplay& display, std::shared_ptr<void>&) {
        ASSERT_NO_FATAL_FAILURE(SendOnce(device, display));
        ModifyStore(device.storePath(), sql);
    };
}

void StoreHoldingOneMail(const Device& device, XDisplay& display, std::shared_ptr<void>&)
{
    ASSERT_NO_FATAL_FAILURE(SendOnce(device, display));
}

void ExpectOneMailInAnIntactStore(const Device& device)
{
    const StoreQuery store(device.storePath());
    EXPECT_EQ(store.MessageCount(), 1);
    EXPECT_EQ(store.IntegrityCheck(), "ok");
}

Bytes Garbage()
{
    return PatternBytes(20000, 9);
}

void GarbageStore(const Device& device, XDisplay&, std::shared_ptr<void>&)
{
    fs::create_directories(device.storePath().parent_path());
    WriteFile(device.storePath(), Garbage());
}

void ExpectTheGarbageByteForByte(const Device& device)
{
    EXPECT_EQ(ReadFile(device.storePath()), Garbage());
}

// A file where the store's folder would be created.
fs::path StoreFolderBlocker(const Device& device)
{
    return device.root() / "Messaging";
}

void BlockedStoreFolder(const Device& device, XDisplay&, std::shared_ptr<void>&)
{
    WriteFile(StoreFolderBlocker(device), "not a folder");
}

void ExpectTheBlockerUntouched(const Device& device)
{
    EXPECT_EQ(ReadFile(StoreFolderBlocker(device)), "not a folder");
}

void FullDiskUnderTheStore(const Device& device, XDisplay& display, std::shared_ptr<void>& kept)
{
    auto disk = std::make_shared<SmallDisk>(device.storePath().parent_path(), "2m");
    if (!disk->mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    kept = disk;
    ASSERT_NO_FATAL_FAILURE(SendOnce(device, display));
    // Room for the transaction to begin and a few 64 KiB pages, not for the attachment.
    disk->FillLeaving(256 * 1024);
}

class MessagingUnavailable : public testing::TestWithParam<UnusableStore> {};

TEST_P(MessagingUnavailable, SendMovesTheFileSilentlyAndLeavesTheStore)
{
    const UnusableStore& store = GetParam();
    Device device;
    XDisplay display;
    std::shared_ptr<void> kept;
    ASSERT_NO_FATAL_FAILURE(store.spoil(device, display, kept));
    if (IsSkipped())
        return;
    const Bytes best = PatternBytes(store.bestSize, 10);
    WriteFile(device.bestRunPath(), best);

    Outcome outcome;
    {
        std::optional<StoreLock> lock;
        if (store.lockedDuringTheSend)
            lock.emplace(device.storePath());
        Launch launch;
        launch.standardError = device.scratch() / "standard error";
        Sendwick program(device, display, launch);
        outcome = program.SendAndFinish();
    }

    ExpectSilentSendThatMovedTheFile(outcome, device, best, device.scratch() / "standard error", store.step);
    store.expectStoreAsLeft(device);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, MessagingUnavailable,
    testing::Values(UnusableStore{.name = "CompositionFolderPropertyDeleted",
                                  .spoil = StoreEditedBy("DELETE FROM store_props WHERE tag = 0x81040102"),
                                  .expectStoreAsLeft = ExpectOneMailInAnIntactStore,
                                  .step = "reading the store's drafts folder property"},
                    // The same property id under another type: a different tag.
                    UnusableStore{
                        .name = "CompositionFolderPropertyOfAnotherType",
                        .spoil = StoreEditedBy("UPDATE store_props SET tag = 0x81040003 WHERE tag = 0x81040102"),
                        .expectStoreAsLeft = ExpectOneMailInAnIntactStore,
                        .step = "reading the store's drafts folder property"},
                    UnusableStore{.name = "GarbageIsLeftByteForByte",
                                  .spoil = GarbageStore,
                                  .expectStoreAsLeft = ExpectTheGarbageByteForByte},
                    UnusableStore{.name = "FolderThatCannotBeCreated",
                                  .spoil = BlockedStoreFolder,
                                  .expectStoreAsLeft = ExpectTheBlockerUntouched},
                    UnusableStore{.name = "HeldByAnotherWriter",
                                  .spoil = StoreHoldingOneMail,
                                  .expectStoreAsLeft = ExpectOneMailInAnIntactStore,
                                  .lockedDuringTheSend = true,
                                  .step = "submitting the message"},
                    UnusableStore{.name = "FullDiskPartWayThroughTheMail",
                                  .spoil = FullDiskUnderTheStore,
                                  .expectStoreAsLeft = ExpectOneMailInAnIntactStore,
                                  .bestSize = 1024 * 1024,
                                  .step = "copying the game's file into the attachment"}),
    [](const testing::TestParamInfo<UnusableStore>& test) { return test.param.name; });

}  // namespace
}  // namespace e2e
