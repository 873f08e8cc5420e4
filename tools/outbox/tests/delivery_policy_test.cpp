// The delivery rules: how failures move a mail (back-off, the uncertain
// limit, expiry), and which mails a run takes.
#include "tools/outbox/delivery/delivery_policy.h"

#include <gtest/gtest.h>

#include <vector>

using namespace messaging;

namespace {

// Checks the delivery rules as plain calculations on a record, with no store, server or clock.
// AfterFailure and AfterSent turn a record and an outcome into the next record, and IsDue says
// whether a run takes it. The current time is passed in as kStart plus some seconds, so expected
// times are exact sums. Some tests feed each result into the next call to build up a history;
// others fill in a record by hand to begin in a chosen state.
constexpr std::int64_t kStart = 1'800'000'000;
constexpr std::int64_t kDay = 24 * 60 * 60;

TEST(DeliveryPolicy, FailuresMoveTheMailAsTheRulesSay)
{
    struct Step {
        Verdict verdict;
        std::int64_t at;  // seconds after kStart
        DeliveryState state;
        std::int64_t wait;  // until the next attempt; -1 for none
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
    };
    // The wait follows the number of attempts, whatever the verdict: in the uncertain row 60, 120
    // and 240 run on across the Deferred step, which neither adds to the uncertain count nor
    // clears it. The last row pins the edge of expiry: 431999 s after the first failure the mail
    // still gets the second attempt's 120 s, and at 432000 s it is held.
    const Row rows[] = {
        {"back-off doubles from a minute",
         {{Verdict::Deferred, 0, DeliveryState::Deferred, 60},
          {Verdict::Deferred, 60, DeliveryState::Deferred, 120},
          {Verdict::Deferred, 180, DeliveryState::Deferred, 240}}},
        {"a permanent failure holds at once", {{Verdict::Held, 0, DeliveryState::Held, -1}}},
        {"the third uncertain attempt holds",
         {{Verdict::Uncertain, 0, DeliveryState::Uncertain, 60},
          {Verdict::Deferred, 60, DeliveryState::Deferred, 120},
          {Verdict::Uncertain, 180, DeliveryState::Uncertain, 240},
          {Verdict::Uncertain, 420, DeliveryState::Held, -1}}},
        {"five days of failing expire",
         {{Verdict::Deferred, 0, DeliveryState::Deferred, 60},
          {Verdict::Deferred, 5 * kDay - 1, DeliveryState::Deferred, 120},
          {Verdict::Deferred, 5 * kDay, DeliveryState::Held, -1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh record for each row; within a row every step continues from the one before.
        DeliveryRecord record;
        for (const Step& step : row.steps) {
            record = AfterFailure(record, step.verdict, "reply", kStart + step.at);
            EXPECT_EQ(record.state, step.state);
            // Each row's first step is at 0, and later failures must not move this time, since
            // expiry is measured from it.
            EXPECT_EQ(record.firstFailure, kStart);
            // The wait counts from the step's own time: a failure at 180 with a wait of 240
            // expects kStart + 420.
            if (step.wait < 0)
                EXPECT_FALSE(record.nextAttempt.has_value());
            else
                EXPECT_EQ(record.nextAttempt, kStart + step.at + step.wait);
        }
        // The failure that holds a mail counts as an attempt too, so the uncertain row ends at 4.
        EXPECT_EQ(record.attempts, static_cast<std::int64_t>(row.steps.size()));
    }
}

TEST(DeliveryPolicy, BackOffStopsGrowingAtADay)
{
    DeliveryRecord record;
    // All failures happen at kStart, so the mail has no age and cannot expire however many there
    // are. Plain doubling would pass a day at the twelfth failure, 60 * 2^11 = 122880 s, and 40
    // rounds go far beyond that.
    for (int i = 0; i < 40; ++i)
        record = AfterFailure(record, Verdict::Deferred, "451", kStart);
    EXPECT_EQ(record.state, DeliveryState::Deferred);
    EXPECT_EQ(record.nextAttempt, kStart + kDay);
}

TEST(DeliveryPolicy, HeldForUncertaintySaysItMayHaveArrived)
{
    DeliveryRecord record;
    // Three uncertain failures reach the limit. The reply kept with the held mail must carry the
    // warning, because sending it again could deliver it twice.
    for (int i = 0; i < 3; ++i)
        record = AfterFailure(record, Verdict::Uncertain, "no answer", kStart);
    EXPECT_NE(record.lastReply.find("may already have arrived"), std::string::npos) << record.lastReply;
}

// Whether the desktop still counts as told after an attempt: only a mail
// that was held and stays held keeps it (a retry held again); any other
// way into held, from a record of an older sender too, is news.
TEST(DeliveryPolicy, OnlyAMailHeldAnewIsToldAgain)
{
    struct Row {
        DeliveryState before;
        bool toldBefore;
        Verdict verdict;
        bool toldAfter;
    };
    // AfterFailure keeps or clears the flag in these rows but never sets it. A held mail not yet
    // told stays untold, so a later run can still announce it; one whose retry ends as Deferred
    // loses the flag, so its next hold is news.
    const Row rows[] = {
        {DeliveryState::Waiting, false, Verdict::Held, false},
        {DeliveryState::Held, true, Verdict::Held, true},
        {DeliveryState::Held, false, Verdict::Held, false},
        {DeliveryState::Held, true, Verdict::Deferred, false},
        {DeliveryState::Deferred, true, Verdict::Held, false},
        {DeliveryState::Uncertain, true, Verdict::Deferred, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(DeliveryStateName(row.before)) + (row.toldBefore ? " told" : " untold"));
        DeliveryRecord record;
        record.state = row.before;
        record.heldTold = row.toldBefore;
        EXPECT_EQ(AfterFailure(record, row.verdict, "reply", kStart).heldTold, row.toldAfter);
    }
}

TEST(DeliveryPolicy, ARunTakesWhatIsDue)
{
    const DeliveryRecord waiting;
    // The braces fill the fields by position: state, attempts, uncertain attempts, first failure,
    // next attempt, last reply.
    const DeliveryRecord later{DeliveryState::Deferred, 1, 0, kStart, kStart + 60, ""};
    const DeliveryRecord uncertainDue{DeliveryState::Uncertain, 1, 1, kStart, kStart - 1, ""};
    const DeliveryRecord held{DeliveryState::Held, 1, 0, kStart, std::nullopt, ""};
    const DeliveryRecord sent{DeliveryState::Sent, 1, 0, std::nullopt, std::nullopt, ""};
    struct Row {
        const DeliveryRecord& record;
        // The expected answers of the three IsDue calls below: no flag, second argument set, third
        // argument set.
        bool byHand, dueOnly, retryHeld;
    };
    // `later` is due 60 s after kStart, so only the due-only call passes it over. A held mail
    // needs the third flag, and a sent one is not taken in any of the calls.
    const Row rows[] = {
        {waiting, true, true, true}, {later, true, false, true},  {uncertainDue, true, true, true},
        {held, false, false, true},  {sent, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(DeliveryStateName(row.record.state));
        EXPECT_EQ(IsDue(row.record, false, false, kStart), row.byHand);
        EXPECT_EQ(IsDue(row.record, true, false, kStart), row.dueOnly);
        EXPECT_EQ(IsDue(row.record, false, true, kStart), row.retryHeld);
    }
}

// Records as damaged stores hold them, after the store's range checks:
// the rules stay within their bounds (no overflow under UBSan).
TEST(DeliveryPolicy, ExtremeRecordsStayInBounds)
{
    // Counts and times at the ends of their ranges, where an unguarded addition, subtraction or
    // doubling could overflow.
    const DeliveryRecord extremes[] = {
        {DeliveryState::Deferred, kMostAttempts, kMostAttempts, 0, kLatestTime, ""},
        {DeliveryState::Uncertain, kMostAttempts, 0, kLatestTime, 0, ""},
        {DeliveryState::Held, 0, 0, std::nullopt, std::nullopt, ""},
    };
    for (const DeliveryRecord& record : extremes) {
        for (Verdict verdict : {Verdict::Deferred, Verdict::Held, Verdict::Uncertain}) {
            const DeliveryRecord after = AfterFailure(record, verdict, "reply", kStart);
            EXPECT_LE(after.attempts, kMostAttempts);
            EXPECT_LE(after.uncertainAttempts, after.attempts);
            // A held result has no next attempt, so there is a time to bound only when one is set.
            if (after.nextAttempt) {
                EXPECT_LE(*after.nextAttempt, kStart + kLongestBackOffSeconds);
            }
        }
        // The count saturates: the third record goes from 0 to 1, the other two stay at
        // kMostAttempts.
        EXPECT_EQ(AfterSent(record, "250").attempts, std::min(record.attempts + 1, kMostAttempts));
    }
}

}  // namespace
