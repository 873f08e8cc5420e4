// Every failure has its row; a new one is a compiler warning until it has.
#include "tools/outbox/cli/exit_status.h"

using messaging::OutboxFailure;

ExitStatus ExitStatusOf(OutboxFailure failure)
{
    switch (failure) {
    case OutboxFailure::NoStore:
    case OutboxFailure::NoSuchFolder:
        return kNoStore;
    case OutboxFailure::Held:
        return kHeld;
    case OutboxFailure::CannotReadOrWrite:
    case OutboxFailure::MailDamaged:
        return kStoreFailed;
    // Another program changed the Outbox under the run: the store is
    // sound, and the next run finds the mail where it now is.
    case OutboxFailure::MailGone:
    case OutboxFailure::TryLater:
        return kTryLater;
    case OutboxFailure::BadConfig:
        return kBadConfig;
    case OutboxFailure::Usage:
        return kBadUsage;
    }
    // Not one of the enumeration's values.
    return kStoreFailed;
}
