// A GMime stream over one attachment's data in the store, so GMime encodes
// the attachment while it is read a chunk at a time and memory stays flat
// however large the file.
#pragma once

#include "platform/messaging/store_reader.h"

#include <gmime/gmime.h>

#include <optional>

// Reads the attachment from its start; reset starts over. Read-only. A
// read the store refuses fails the stream and leaves the store's own error
// in `failure`, which must outlive the stream.
GMimeStream* NewStoreStream(messaging::StoreReader& reader, const messaging::StoredAttachment& attachment,
                            std::optional<messaging::StoreError>& failure);
