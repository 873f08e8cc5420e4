// Errors carry the store's codes; these are the ones that mean something
// other than a failed read or write.
#include "tools/outbox/cli/exit_status.h"

#include "platform/messaging/base/mapi_status.h"

ExitStatus ExitStatusOf(const messaging::StoreError& error)
{
    switch (error.code) {
    case MAPI_E_NOT_FOUND:
        return kNoStore;
    case MAPI_E_INVALID_PARAMETER:
        return kBadConfig;
    case MAPI_E_LOGON_FAILED:
    case MAPI_E_BUSY:
        return kTryLater;
    default:
        return kStoreFailed;
    }
}
