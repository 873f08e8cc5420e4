// `sendwick-outbox export DIR`: every Outbox message as a standard .eml file
// named after its Message-ID. Output is a function of the stored message
// alone, so exporting again rewrites nothing and duplicates nothing.
#pragma once

#include "platform/messaging/store_reader.h"

#include <filesystem>
#include <optional>
#include <ostream>

std::optional<messaging::StoreError> ExportOutbox(messaging::StoreReader& reader, const std::filesystem::path& dir,
                                                  std::ostream& out);
