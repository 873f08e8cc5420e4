// An attachment's data read from the store a block at a time and encoded
// as base64 lines (base64_lines.h) in the line ends asked for: the one
// place the attachment is read and encoded, for an export's file and for
// the send spool alike. Each block is about 256 KiB of data, so a large
// file costs a few hundred reads and encodings, and memory stays flat.
#pragma once

#include "platform/messaging/outbox/outbox_failure.h"
#include "platform/messaging/outbox/store_reader.h"

#include <string_view>
#include <vector>

class EncodedAttachment {
public:
    EncodedAttachment(messaging::StoreReader& reader, const messaging::StoredAttachment& attachment, bool crlf);

    // The next block of lines, empty at the end, or the store's refusal;
    // valid until the next call.
    messaging::OutboxResult<std::string_view> Next();

private:
    messaging::AttachmentData data_;
    bool crlf_;
    std::vector<char> encoded_;
};
