// Listing a folder: recipients, subject, flags, attachments and where each
// message stands.
#include "tools/outbox/list_command.h"

#include "tools/outbox/text.h"

#include <cstdio>

using namespace messaging;

namespace {

// Prints a folder as text, one block per message, from the properties the store keeps. ListFolder
// reads all messages first, so a store error is returned before anything is printed. A text, flags
// or size property that is absent appears as "(none)", whereas a missing Message-ID leaves its
// line out.
std::string TextProp(const Properties& props, ULONG tag)
{
    const auto text = TextOf(props, tag);
    return text ? Utf8Of(*text) : std::string("(none)");
}

// Cutting the value to 32 bits first keeps a negative one short: -1 prints as 0xFFFFFFFF and not
// with sixteen digits, and 25 prints as 0x19.
std::string Hex(std::int64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(static_cast<std::uint32_t>(value)));
    return text;
}

}  // namespace

std::optional<StoreError> ListFolder(StoreReader& reader, const std::string& folder, std::ostream& out)
{
    auto messages = reader.Messages(folder);
    if (!messages)
        return messages.error();
    out << folder << ": " << messages->size() << (messages->size() == 1 ? " message\n" : " messages\n");
    for (const StoredMessage& message : *messages) {
        out << "\nmessage " << message.id << ": "
            << (message.state == MessageState::Submitted ? "submitted, waiting to be sent" : "saved, not submitted") << "\n";
        if (const auto id = message.messageId())
            out << "  Message-ID: " << Utf8Of(*id) << "\n";
        for (const Properties& recipient : message.recipients)
            out << "  To: " << TextProp(recipient, PR_EMAIL_ADDRESS_W) << " (" << TextProp(recipient, PR_ADDRTYPE_W) << ")\n";
        out << "  Subject: " << TextProp(message.properties, PR_SUBJECT_W) << "\n";
        const auto flags = IntegerOf(message.properties, PR_MESSAGE_FLAGS);
        out << "  Flags: " << (flags ? Hex(*flags) : std::string("(none)")) << "\n";
        for (const StoredAttachment& attachment : message.attachments) {
            // The size property is printed beside the stored data length, so a difference between
            // the two can be seen.
            const auto size = IntegerOf(attachment.properties, PR_ATTACH_SIZE);
            out << "  Attachment: " << TextProp(attachment.properties, PR_ATTACH_FILENAME_W) << ", " << attachment.dataLength
                << " bytes, size property " << (size ? std::to_string(*size) : std::string("(none)")) << "\n";
        }
    }
    return std::nullopt;
}
