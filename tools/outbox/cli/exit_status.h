// The one table from what happened to the process exit status (sysexits
// where one fits), the same in every command.
#pragma once

#include "platform/messaging/outbox/outbox_failure.h"

#include <sysexits.h>

enum ExitStatus : int {
    kDone = EX_OK,
    kSomeNotExported = 1,  // export wrote the others
    kBadUsage = 2,
    kNoStore = EX_NOINPUT,  // 66: no store (or no such folder)
    kHeld = EX_UNAVAILABLE,  // 69: a mail is held; only --retry-held tries it again
    kStoreFailed = EX_IOERR,  // 74: the store or a file could not be read or written
    kTryLater = EX_TEMPFAIL,  // 75: mails wait for a later run, or another send is running
    kBadConfig = EX_CONFIG,  // 78: the configuration file is wrong
};

// The status for a command that failed with `failure`.
ExitStatus ExitStatusOf(messaging::OutboxFailure failure);
