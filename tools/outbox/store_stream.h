// A GMime stream over one attachment's data in the store, so GMime encodes
// the attachment while it is read a chunk at a time and memory stays flat
// however large the file.
#pragma once

#include "platform/messaging/store_reader.h"

#include <gmime/gmime.h>

// Reads the attachment from its start; reset starts over. Read-only.
GMimeStream* NewStoreStream(messaging::StoreReader& reader, const messaging::StoredAttachment& attachment);
