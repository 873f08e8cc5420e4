/*
 * Passes the exit-time log folding choice on to the database engine.
 */
#include "platform/messaging/mapi/store_upkeep.h"

#include "platform/messaging/engine/database.h"

namespace messaging {

void FoldStoreLogsAtExit()
{
    Database::FoldLogsAtExit();
}

}  // namespace messaging
