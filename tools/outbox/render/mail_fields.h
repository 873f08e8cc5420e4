// What a stored mail's header fields become, checked: the Message-ID and
// the addresses must be well-formed before anything is built from them,
// since they reach headers, file names and the envelope; a stored value
// that is not is refused rather than repaired.
#pragma once

#include "platform/messaging/outbox/outbox_failure.h"
#include "platform/messaging/outbox/store_reader.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class RecipientField { To, Cc, Bcc };

struct Recipient {
    RecipientField field;
    std::string name;  // UTF-8, safe for a header; may be empty
    std::string address;  // a plain addr-spec, printable ASCII
};

// The message's Message-ID without its angle brackets: a valid msg-id of
// RFC 5322 (id-left "@" id-right, no obsolete forms) short enough for
// its header line.
messaging::OutboxResult<std::string> MessageIdOf(const messaging::StoredMessage& message);

// A plain addr-spec of printable ASCII within RFC 5321's length limit: the
// only form an address may take on its way into an SMTP command or the
// sendmail program's command line.
bool IsPlainAddress(std::string_view address);

// Every recipient that has an address, in stored order.
messaging::OutboxResult<std::vector<Recipient>> RecipientsOf(const messaging::StoredMessage& message);

// The submit time as Unix seconds, clamped into the years RFC 5322 can
// write (1900 to 9999); the Unix epoch when the message has none.
std::int64_t DateOf(const messaging::StoredMessage& message);

// The attachment's file name without any folder part, never empty.
std::string AttachmentFileName(const messaging::StoredAttachment& attachment);
