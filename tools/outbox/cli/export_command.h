// `sendwick-outbox export DIR`: every submitted Outbox mail as a standard
// .eml file in DIR, named after its Message-ID. The files are the one
// renderer's bytes, a function of the stored mail alone, so exporting again
// rewrites nothing and duplicates nothing.
#pragma once

#include "platform/messaging/outbox/outbox_failure.h"
#include "platform/messaging/outbox/store_reader.h"

#include <cstddef>
#include <cstdio>
#include <filesystem>

// Prints each file written or already up to date on `out`. A mail that
// cannot be exported is named with the reason and the others are
// still exported; answers how many failed. Fails as a whole only when the
// Outbox cannot be read or the folder cannot be used.
messaging::OutboxResult<std::size_t> ExportOutbox(messaging::StoreReader& reader, const std::filesystem::path& dir,
                                                  std::FILE* out);
