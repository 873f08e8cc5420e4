// The one reading of the store's status codes for the Outbox's user.
#include "platform/messaging/outbox/outbox_failure.h"

#include "platform/messaging/base/mapi_status.h"

namespace messaging {

namespace {

// Once the store is open, the only thing it does not find is a folder:
// opening it says NoStore itself (OutboxDelivery::OpenDefault).
OutboxFailure FailureOf(HRESULT code)
{
    switch (code) {
    case MAPI_E_NOT_FOUND:
        return OutboxFailure::NoSuchFolder;
    case MAPI_E_OBJECT_DELETED:
        return OutboxFailure::MailGone;
    case MAPI_E_CORRUPT_DATA:
        return OutboxFailure::MailDamaged;
    case MAPI_E_BUSY:
        return OutboxFailure::TryLater;
    default:
        return OutboxFailure::CannotReadOrWrite;
    }
}

}  // namespace

OutboxError::OutboxError(const StoreError& error) : failure(FailureOf(error.code)), message(error.message) {}

}  // namespace messaging
