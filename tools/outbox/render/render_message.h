// The one renderer: a stored Outbox mail as the bytes of an Internet
// message (RFC 5322 with MIME). Export writes these bytes to a file and
// delivery hands the same bytes to the peer, so what is exported is exactly
// what is sent.
//
// The bytes are a function of the stored message and the options alone:
// Message-ID and Date come from the store and the MIME boundary from the
// Message-ID, so rendering again (a retry, a re-export) gives the same
// bytes. Attachment data streams from the store through the encoder, so
// memory stays flat however large the attachment.
#pragma once

#include "platform/messaging/outbox/outbox_failure.h"
#include "platform/messaging/outbox/store_reader.h"
#include "tools/outbox/render/attachment_part.h"

#include <gmime/gmime.h>

#include <optional>
#include <string>

struct Mailbox {
    std::string name;  // UTF-8; may be empty
    std::string address;  // addr-spec
};

struct RenderOptions {
    // The From mailbox; the device's own when not given.
    std::optional<Mailbox> from;
    // CRLF line ends, as SMTP carries a message; LF otherwise, as files
    // on this system hold text.
    bool crlf = false;
    // When given, every attachment's body is left out and this is called
    // where it belongs, in order: the mail's frame, whose bodies the send
    // spool encodes (as base64 lines, see base64_lines.h) only when the
    // peer is ready for them.
    BodyLeftOut bodyLeftOut = {};
};

// Writes the message to `out` (not flushed). Fails, writing possibly part
// of it, when a stored value cannot be rendered safely (no or malformed
// Message-ID, a malformed address), when the store cannot give the
// attachment's whole data (the store's own error), or when `out` fails.
// Bcc recipients are left out of the header, as a sent mail must not show
// them; they are part of the envelope only.
messaging::OutboxStatus RenderMessage(messaging::StoreReader& reader, const messaging::StoredMessage& message,
                                      const RenderOptions& options, GMimeStream* out);
