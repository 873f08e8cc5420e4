// Building the message with GMime: header fields from the checked stored
// values, then a single text part or a multipart/mixed of the attachments.
#include "tools/outbox/render/render_message.h"

#include "platform/messaging/base/mapi_props.h"
#include "tools/outbox/render/attachment_part.h"
#include "tools/outbox/render/mail_fields.h"
#include "tools/outbox/render/owned.h"
#include "tools/outbox/render/text.h"

#include <cerrno>
#include <cstring>

using namespace messaging;

namespace {

// Turns a stored mail into a GMime object tree and writes that tree out in one call. RenderMessage
// first refuses damaged mails and bad header values, while nothing is written yet, then fills the
// header, has Body build the content, and writes. The parts share one `readFailure`, through which
// a store error met during the write gets back to RenderMessage past GMime's own interface. The
// mailbox below stands in as From when the options give none.
const Mailbox kDeviceMailbox{"Sendwick", "device@sendwick.invalid"};

// 43 characters whatever the Message-ID's length (RFC 2046 allows 70),
// and never found in base64 text, which has no '-'.
std::string BoundaryFor(const std::string& messageId)
{
    const GCharPtr digest(
        g_compute_checksum_for_string(G_CHECKSUM_SHA256, messageId.c_str(), static_cast<gssize>(messageId.size())));
    // The prefix is 11 characters and 32 of the digest's 64 hex digits follow, hence 43. The same
    // Message-ID gives the same boundary on each rendering.
    return "=-sendwick-" + std::string(digest.get(), 32);
}

// filename* (RFC 2231, folded into continuations when long) for names
// that need it, and always a plain name that older readers take.
void SetFileName(GMimePart* part, const std::string& fileName)
{
    // One '_' stands for each character outside the plain set, so "résumé.pdf" gets the name
    // "r_sum_.pdf".
    const std::string plain = AsciiFallback(fileName);
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "name", plain.c_str());
    GObjectPtr<GMimeContentDisposition> disposition(g_mime_content_disposition_new());
    g_mime_content_disposition_set_disposition(disposition.get(), GMIME_DISPOSITION_ATTACHMENT);
    g_mime_content_disposition_set_parameter(disposition.get(), "filename", fileName.c_str());
    // The parameter still belongs to the disposition's list, so it is held as a bare pointer and
    // must not be released here.
    GMimeParam* param =
        g_mime_param_list_get_parameter(g_mime_content_disposition_get_parameters(disposition.get()), "filename");
    g_mime_param_set_encoding_method(param, GMIME_PARAM_ENCODING_METHOD_RFC2231);
    g_mime_param_set_charset(param, "utf-8");
    // The part takes its own reference, so the holder above may drop its one on return.
    g_mime_object_set_content_disposition(GMIME_OBJECT(part), disposition.get());
}

GObjectPtr<GMimeObject> AttachmentPart(StoreReader& reader, const StoredAttachment& attachment,
                                       std::optional<OutboxError>& readFailure, const BodyLeftOut& leftOut)
{
    GObjectPtr<GMimePart> part(NewAttachmentPart(reader, attachment, readFailure, leftOut));
    SetFileName(part.get(), AttachmentFileName(attachment));
    g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
    // Hands the single reference over under the base type. Using get() instead of release() would
    // leave two holders for one reference and free the part twice.
    return GObjectPtr<GMimeObject>(GMIME_OBJECT(part.release()));
}

