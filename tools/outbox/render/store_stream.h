// A GMime stream over one attachment's data in the store, already base64
// encoded, so GMime copies the part's body instead of encoding it through
// its filters a few KiB at a time, and memory stays flat however large the
// file.
#pragma once

#include "platform/messaging/store_reader.h"

#include <gmime/gmime.h>

#include <optional>

// The attachment's data as base64 lines (see base64_lines.h), from its
// start; reset starts over. Read-only. A read the store refuses fails the
// stream and leaves the store's own error in `failure`, which must outlive
// the stream.
GMimeStream* NewEncodedStoreStream(messaging::StoreReader& reader, const messaging::StoredAttachment& attachment,
                                   std::optional<messaging::StoreError>& failure);
