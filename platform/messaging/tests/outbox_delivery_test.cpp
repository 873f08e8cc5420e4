// The Outbox's delivery view: a sent mail is recorded whole (moved, flag
// cleared and marked, in one transaction), and records read back from a
// damaged or older store are range-checked.
#include "platform/messaging/mapi/mapi.h"
#include "platform/messaging/outbox/outbox_delivery.h"
#include "platform/messaging/tests/store_fixture.h"

#include <sqlite3.h>

#include <limits>
#include <string>

namespace messaging::testing {
namespace {

// Puts real mails in the store with SendScoreMail, gives them delivery records by id through
// OutboxDelivery, and checks what Mails and the folders show afterwards. Mails lists what is still
// in the Outbox, each mail with its record. Where those calls cannot produce a state, a raw SQLite
// connection to the same store file alters the table beside them. The tests count on a fresh store
// giving its first mails the ids 1 and 2.
class OutboxDeliveryTest : public DeviceRootTest {};

TEST_F(OutboxDeliveryTest, SentMailMovesWithItsFlagClearedAndItsRecord)
{
    ASSERT_EQ(SendScoreMail(100), S_OK);
    ASSERT_EQ(SendScoreMail(100), S_OK);
    auto delivery = OutboxDelivery::OpenDefault(OutboxDelivery::Access::Send);
    ASSERT_TRUE(delivery.ok()) << delivery.error().message;
    const DeliveryRecord tried{DeliveryState::Sending, 1, 0, 1'800'000'000, std::nullopt, "250 accepted"};
    // Both mails get the same record, so only the call tells them apart: MarkSent moves mail 1 to
    // Sent Items, while Write leaves mail 2 in the Outbox with the state as given.
    ASSERT_TRUE(delivery->MarkSent(1, tried).ok());
    ASSERT_TRUE(delivery->Write(2, tried).ok());

    const auto sent = MessagesIn(kSentItems);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 1);
    // Compared whole and not bit by bit, so any other flag left over from submission fails here
    // too.
    EXPECT_EQ(IntegerOf(sent[0].properties, PR_MESSAGE_FLAGS), MSGFLAG_FROMME);
    auto mails = delivery->Mails();
    ASSERT_TRUE(mails.ok());
    ASSERT_EQ(mails->size(), 1u);
    EXPECT_EQ((*mails)[0].message.id, 2);
    EXPECT_EQ((*mails)[0].record.state, DeliveryState::Sending);
    EXPECT_EQ((*mails)[0].record.lastReply, "250 accepted");

    // The second call must fail without a trace: Sent Items still holds one mail, not two.
    EXPECT_FALSE(delivery->MarkSent(1, tried).ok()) << "a mail no longer in the Outbox";
    EXPECT_EQ(MessagesIn(kSentItems).size(), 1u);
}

// Records no sender writes, as a damaged or crafted store may hold them.
TEST_F(OutboxDeliveryTest, RecordsAreReadWithinTheirBounds)
{
    constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kLeast = std::numeric_limits<std::int64_t>::min();
    struct Row {
        const char* name;
        DeliveryRecord stored;
        DeliveryRecord read;
    };
    // Each row is written over mail 1's record and read back through Mails. A count of kHuge comes
    // back as kMostAttempts and one of kLeast as 0, but a time out of range comes back empty, not
    // moved to the nearest bound.
    const Row rows[] = {
        {"a state no sender writes is waiting",
         {static_cast<DeliveryState>(99), 1, 0, 5, 6, ""},
         {DeliveryState::Waiting, 1, 0, 5, 6, ""}},
        {"sent, yet in the Outbox: the Outbox is the truth",
         {DeliveryState::Sent, 1, 0, 5, 6, ""},
         {DeliveryState::Waiting, 1, 0, 5, 6, ""}},
        {"counts are clamped",
         {DeliveryState::Deferred, kHuge, kHuge, 5, 6, ""},
         {DeliveryState::Deferred, kMostAttempts, kMostAttempts, 5, 6, ""}},
        {"negative counts are none",
         {DeliveryState::Deferred, kLeast, -1, 5, 6, ""},
         {DeliveryState::Deferred, 0, 0, 5, 6, ""}},
        {"times out of range are none",
         {DeliveryState::Uncertain, 2, 1, kLeast, kHuge, ""},
         {DeliveryState::Uncertain, 2, 1, std::nullopt, std::nullopt, ""}},
        {"a long reply is cut",
         {DeliveryState::Held, 1, 0, 5, std::nullopt, std::string(5000, 'x')},
         {DeliveryState::Held, 1, 0, 5, std::nullopt, std::string(kLongestReply, 'x')}},
    };
    ASSERT_EQ(SendScoreMail(100), S_OK);
    auto delivery = OutboxDelivery::OpenDefault(OutboxDelivery::Access::Send);
    ASSERT_TRUE(delivery.ok()) << delivery.error().message;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(delivery->Write(1, row.stored).ok());
        auto mails = delivery->Mails();
        ASSERT_TRUE(mails.ok());
        // Still one entry after several rows: a later Write replaces the mail's record and adds
        // none.
        ASSERT_EQ(mails->size(), 1u);
        const DeliveryRecord& read = (*mails)[0].record;
        EXPECT_EQ(read.state, row.read.state);
        EXPECT_EQ(read.attempts, row.read.attempts);
        EXPECT_EQ(read.uncertainAttempts, row.read.uncertainAttempts);
        EXPECT_EQ(read.firstFailure, row.read.firstFailure);
        EXPECT_EQ(read.nextAttempt, row.read.nextAttempt);
        EXPECT_EQ(read.lastReply, row.read.lastReply);
    }
}

// Whether the desktop was told a mail is held is one column that older
// senders did not write: their held mails read as told (so no old mail is
// announced), a look never adds the column, a sender does, and only a 0
// reads as untold.
TEST_F(OutboxDeliveryTest, TheToldFactReadsOlderStoresAsToldAndOnlyZeroAsUntold)
{
    ASSERT_EQ(SendScoreMail(100), S_OK);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(StorePath().c_str(), &db), SQLITE_OK);
    const auto run = [&](const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); };
    // Prepared afresh on each call, so it sees the table as the other connections have left it,
    // and finalized before returning, so no open statement keeps sqlite3_close from succeeding.
    const auto hasColumn = [&] {
        sqlite3_stmt* query = nullptr;
        sqlite3_prepare_v2(db, "SELECT 1 FROM pragma_table_info('deliveries') WHERE name = 'held_told'", -1, &query,
                           nullptr);
        const bool found = sqlite3_step(query) == SQLITE_ROW;
        sqlite3_finalize(query);
        return found;
    };
    // A store as the senders before the column left it.
    ASSERT_EQ(run("ALTER TABLE deliveries DROP COLUMN held_told"), SQLITE_OK);
    ASSERT_EQ(run("INSERT INTO deliveries(message, state, attempts, last_reply) VALUES(1, 3, 1, '554 old')"),
              SQLITE_OK);

    // A failed or empty listing returns false, which would pass for untold; the expectation inside
    // reports that case on its own.
    const auto toldOf = [](OutboxDelivery& delivery) {
        auto mails = delivery.Mails();
        EXPECT_TRUE(mails.ok() && mails->size() == 1u);
        return mails.ok() && !mails->empty() && (*mails)[0].record.heldTold;
    };
    {
        auto look = OutboxDelivery::OpenDefault(OutboxDelivery::Access::Look);
        ASSERT_TRUE(look.ok()) << look.error().message;
        EXPECT_TRUE(toldOf(*look));
        // Asked after the listing, so neither the open nor the read may have added the column.
        EXPECT_FALSE(hasColumn());
    }
    auto delivery = OutboxDelivery::OpenDefault(OutboxDelivery::Access::Send);
    ASSERT_TRUE(delivery.ok()) << delivery.error().message;
    // Opening for sending is enough to add the column; nothing has been written through this
    // connection yet.
    EXPECT_TRUE(hasColumn());
    EXPECT_TRUE(toldOf(*delivery));

    // heldTold is left at its default, which the first check below shows to be untold.
    DeliveryRecord held{DeliveryState::Held, 1, 0, 5, std::nullopt, "554 new"};
    ASSERT_TRUE(delivery->Write(1, held).ok());
    EXPECT_FALSE(toldOf(*delivery));
    held.heldTold = true;
    ASSERT_TRUE(delivery->Write(1, held).ok());
    EXPECT_TRUE(toldOf(*delivery));
    // An integer, a negative, a real, a text and a blob. SQLite converts the last three to 0 when
    // asked for an integer, so a reader that did not look at the value's type would take them for
    // untold.
    for (const char* crafted : {"7", "-1", "0.5", "'no'", "x'00'"}) {
        SCOPED_TRACE(crafted);
        ASSERT_EQ(run(std::string("UPDATE deliveries SET held_told = ") + crafted), SQLITE_OK);
        EXPECT_TRUE(toldOf(*delivery));
    }
    sqlite3_close(db);
}

}  // namespace
}  // namespace messaging::testing
