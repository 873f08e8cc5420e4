// `sendwick-outbox list [FOLDER]`: one block per message of a folder. Every
// stored text is printed with its control characters escaped, so nothing
// in the store can move the cursor, clear the terminal or forge a line.
#pragma once

#include "platform/messaging/outbox/outbox_failure.h"
#include "platform/messaging/outbox/store_reader.h"

#include <cstdio>
#include <string>

messaging::OutboxStatus ListFolder(messaging::StoreReader& reader, const std::string& folder, std::FILE* out);
