// What can go wrong for someone using the Outbox, in their words rather
// than the store's status codes. The store's errors are read into these in
// one place (OutboxError's constructor from a StoreError); everything above
// the Outbox face makes and answers OutboxError values only.
#pragma once

#include "platform/messaging/base/store_result.h"

#include <string>

namespace messaging {

enum class OutboxFailure {
    NoStore,  // there is no message store yet
    NoSuchFolder,  // the store has no folder of that name
    MailGone,  // another program moved or deleted the mail meanwhile
    CannotReadOrWrite,  // the store or a file could not be read or written
    MailDamaged,  // the stored mail can never make a mail
    BadConfig,  // the configuration is wrong
    TryLater,  // busy, or a helper or login failed for now
    Held,  // the peer refused for good
    Usage,  // the command line is wrong
};

struct OutboxError {
    OutboxError(OutboxFailure kind, std::string text) : failure(kind), message(std::move(text)) {}
    // The store's error as the Outbox's user meets it.
    OutboxError(const StoreError& error);

    OutboxFailure failure;
    std::string message;
};

template <class T> using OutboxResult = Result<T, OutboxError>;
using OutboxStatus = OutboxResult<Done>;

}  // namespace messaging
