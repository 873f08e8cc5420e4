// What the program asks of the store beyond the MAPI objects.
#pragma once

namespace messaging {

// From now on a writer's close leaves the store's log unfolded until the
// process ends, so a press need not wait for that upkeep before telling the
// user (Database::FoldLogsAtExit).
void FoldStoreLogsAtExit();

}  // namespace messaging
