// The Outbox as a sender sees it: each submitted mail with the record of
// where it stands on its way out, kept in the store's deliveries table.
// Design note:
// - States: waiting (no record yet) -> sending -> sent (moved to Sent
//   Items), or deferred / uncertain / held. What moves a mail between them
//   is the sender's policy; this file only keeps the records.
// - The Outbox is the truth: a mail still in it has not been sent, whatever
//   its record says, and a record that names no known state reads as
//   waiting.
// - Every value read back is range-checked, so a damaged or crafted record
//   cannot drive a reader's arithmetic past its bounds.
// - A store of the first layout has no deliveries table: every mail in it
//   reads as waiting, and a read-only look never adds one. A deliveries
//   table without the held_told column (older senders) reads every held
//   mail as already told; a sender's store has the column.
// - Every change is one short write transaction, never held across the
//   network, so a send never keeps the program's own press waiting.
#pragma once

#include "platform/messaging/base/store_result.h"
#include "platform/messaging/engine/store_file.h"
#include "platform/messaging/outbox/outbox_failure.h"
#include "platform/messaging/outbox/store_reader.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace messaging {

// The numbers are stored.
enum class DeliveryState : std::int64_t {
    Waiting = 0,
    Sending = 1,
    Deferred = 2,
    Held = 3,
    Uncertain = 4,
    Sent = 5,
};

const char* DeliveryStateName(DeliveryState state);

// Bounds of a record as read: counts and times outside them are not ones a
// sender wrote.
inline constexpr std::int64_t kMostAttempts = 1'000'000;
inline constexpr std::int64_t kLatestTime = std::int64_t{1} << 40;  // seconds since 1970
inline constexpr std::size_t kLongestReply = 1000;

struct DeliveryRecord {
    DeliveryState state = DeliveryState::Waiting;
    std::int64_t attempts = 0;  // 0 .. kMostAttempts
    std::int64_t uncertainAttempts = 0;  // 0 .. attempts
    std::optional<std::int64_t> firstFailure;  // 0 .. kLatestTime
    std::optional<std::int64_t> nextAttempt;  // 0 .. kLatestTime
    std::string lastReply;  // at most kLongestReply bytes
    bool heldTold = false;  // the desktop was told the mail is held
};

// Where a sender keeps its lock and spool files: beside the store, on the
// same file system and as private as it.
std::filesystem::path SenderFolder();

struct OutboxMail {
    StoredMessage message;
    DeliveryRecord record;
    // Another program moved or deleted it during the run: nothing of it
    // waits any more.
    bool gone = false;
};

class OutboxDelivery {
public:
    enum class Access { Look, Send };

    // The default store, which must exist (NoStore when there is none).
    // Look never changes it; Send brings it to the current layout.
    static OutboxResult<OutboxDelivery> OpenDefault(Access access);

    // The submitted Outbox mails, oldest first, each with its record.
    Result<std::vector<OutboxMail>> Mails(StoreReader::Data data = StoreReader::Data::Taken);
    StoreReader& reader() { return reader_; }

    // Replaces the mail's record.
    Status Write(std::int64_t message, const DeliveryRecord& record);
    // Moves the mail to Sent Items, clears its unsent flag and writes its
    // record (state sent), all in one transaction: there is never one
    // without the others. MAPI_E_OBJECT_DELETED when the mail has left the
    // Outbox since it was read: then nothing is changed.
    Status MarkSent(std::int64_t message, const DeliveryRecord& record);

private:
    OutboxDelivery(std::shared_ptr<StoreFile> store, StoreReader reader)
        : store_(std::move(store)),
          reader_(std::move(reader))
    {}

    Result<std::map<std::int64_t, DeliveryRecord>> Records();
    Status WriteRow(std::int64_t message, const DeliveryRecord& record);
    // Runs `change` in one write transaction, waiting out a busy store.
    template <class Change> Status InTransaction(Change change);

    std::shared_ptr<StoreFile> store_;
    StoreReader reader_;
};

}  // namespace messaging
