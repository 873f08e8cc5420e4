// The delivery rules. Records come range-checked from the store, so the
// counts and times here cannot overflow.
#include "tools/outbox/delivery/delivery_policy.h"

#include <algorithm>

using messaging::DeliveryRecord;
using messaging::DeliveryState;

// Computes the next delivery record from a copy of the old one, with the time passed in and
// nothing written. AfterFailure chooses between held, uncertain and deferred and sets nextAttempt,
// AfterSent and WhileSending mark the other steps of an attempt, and IsDue reads state and
// nextAttempt to decide whether a run takes the mail.
DeliveryRecord AfterFailure(DeliveryRecord record, Verdict verdict, const std::string& reply, std::int64_t now)
{
    const bool wasHeld = record.state == DeliveryState::Held;
    record.attempts = std::min(record.attempts + 1, messaging::kMostAttempts);
    if (!record.firstFailure)
        record.firstFailure = now;
    record.lastReply = reply;
    if (verdict == Verdict::Uncertain)
        record.uncertainAttempts = std::min(record.uncertainAttempts + 1, record.attempts);

    // The order sets the reason given: a third uncertain attempt is reported as possibly arrived
    // even when five days have passed too.
    if (verdict == Verdict::Held) {
        record.state = DeliveryState::Held;
    } else if (verdict == Verdict::Uncertain && record.uncertainAttempts >= kUncertainLimit) {
        record.state = DeliveryState::Held;
        record.lastReply = "held after " + std::to_string(record.uncertainAttempts) +
            " attempts without an answer; it may already have arrived (last: " + reply + ")";
    } else if (now - *record.firstFailure >= kExpirySeconds) {
        record.state = DeliveryState::Held;
        record.lastReply = "expired after failing for 5 days (last: " + reply + ")";
    } else {
        record.state = verdict == Verdict::Uncertain ? DeliveryState::Uncertain : DeliveryState::Deferred;
    }
    // A mail that was held and stays held has been told already; one newly
    // held is told again, even if an earlier holding was.
    record.heldTold = record.heldTold && wasHeld && record.state == DeliveryState::Held;
    if (record.state == DeliveryState::Held) {
        record.nextAttempt.reset();
    } else {
        // Bounds the shift, as the attempt count can grow far beyond what a 64-bit value can be
        // shifted by.
        const int doublings = static_cast<int>(std::min<std::int64_t>(record.attempts - 1, 20));
        // The first failure waits 60 seconds, the fifth 60 << 4 = 960, and the twelfth, at 122880,
        // is cut to 86400.
        record.nextAttempt = now + std::min(kFirstBackOffSeconds << doublings, kLongestBackOffSeconds);
    }
    return record;
}

DeliveryRecord AfterSent(DeliveryRecord record, const std::string& reply)
{
    record.state = DeliveryState::Sent;
    record.attempts = std::min(record.attempts + 1, messaging::kMostAttempts);
    record.nextAttempt.reset();
    record.lastReply = reply;
    return record;
}

DeliveryRecord WhileSending(DeliveryRecord record)
{
    record.state = DeliveryState::Sending;
    return record;
}

bool IsDue(const DeliveryRecord& record, bool dueOnly, bool retryHeld, std::int64_t now)
{
    switch (record.state) {
    case DeliveryState::Waiting:
    // A record still marked Sending has no outcome stored, so it is tried again without a
    // back-off.
    case DeliveryState::Sending:
        return true;
    case DeliveryState::Deferred:
    case DeliveryState::Uncertain:
        // A missing nextAttempt counts as due, so such a mail cannot be stuck.
        return !dueOnly || !record.nextAttempt || *record.nextAttempt <= now;
    case DeliveryState::Held:
        return retryHeld;
    case DeliveryState::Sent:
        return false;
    }
    return false;
}
