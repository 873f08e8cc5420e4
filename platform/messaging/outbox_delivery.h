// Where each Outbox mail stands on its way out, kept in the store's
// deliveries table. Design note:
// - States: waiting (no row yet) -> sending -> sent (moved to Sent Items),
//   or deferred / uncertain (tried again after a back-off) / held (tried
//   again only when asked).
// - Uncertain means the whole mail was handed over and no answer came: it
//   may have arrived. It is sent again, and held after three such attempts,
//   which bounds the copies a recipient can get to 1 + 3.
// - A mail still "sending" when a run starts belongs to a sender that was
//   stopped mid-way: it is uncertain.
// - Every change is one short write transaction, never held across the
//   network, so a send never keeps the program's own press waiting.
#pragma once

#include "platform/messaging/store_file.h"
#include "platform/messaging/store_result.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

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

struct DeliveryRecord {
    DeliveryState state = DeliveryState::Waiting;
    std::int64_t attempts = 0;
    std::int64_t uncertainAttempts = 0;
    std::optional<std::int64_t> firstFailure;  // seconds since 1970
    std::optional<std::int64_t> nextAttempt;
    std::string lastReply;
};

enum class Failure { Temporary, Permanent, Uncertain };

inline constexpr std::int64_t kFirstBackOffSeconds = 60;
inline constexpr std::int64_t kLongestBackOffSeconds = 24 * 60 * 60;
inline constexpr std::int64_t kExpirySeconds = 5 * 24 * 60 * 60;
inline constexpr std::int64_t kUncertainLimit = 3;

// The record after an attempt that ended in this failure at `now`.
DeliveryRecord AfterFailure(DeliveryRecord record, Failure failure, const std::string& reply, std::int64_t now);

// Whether a send run tries the mail: `dueOnly` waits out the back-off,
// `retryHeld` takes held mails too.
bool IsDue(const DeliveryRecord& record, bool dueOnly, bool retryHeld, std::int64_t now);

class OutboxDelivery {
public:
    // The default store, which must exist; ReadOnly for looking only.
    static Result<OutboxDelivery> OpenDefault(Database::Mode mode);

    // The records of mails that have one; a mail without is waiting.
    Result<std::map<std::int64_t, DeliveryRecord>> Records();

    // Every mail left "sending" by a stopped run becomes uncertain.
    Status RecoverInterrupted(std::int64_t now);
    Status MarkSending(std::int64_t message);
    Status RecordFailure(std::int64_t message, Failure failure, const std::string& reply, std::int64_t now);
    // Moves the mail to Sent Items, clears its unsent flag and records it
    // as sent, all in one transaction: there is never one without the others.
    Status MarkSent(std::int64_t message, const std::string& reply);

private:
    explicit OutboxDelivery(std::shared_ptr<StoreFile> store) : store_(std::move(store)) {}

    Result<DeliveryRecord> Record(std::int64_t message);
    Status Write(std::int64_t message, const DeliveryRecord& record);
    // Runs `change` in one write transaction, waiting out a busy store.
    template <class Change>
    Status InTransaction(Change change);

    std::shared_ptr<StoreFile> store_;
};

}  // namespace messaging
