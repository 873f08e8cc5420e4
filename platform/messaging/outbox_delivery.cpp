// The delivery states over the deliveries table, and the rules that move a
// mail between them.
#include "platform/messaging/outbox_delivery.h"

#include "platform/messaging/mapi.h"
#include "platform/messaging/mapi_status.h"

#include <sqlite3.h>

#include <algorithm>

namespace messaging {

namespace {

// Each try waits out the store's busy timeout; a sender keeps trying for
// about ten minutes, so an outcome the peer has given is not lost to a long
// press of the program.
constexpr int kBusyTries = 120;

// Keeps a time that was never set apart from a stored 0.
std::optional<std::int64_t> OptionalInteger(const Query& query, int column)
{
    if (query.ColumnType(column) == SQLITE_NULL)
        return std::nullopt;
    return query.Integer(column);
}

}  // namespace

const char* DeliveryStateName(DeliveryState state)
{
    switch (state) {
    case DeliveryState::Waiting:
        return "waiting";
    case DeliveryState::Sending:
        return "sending";
    case DeliveryState::Deferred:
        return "deferred";
    case DeliveryState::Held:
        return "held";
    case DeliveryState::Uncertain:
        return "uncertain";
    case DeliveryState::Sent:
        return "sent";
    }
    // Reached when a stored number matches none of the states, since rows are cast to the enum
    // without a range check.
    return "unknown";
}

// Works on a copy and touches no store, so the caller has to write the result. The tests below run
// in order of weight: a permanent failure, then too many unanswered attempts, then age, and only
// then another try.
DeliveryRecord AfterFailure(DeliveryRecord record, Failure failure, const std::string& reply, std::int64_t now)
{
    ++record.attempts;
    // Set by the first failure and kept by later ones, so the expiry counts from the start of the
    // trouble and not from the latest attempt.
    if (!record.firstFailure)
        record.firstFailure = now;
    record.lastReply = reply;
    if (failure == Failure::Uncertain)
        ++record.uncertainAttempts;

    // A permanent failure holds the mail at once, with the peer's reply kept as it came.
    if (failure == Failure::Permanent) {
        record.state = DeliveryState::Held;
    } else if (failure == Failure::Uncertain && record.uncertainAttempts >= kUncertainLimit) {
        // With a limit of 3, the first and second unanswered attempts leave the mail uncertain and
        // the third holds it. Temporary failures in between do not reset the count.
        record.state = DeliveryState::Held;
        record.lastReply = "held after " + std::to_string(record.uncertainAttempts) +
                           " attempts without an answer; it may already have arrived (last: " + reply + ")";
    } else if (now - *record.firstFailure >= kExpirySeconds) {
        // The limit is 432000 seconds. A first failure has an age of 0 and so cannot expire. The
        // text below spells out the 5 days and has to change together with kExpirySeconds.
        record.state = DeliveryState::Held;
        record.lastReply = "expired after failing for 5 days (last: " + reply + ")";
    } else {
        record.state = failure == Failure::Uncertain ? DeliveryState::Uncertain : DeliveryState::Deferred;
    }
    if (record.state == DeliveryState::Held) {
        // A held mail has no next time; IsDue takes it only when held mails are asked for.
        record.nextAttempt.reset();
    } else {
        // The wait doubles with each attempt: 60 seconds after the first, 120 after the second,
        // 61440 after the eleventh, and from the twelfth on the cap of 86400. Limiting the shift
        // to 20 keeps the product far inside 64 bits however many attempts there were.
        const int doublings = static_cast<int>(std::min<std::int64_t>(record.attempts - 1, 20));
        record.nextAttempt = now + std::min(kFirstBackOffSeconds << doublings, kLongestBackOffSeconds);
    }
    return record;
}

// Waiting and sending mails are due whatever the flags say. The back-off matters only for deferred
// and uncertain ones, and a sent mail is never due.
bool IsDue(const DeliveryRecord& record, bool dueOnly, bool retryHeld, std::int64_t now)
{
    switch (record.state) {
    case DeliveryState::Waiting:
    case DeliveryState::Sending:
        return true;
    case DeliveryState::Deferred:
    case DeliveryState::Uncertain:
        // A mail without a next time is due at once, and one whose time is exactly now is due as
        // well.
        return !dueOnly || !record.nextAttempt || *record.nextAttempt <= now;
    case DeliveryState::Held:
        return retryHeld;
    case DeliveryState::Sent:
        return false;
    }
    return false;
}

Result<OutboxDelivery> OutboxDelivery::OpenDefault(Database::Mode mode)
{
    // With the error code passed, a path that cannot be examined counts as missing instead of
    // throwing. The test comes before the open, so a missing store is reported as such in either
    // mode.
    std::error_code ec;
    if (!std::filesystem::exists(DefaultStorePath(), ec))
        return StoreError{MAPI_E_NOT_FOUND, "no message store at " + DefaultStorePath().string()};
    auto store = StoreFile::OpenDefault(mode);
    if (!store)
        return store.error();
    return OutboxDelivery(std::move(*store));
}

Result<std::map<std::int64_t, DeliveryRecord>> OutboxDelivery::Records()
{
    auto query = store_->db().Prepare(
        "SELECT message, state, attempts, uncertain_attempts, first_failure, next_attempt, coalesce(last_reply, '') FROM deliveries");
    if (!query)
        return query.error();
    std::map<std::int64_t, DeliveryRecord> records;
    for (;;) {
        auto row = query->Next();
        if (!row)
            return row.error();
        if (!*row)
            return records;
        // The columns sit one place further right than in Record, because the message id comes
        // first here.
        records[query->Integer(0)] = DeliveryRecord{static_cast<DeliveryState>(query->Integer(1)), query->Integer(2),
                                                    query->Integer(3), OptionalInteger(*query, 4), OptionalInteger(*query, 5),
                                                    query->Text(6)};
    }
}

Result<DeliveryRecord> OutboxDelivery::Record(std::int64_t message)
{
    auto query = store_->db().Prepare(
        "SELECT state, attempts, uncertain_attempts, first_failure, next_attempt, coalesce(last_reply, '') FROM deliveries WHERE message = ?");
    if (!query)
        return query.error();
    query->Bind(1, message);
    auto row = query->Next();
    if (!row)
        return row.error();
    // No row means the mail was never tried: the default record is waiting with zero attempts, and
    // the first Write creates the row.
    if (!*row)
        return DeliveryRecord{};
    return DeliveryRecord{static_cast<DeliveryState>(query->Integer(0)), query->Integer(1), query->Integer(2),
                          OptionalInteger(*query, 3), OptionalInteger(*query, 4), query->Text(5)};
}

// Replaces the whole row, so callers that change one field must start from the record they read,
// or the counts and times are lost.
Status OutboxDelivery::Write(std::int64_t message, const DeliveryRecord& record)
{
    auto query = store_->db().Prepare(
        "INSERT OR REPLACE INTO deliveries(message, state, attempts, uncertain_attempts, first_failure, next_attempt, last_reply) "
        "VALUES(?, ?, ?, ?, ?, ?, ?)");
    if (!query)
        return query.error();
    query->Bind(1, message)
        .Bind(2, static_cast<std::int64_t>(record.state))
        .Bind(3, record.attempts)
        .Bind(4, record.uncertainAttempts)
        .Bind(7, record.lastReply);
    // A parameter left unbound is NULL in SQLite, which OptionalInteger turns back into an empty
    // value.
    if (record.firstFailure)
        query->Bind(5, *record.firstFailure);
    if (record.nextAttempt)
        query->Bind(6, *record.nextAttempt);
    return query->Run();
}

// The change may run more than once, since a busy store rolls it back and starts again. It must
// therefore read what it needs inside and have no effect outside the database.
template <class Change>
Status OutboxDelivery::InTransaction(Change change)
{
    Database& db = store_->db();
    for (int tries = 1;; ++tries) {
        // IMMEDIATE takes the write lock before anything is read, so no other writer can alter a
        // record between the change's read and its write.
        auto begun = db.Execute("BEGIN IMMEDIATE");
        if (!begun && begun.code() == MAPI_E_BUSY && tries < kBusyTries)
            continue;
        if (!begun)
            return begun;
        Status changed = change();
        if (changed)
            changed = db.Execute("COMMIT");
        if (changed)
            return changed;
        // Also needed when COMMIT itself fails, because the transaction may still be open and the
        // next BEGIN would then be refused.
        db.RollBack();
        // Only a busy store is tried again. Busy starts and busy changes share one count, and the
        // last try returns its error.
        if (changed.code() != MAPI_E_BUSY || tries >= kBusyTries)
            return changed;
    }
}

// Takes any row in the sending state as interrupted, so it must run before the current run marks a
// mail. An interruption counts as an unanswered attempt, and a mail with two of those already
// becomes held. One failed write undoes the recovery of all.
Status OutboxDelivery::RecoverInterrupted(std::int64_t now)
{
    return InTransaction([&]() -> Status {
        auto records = Records();
        if (!records)
            return records.error();
        for (const auto& [message, record] : *records) {
            if (record.state != DeliveryState::Sending)
                continue;
            if (auto written = Write(message, AfterFailure(record, Failure::Uncertain, "the sender stopped while sending it", now)); !written)
                return written;
        }
        return Ok();
    });
}

// Changes the state alone. The attempt is counted when its outcome is recorded, by RecordFailure,
// MarkSent or RecoverInterrupted.
Status OutboxDelivery::MarkSending(std::int64_t message)
{
    return InTransaction([&]() -> Status {
        auto record = Record(message);
        if (!record)
            return record.error();
        record->state = DeliveryState::Sending;
        return Write(message, *record);
    });
}

Status OutboxDelivery::RecordFailure(std::int64_t message, Failure failure, const std::string& reply, std::int64_t now)
{
    return InTransaction([&]() -> Status {
        auto record = Record(message);
        if (!record)
            return record.error();
        return Write(message, AfterFailure(*record, failure, reply, now));
    });
}

Status OutboxDelivery::MarkSent(std::int64_t message, const std::string& reply)
{
    const FolderRecord* outbox = store_->FolderByName(kOutbox);
    const FolderRecord* sent = store_->FolderByName(kSentItems);
    if (!outbox || !sent)
        return StoreError{MAPI_E_NOT_FOUND, "the store has no Outbox or Sent Items folder"};
    return InTransaction([&]() -> Status {
        // Checked inside the transaction, so the mail cannot leave the Outbox between the test and
        // the move. A second call for the same mail fails here and does not count another attempt.
        auto present = store_->db().Prepare("SELECT 1 FROM messages WHERE id = ? AND folder = ?");
        if (!present)
            return present.error();
        present->Bind(1, message).Bind(2, outbox->id);
        auto found = present->Next();
        if (!found)
            return found.error();
        if (!*found)
            return StoreError{MAPI_E_NOT_FOUND, "message " + std::to_string(message) + " is no longer in the Outbox"};
        auto move = store_->db().Prepare("UPDATE messages SET folder = ? WHERE id = ?");
        if (!move)
            return move.error();
        if (auto moved = move->Bind(1, sent->id).Bind(2, message).Run(); !moved)
            return moved;
        // The mask clears one bit and keeps the others: with the unsent flag being 8, a value of 9
        // becomes 1. A mail without a flags row matches nothing, which is no error.
        auto flags = store_->db().Prepare("UPDATE message_props SET value = value & ? WHERE message = ? AND tag = ?");
        if (!flags)
            return flags.error();
        if (auto cleared = flags->Bind(1, ~static_cast<std::int64_t>(MSGFLAG_UNSENT))
                               .Bind(2, message)
                               .Bind(3, static_cast<std::int64_t>(PR_MESSAGE_FLAGS))
                               .Run();
            !cleared)
            return cleared;
        // Starts from the stored record, so the first failure time and the count of unanswered
        // attempts stay on the sent mail's row.
        auto record = Record(message);
        if (!record)
            return record.error();
        record->state = DeliveryState::Sent;
        ++record->attempts;
        record->nextAttempt.reset();
        record->lastReply = reply;
        return Write(message, *record);
    });
}

}  // namespace messaging
