// The deliveries table read as range-checked records beside the Outbox's
// mails, and the short transactions that change it.
#include "platform/messaging/outbox/outbox_delivery.h"

#include "platform/messaging/base/mapi_props.h"
#include "platform/messaging/base/mapi_status.h"
#include "platform/messaging/base/store_location.h"

#include <algorithm>

namespace messaging {

namespace {

// Each try waits out the store's busy timeout; a sender keeps trying for
// about ten minutes, so an outcome the peer has given is not lost to a long
// press of the program.
constexpr int kBusyTries = 120;

// Only an integer from 0 to kLatestTime counts as a time. NULL, text, -1 or kLatestTime + 1 reads
// as no time, not as the nearest bound.
std::optional<std::int64_t> TimeIn(const Query& query, int column)
{
    if (query.ColumnType(column) != ColumnKind::kInteger)
        return std::nullopt;
    const std::int64_t value = query.Integer(column);
    if (value < 0 || value > kLatestTime)
        return std::nullopt;
    return value;
}

// Out-of-range counts move to the nearest bound: with most = 3, a stored 9 gives 3 and -2 gives 0.
// Anything but an integer gives 0.
std::int64_t CountIn(const Query& query, int column, std::int64_t most)
{
    if (query.ColumnType(column) != ColumnKind::kInteger)
        return 0;
    return std::clamp<std::int64_t>(query.Integer(column), 0, most);
}

// A mail still in the Outbox was not sent, and a number no sender writes
// is no state: both read as waiting.
DeliveryState StateIn(const Query& query, int column)
{
    // -1 matches no case below, so a value of another type reads as waiting.
    const std::int64_t value = query.ColumnType(column) == ColumnKind::kInteger ? query.Integer(column) : -1;
    switch (value) {
    case static_cast<std::int64_t>(DeliveryState::Sending):
    case static_cast<std::int64_t>(DeliveryState::Deferred):
    case static_cast<std::int64_t>(DeliveryState::Held):
    case static_cast<std::int64_t>(DeliveryState::Uncertain):
        return static_cast<DeliveryState>(value);
    default:
        return DeliveryState::Waiting;
    }
}

// The column numbers follow the SELECT in Records, where column 0 is the message id; the two must
// change together.
DeliveryRecord RecordIn(const Query& query)
{
    DeliveryRecord record;
    record.state = StateIn(query, 1);
    record.attempts = CountIn(query, 2, kMostAttempts);
    // Bounded by the attempts just read, so it has to come after them: stored counts of 3 and 9
    // read as 3 and 3.
    record.uncertainAttempts = CountIn(query, 3, record.attempts);
    record.firstFailure = TimeIn(query, 4);
    record.nextAttempt = TimeIn(query, 5);
    if (query.ColumnType(6) == ColumnKind::kText)
        record.lastReply = query.Text(6).substr(0, kLongestReply);
    // Only a 0 a sender wrote means untold: a damaged value must not make
    // the desktop hear about a mail again on every run.
    record.heldTold = !(query.ColumnType(7) == ColumnKind::kInteger && query.Integer(7) == 0);
    return record;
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
    // Reached only by a number cast to DeliveryState that names no enumerator.
    return "unknown";
}

std::filesystem::path SenderFolder()
{
    return DefaultStorePath().parent_path();
}

OutboxResult<OutboxDelivery> OutboxDelivery::OpenDefault(Access access)
{
    std::error_code ec;
    // With an error code passed, exists answers false instead of throwing, so a path that cannot
    // be examined also ends as NoStore.
    if (!std::filesystem::exists(DefaultStorePath(), ec))
        return OutboxError{OutboxFailure::NoStore, "no message store at " + DefaultStorePath().string()};
    auto store = StoreFile::OpenDefault(access == Access::Send ? Database::Mode::ReadWrite : Database::Mode::ReadOnly);
    if (!store)
        return store.error();
    // Built before the return moves the pointer out of the result, which leaves it null.
    StoreReader reader(*store);
    return OutboxDelivery(std::move(*store), std::move(reader));
}

Result<std::vector<OutboxMail>> OutboxDelivery::Mails(StoreReader::Data data)
{
    // Each mail read into its place in a list sized once, so a long Outbox
    // costs its entries and no second copy of them.
    STORE_TRY_ASSIGN(ids, reader_.MessageIds(kOutbox));
    std::vector<OutboxMail> mails;
    mails.reserve(ids.size());
    for (const std::int64_t id : ids) {
        STORE_TRY_ASSIGN(message, reader_.Message(kOutbox, id, data));
        if (message && message->state == MessageState::Submitted)
            mails.push_back(OutboxMail{std::move(*message), DeliveryRecord{}});
    }
    // Read in one transaction after the mails, so the records agree with each other. Records of
    // messages not in the list are never looked up.
    auto records = store_->db().InReadTransaction([this] { return Records(); });
    if (!records)
        return records.error();
    // A mail without a row keeps the default record: waiting, no attempts, not yet told.
    for (OutboxMail& mail : mails)
        if (const auto found = records->find(mail.message.id); found != records->end())
            mail.record = found->second;
    return mails;
}

// Gives the records by message id, sent ones included. A store older than the current schema gives
// an empty map, so Mails shows its mails as waiting.
Result<std::map<std::int64_t, DeliveryRecord>> OutboxDelivery::Records()
{
    std::map<std::int64_t, DeliveryRecord> records;
    if (store_->version() < kSchemaVersion)
        return records;
    // Without the held_told column the constant 1 takes its place, which keeps the column numbers
    // and makes RecordIn read the mail as told.
    auto query = store_->db().Prepare(
        std::string("SELECT message, state, attempts, uncertain_attempts, first_failure, next_attempt, last_reply, ") +
        (store_->shape().heldTold ? "held_told" : "1") + " FROM deliveries");
    if (!query)
        return query.error();
    for (;;) {
        auto row = query->Next();
        if (!row)
            return row.error();
        if (!*row)
            return records;
        // A row whose message id is not an integer cannot belong to a mail and is passed over.
        if (query->ColumnType(0) == ColumnKind::kInteger)
            records[query->Integer(0)] = RecordIn(*query);
    }
}

// Replaces the whole row, so callers must hand over a full record and not just the changed fields.
// It opens no transaction itself; Write and MarkSent run it through InTransaction.
Status OutboxDelivery::WriteRow(std::int64_t message, const DeliveryRecord& record)
{
    auto query = store_->db().Prepare("INSERT OR REPLACE INTO deliveries(message, state, attempts, uncertain_attempts, "
                                      "first_failure, next_attempt, last_reply, held_told) "
                                      "VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    if (!query)
        return query.error();
    query->Bind(1, message)
        .Bind(2, static_cast<std::int64_t>(record.state))
        .Bind(3, record.attempts)
        .Bind(4, record.uncertainAttempts)
        .Bind(7, record.lastReply.substr(0, kLongestReply))
        .Bind(8, std::int64_t{record.heldTold ? 1 : 0});
    // A parameter left unbound is stored as NULL in SQLite, which TimeIn reads back as no time.
    if (record.firstFailure)
        query->Bind(5, *record.firstFailure);
    if (record.nextAttempt)
        query->Bind(6, *record.nextAttempt);
    return query->Run();
}

// A busy store, at BEGIN or later, starts the whole round again, so change may run several times
// and must not keep results from an earlier run. Both kinds of retry share one counter: the 120th
// busy answer is returned to the caller. Any other error is returned at once.
template <class Change> Status OutboxDelivery::InTransaction(Change change)
{
    Database& db = store_->db();
    for (int tries = 1;; ++tries) {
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
        // A failed COMMIT can leave the transaction open, and the next BEGIN would then fail.
        db.RollBack();
        if (changed.code() != MAPI_E_BUSY || tries >= kBusyTries)
            return changed;
    }
}

Status OutboxDelivery::Write(std::int64_t message, const DeliveryRecord& record)
{
    return InTransaction([&]() { return WriteRow(message, record); });
}

Status OutboxDelivery::MarkSent(std::int64_t message, const DeliveryRecord& record)
{
    const FolderRecord* outbox = store_->FolderByName(kOutbox);
    const FolderRecord* sent = store_->FolderByName(kSentItems);
    if (!outbox || !sent)
        return StoreError{MAPI_E_NOT_FOUND, "the store has no Outbox or Sent Items folder"};
    // The check for the mail runs inside the write transaction, so no other program can move it
    // between the check and the update. A missing mail is not a busy error: it ends the call
    // without a retry.
    return InTransaction([&]() -> Status {
        auto present = store_->db().Prepare("SELECT 1 FROM messages WHERE id = ? AND folder = ?");
        if (!present)
            return present.error();
        present->Bind(1, message).Bind(2, outbox->id);
        auto found = present->Next();
        if (!found)
            return found.error();
        if (!*found)
            return StoreError{MAPI_E_OBJECT_DELETED,
                              "message " + std::to_string(message) + " is no longer in the Outbox"};
        auto move = store_->db().Prepare("UPDATE messages SET folder = ? WHERE id = ?");
        if (!move)
            return move.error();
        if (auto moved = move->Bind(1, sent->id).Bind(2, message).Run(); !moved)
            return moved;
        // Clears one bit and keeps the others: flags of 9 with an unsent bit of 8 become 1. A mail
        // without a stored flags property matches no row, and the move still goes ahead.
        auto flags = store_->db().Prepare("UPDATE message_props SET value = value & ? WHERE message = ? AND tag = ?");
        if (!flags)
            return flags.error();
        if (auto cleared = flags->Bind(1, ~static_cast<std::int64_t>(MSGFLAG_UNSENT))
                               .Bind(2, message)
                               .Bind(3, static_cast<std::int64_t>(PR_MESSAGE_FLAGS))
                               .Run();
            !cleared)
            return cleared;
        // The state is forced to Sent on a copy, so the caller's record may still say sending; its
        // counts and last reply are kept.
        DeliveryRecord done = record;
        done.state = DeliveryState::Sent;
        return WriteRow(message, done);
    });
}

}  // namespace messaging
