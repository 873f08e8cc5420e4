// `sendwick-outbox list [FOLDER]`: one block per message of a folder.
#pragma once

#include "platform/messaging/store_reader.h"

#include <cstdio>
#include <string>

// Answers an error, or nothing when the folder was listed.
std::optional<messaging::StoreError> ListFolder(messaging::StoreReader& reader, const std::string& folder, std::FILE* out);
