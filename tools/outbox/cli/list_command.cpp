// Listing a folder: recipients, subject, flags, attachments and where each
// message stands.
#include "tools/outbox/cli/list_command.h"

#include "platform/messaging/base/mapi_props.h"
#include "tools/outbox/render/text.h"

#include <cstdio>

using namespace messaging;

namespace {

// Prints a folder as text: a heading with the message count, then a block for each message.
// ListFolder reads the whole folder before it prints, so a failed read is answered with no output.
// Each block is put together in one string from the message's properties, with TextProp, Hex and
// FieldOf making them printable; a missing text shows as "(none)".
std::string TextProp(const Properties& props, ULONG tag)
{
    const auto text = TextOf(props, tag);
    return text ? TerminalText(Utf8Of(*text)) : std::string("(none)");
}

// Goes through 32 bits so that a negative value is not widened with leading Fs: -1 prints as
// 0xFFFFFFFF.
std::string Hex(std::int64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(static_cast<std::uint32_t>(value)));
    return text;
}

// A recipient whose type is missing or is neither Cc nor Bcc is shown as To.
const char* FieldOf(const Properties& recipient)
{
    const auto type = IntegerOf(recipient, PR_RECIPIENT_TYPE).value_or(MAPI_TO);
    return type == MAPI_CC ? "Cc" : type == MAPI_BCC ? "Bcc" : "To";
}

}  // namespace

OutboxStatus ListFolder(StoreReader& reader, const std::string& folder, std::FILE* out)
{
    auto messages = reader.Messages(folder, StoreReader::Data::RowsOnly);
    if (!messages)
        return messages.error();
    std::fprintf(out, "%s: %zu %s\n", TerminalText(folder).c_str(), messages->size(),
                 messages->size() == 1 ? "message" : "messages");
    for (const StoredMessage& message : *messages) {
        std::string text = "\nmessage " + std::to_string(message.id) + ": " +
            (message.state == MessageState::Submitted ? "submitted, waiting to be sent" : "saved, not submitted") +
            "\n";
        if (message.messageId())
            text += "  Message-ID: " + TextProp(message.properties, PR_INTERNET_MESSAGE_ID_W) + "\n";
        for (const Properties& recipient : message.recipients)
            text += std::string("  ") + FieldOf(recipient) + ": " + TextProp(recipient, PR_EMAIL_ADDRESS_W) + " (" +
                TextProp(recipient, PR_ADDRTYPE_W) + ")\n";
        text += "  Subject: " + TextProp(message.properties, PR_SUBJECT_W) + "\n";
        const auto flags = IntegerOf(message.properties, PR_MESSAGE_FLAGS);
        text += "  Flags: " + (flags ? Hex(*flags) : std::string("(none)")) + "\n";
        if (message.damage)
            text += "  Damaged: " + TerminalText(*message.damage) + "\n";
        for (const StoredAttachment& attachment : message.attachments) {
            // Printed beside the length of the data, so that a difference between the two can be
            // seen; a missing property is not shown as 0.
            const auto size = IntegerOf(attachment.properties, PR_ATTACH_SIZE);
            text += "  Attachment: " + TextProp(attachment.properties, PR_ATTACH_FILENAME_W) + ", " +
                std::to_string(attachment.dataLength) + " bytes, size property " +
                (size ? std::to_string(*size) : std::string("(none)")) + "\n";
        }
        // Written with fputs because stored text may contain a percent sign, which fprintf would
        // take for a format.
        std::fputs(text.c_str(), out);
    }
    return Ok();
}
