// `sendwick-outbox export DIR`: every Outbox message as a standard .eml file
// named after its Message-ID. Output is a function of the stored message
// alone, so exporting again rewrites nothing and duplicates nothing.
#pragma once

#include "platform/messaging/store_reader.h"

#include <cstdio>
#include <filesystem>
#include <optional>

std::optional<messaging::StoreError> ExportOutbox(messaging::StoreReader& reader, const std::filesystem::path& dir,
                                                  std::FILE* out);