// A mail without attachments is one empty text part, not a multipart
// with no parts, which mail readers reject.
GObjectPtr<GMimeObject> Body(StoreReader& reader, const StoredMessage& message, const std::string& messageId,
                             std::optional<OutboxError>& readFailure, const BodyLeftOut& leftOut)
{
    if (message.attachments.empty()) {
        GObjectPtr<GMimeTextPart> text(g_mime_text_part_new());
        g_mime_text_part_set_text(text.get(), "");
        return GObjectPtr<GMimeObject>(GMIME_OBJECT(text.release()));
    }
    GObjectPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    // Left unset, the boundary would be made up at random by GMime, and two renderings of one mail
    // would differ.
    g_mime_multipart_set_boundary(mixed.get(), BoundaryFor(messageId).c_str());
    // The multipart takes its own reference to each part, so the temporary holder can let go at
    // the end of the statement. Parts keep the order of the stored attachments.
    for (const StoredAttachment& attachment : message.attachments)
        g_mime_multipart_add(mixed.get(), AttachmentPart(reader, attachment, readFailure, leftOut).get());
    return GObjectPtr<GMimeObject>(GMIME_OBJECT(mixed.release()));
}

void AddMailbox(GMimeMessage* message, GMimeAddressType field, const std::string& name, const std::string& address)
{
    g_mime_message_add_mailbox(message, field, name.c_str(), address.c_str());
}

}  // namespace

OutboxStatus RenderMessage(StoreReader& reader, const StoredMessage& stored, const RenderOptions& options,
                           GMimeStream* out)
{
    // Refused before anything reaches `out`, so a mail known to be incomplete leaves no partial
    // output.
    if (stored.damage)
        return OutboxError{OutboxFailure::MailDamaged,
                           "mail " + std::to_string(stored.id) + " cannot be sent whole: " + *stored.damage};
    auto messageId = MessageIdOf(stored);
    if (!messageId)
        return messageId.error();
    auto recipients = RecipientsOf(stored);
    if (!recipients)
        return recipients.error();

    // TRUE makes GMime put the usual header fields in its own fixed order, whatever the order of
    // the calls below.
    GObjectPtr<GMimeMessage> message(g_mime_message_new(TRUE));
    // Binds to the options' mailbox or the constant without a copy; both live longer than this
    // call.
    const Mailbox& from = options.from ? *options.from : kDeviceMailbox;
    AddMailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, from.name, from.address);
    for (const Recipient& recipient : *recipients) {
        // Bcc is skipped here, and whatever is neither Bcc nor Cc goes to the To field.
        if (recipient.field != RecipientField::Bcc)
            AddMailbox(message.get(),
                       recipient.field == RecipientField::Cc ? GMIME_ADDRESS_TYPE_CC : GMIME_ADDRESS_TYPE_TO,
                       recipient.name, recipient.address);
    }
    // A mail without a subject property gets an empty subject. HeaderText turns line breaks into
    // spaces, so a stored subject cannot start a header field of its own.
    g_mime_message_set_subject(message.get(), HeaderText(TextOf(stored.properties, PR_SUBJECT_W).value_or(u"")).c_str(),
                               "utf-8");
    // Taken as UTC, so the Date field does not change with the time zone of the machine that
    // renders.
    GDateTimePtr date(g_date_time_new_from_unix_utc(DateOf(stored)));
    g_mime_message_set_date(message.get(), date.get());
    g_mime_message_set_message_id(message.get(), messageId->c_str());

    std::optional<OutboxError> readFailure;
    g_mime_message_set_mime_part(message.get(),
                                 Body(reader, stored, *messageId, readFailure, options.bodyLeftOut).get());

    FormatOptionsPtr format(g_mime_format_options_new());
    g_mime_format_options_set_newline_format(format.get(),
                                             options.crlf ? GMIME_NEWLINE_FORMAT_DOS : GMIME_NEWLINE_FORMAT_UNIX);
    // Cleared so that a value found after the write comes from the write and not from an earlier
    // call.
    errno = 0;
    // Both tests are needed: a write that GMime reports as done still counts as failed when a part
    // left an error in `readFailure`.
    if (g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), format.get(), out) >= 0 && !readFailure)
        return Ok();
    // The store's error goes first because it names the cause; errno would at best describe its
    // effect on the write. When errno is still 0, EIO stands in, so the text never reads as
    // success.
    if (readFailure)
        return *readFailure;
    return OutboxError{OutboxFailure::CannotReadOrWrite,
                       std::string("the mail could not be written: ") + std::strerror(errno ? errno : EIO)};
}
