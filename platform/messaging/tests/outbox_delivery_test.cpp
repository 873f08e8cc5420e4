// The delivery states: how failures move a mail (back-off, the uncertain
// limit, expiry), which mails a run takes, and that the store records a
// sent mail whole: moved, flag cleared and marked, in one transaction.
#include "platform/messaging/mapi.h"
#include "platform/messaging/outbox_delivery.h"
#include "platform/messaging/tests/store_fixture.h"

namespace messaging::testing {
namespace {

constexpr std::int64_t kStart = 1'800'000'000;
constexpr std::int64_t kDay = 24 * 60 * 60;

TEST(DeliveryPolicy, FailuresMoveTheMailAsTheRulesSay)
{
    struct Step {
        Failure failure;
        std::int64_t at;  // seconds after kStart
        DeliveryState state;
        std::int64_t wait;  // until the next attempt; -1 for none
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
    };
    const Row rows[] = {
        {"back-off doubles from a minute",
         {{Failure::Temporary, 0, DeliveryState::Deferred, 60},
          {Failure::Temporary, 60, DeliveryState::Deferred, 120},
          {Failure::Temporary, 180, DeliveryState::Deferred, 240}}},
        {"a permanent failure holds at once", {{Failure::Permanent, 0, DeliveryState::Held, -1}}},
        {"the third uncertain attempt holds",
         {{Failure::Uncertain, 0, DeliveryState::Uncertain, 60},
          {Failure::Temporary, 60, DeliveryState::Deferred, 120},
          {Failure::Uncertain, 180, DeliveryState::Uncertain, 240},
          {Failure::Uncertain, 420, DeliveryState::Held, -1}}},
        {"five days of failing expire",
         {{Failure::Temporary, 0, DeliveryState::Deferred, 60},
          {Failure::Temporary, 5 * kDay - 1, DeliveryState::Deferred, 120},
          {Failure::Temporary, 5 * kDay, DeliveryState::Held, -1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DeliveryRecord record;
        for (const Step& step : row.steps) {
            record = AfterFailure(record, step.failure, "reply", kStart + step.at);
            EXPECT_EQ(record.state, step.state);
            EXPECT_EQ(record.firstFailure, kStart);
            if (step.wait < 0)
                EXPECT_FALSE(record.nextAttempt.has_value());
            else
                EXPECT_EQ(record.nextAttempt, kStart + step.at + step.wait);
        }
        EXPECT_EQ(record.attempts, static_cast<std::int64_t>(row.steps.size()));
    }
}

TEST(DeliveryPolicy, BackOffStopsGrowingAtADay)
{
    DeliveryRecord record;
    for (int i = 0; i < 40; ++i)
        record = AfterFailure(record, Failure::Temporary, "451", kStart);
    EXPECT_EQ(record.state, DeliveryState::Deferred);
    EXPECT_EQ(record.nextAttempt, kStart + kDay);
}

TEST(DeliveryPolicy, HeldForUncertaintySaysItMayHaveArrived)
{
    DeliveryRecord record;
    for (int i = 0; i < 3; ++i)
        record = AfterFailure(record, Failure::Uncertain, "no answer", kStart);
    EXPECT_NE(record.lastReply.find("may already have arrived"), std::string::npos) << record.lastReply;
}

TEST(DeliveryPolicy, ARunTakesWhatIsDue)
{
    const DeliveryRecord waiting;
    const DeliveryRecord later{DeliveryState::Deferred, 1, 0, kStart, kStart + 60, ""};
    const DeliveryRecord uncertainDue{DeliveryState::Uncertain, 1, 1, kStart, kStart - 1, ""};
    const DeliveryRecord held{DeliveryState::Held, 1, 0, kStart, std::nullopt, ""};
    const DeliveryRecord sent{DeliveryState::Sent, 1, 0, std::nullopt, std::nullopt, ""};
    struct Row {
        const DeliveryRecord& record;
        bool byHand, dueOnly, retryHeld;
    };
    const Row rows[] = {
        {waiting, true, true, true},
        {later, true, false, true},
        {uncertainDue, true, true, true},
        {held, false, false, true},
        {sent, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(DeliveryStateName(row.record.state));
        EXPECT_EQ(IsDue(row.record, false, false, kStart), row.byHand);
        EXPECT_EQ(IsDue(row.record, true, false, kStart), row.dueOnly);
        EXPECT_EQ(IsDue(row.record, false, true, kStart), row.retryHeld);
    }
}

class OutboxDeliveryTest : public DeviceRootTest {};

TEST_F(OutboxDeliveryTest, SentMailMovesWithItsFlagClearedAndItsRecord)
{
    ASSERT_EQ(SendScoreMail(100), S_OK);
    ASSERT_EQ(SendScoreMail(100), S_OK);
    auto delivery = OutboxDelivery::OpenDefault(Database::Mode::ReadWrite);
    ASSERT_TRUE(delivery.ok()) << delivery.error().message;
    ASSERT_TRUE(delivery->MarkSending(1).ok());
    ASSERT_TRUE(delivery->MarkSent(1, "250 accepted").ok());
    ASSERT_TRUE(delivery->MarkSending(2).ok());

    const auto sent = MessagesIn(kSentItems);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].id, 1);
    EXPECT_EQ(IntegerOf(sent[0].properties, PR_MESSAGE_FLAGS), MSGFLAG_FROMME);
    auto records = delivery->Records();
    ASSERT_TRUE(records.ok());
    EXPECT_EQ((*records)[1].state, DeliveryState::Sent);
    EXPECT_EQ((*records)[1].lastReply, "250 accepted");

    EXPECT_FALSE(delivery->MarkSent(1, "again").ok()) << "a mail no longer in the Outbox";
    EXPECT_EQ(MessagesIn(kSentItems).size(), 1u);

    ASSERT_TRUE(delivery->RecoverInterrupted(kStart).ok());
    records = delivery->Records();
    EXPECT_EQ((*records)[2].state, DeliveryState::Uncertain);
    EXPECT_EQ((*records)[2].uncertainAttempts, 1);
    EXPECT_EQ((*records)[1].state, DeliveryState::Sent);
}

}  // namespace
}  // namespace messaging::testing
