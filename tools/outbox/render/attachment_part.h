// The MIME part of one stored attachment. GMime writes its header fields;
// its body, the data base64-encoded in the message's own line ends, goes
// from the store to the output in large blocks through our encoder, never
// through GMime's stream filters, which would copy and scan every byte a
// few KiB at a time once more (turning LF into CRLF for the wire cost more
// than the encoding itself). Memory stays flat however large the file.
#pragma once

#include "platform/messaging/outbox/outbox_failure.h"
#include "platform/messaging/outbox/store_reader.h"

#include <gmime/gmime.h>

#include <functional>
#include <optional>

// Called where an attachment's body belongs when the body is left out of
// the rendering, to be written later by whoever asked (the send spool).
using BodyLeftOut = std::function<void(const messaging::StoredAttachment&)>;

// An application/octet-stream part without content of GMime's; its body is
// written as base64 whatever its Content-Transfer-Encoding field, which the
// caller sets. Writing it reads the attachment from its start each time. A
// read the store refuses fails the write and leaves the store's own error
// in `failure`, which must outlive the part. With `leftOut`, the part
// writes its header fields only and calls it where the body belongs.
GMimePart* NewAttachmentPart(messaging::StoreReader& reader, const messaging::StoredAttachment& attachment,
                             std::optional<messaging::OutboxError>& failure, BodyLeftOut leftOut = {});
