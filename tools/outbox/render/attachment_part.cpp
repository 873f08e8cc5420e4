// The GObject subclass of GMimePart behind NewAttachmentPart: it replaces
// the part's writing, and writes the header fields as GMimePart does.
#include "tools/outbox/render/attachment_part.h"

#include "tools/outbox/render/encoded_attachment.h"

#include <cstring>
#include <string_view>

namespace {

// Streams an attachment from the store while its mail is being written, so the encoded body is
// never held in the part as a whole. NewAttachmentPart creates the object and hangs this struct on
// it; GMime then calls PartWriteToStream, which writes the headers and lets WriteBody pass on the
// blocks. The reader and failure are references, so both must outlive the part, while the
// attachment is a copy.
struct AttachmentBody {
    messaging::StoreReader& reader;
    messaging::StoredAttachment attachment;
    std::optional<messaging::OutboxError>& failure;
    BodyLeftOut leftOut;
};

}  // namespace

extern "C" {

// GObject allocates this as plain memory and runs no C++ constructors, so the C++ state sits
// behind a pointer. The parent must come first for the casts between the types to work.
typedef struct {
    GMimePart parent;
    AttachmentBody* body;
} SendwickAttachmentPart;

typedef struct {
    GMimePartClass parent_class;
} SendwickAttachmentPartClass;
}

G_DEFINE_TYPE(SendwickAttachmentPart, sendwick_attachment_part, GMIME_TYPE_PART)

namespace {

// A stream may take fewer bytes than offered, so the rest is offered again until all are written.
bool WriteAll(GMimeStream* stream, const char* bytes, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = g_mime_stream_write(stream, bytes, size);
        if (written <= 0)
            return false;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// An empty block marks the end. A store error is also kept in failure, so the caller can tell it
// from a stream error, which gives only -1.
ssize_t WriteBody(const AttachmentBody& body, bool crlf, GMimeStream* stream)
{
    EncodedAttachment encoded(body.reader, body.attachment, crlf);
    ssize_t total = 0;
    for (;;) {
        auto block = encoded.Next();
        if (!block) {
            body.failure = block.error();
            return -1;
        }
        if (block->empty())
            return total;
        if (!WriteAll(stream, block->data(), block->size()))
            return -1;
        total += static_cast<ssize_t>(block->size());
    }
}

ssize_t PartWriteToStream(GMimeObject* object, GMimeFormatOptions* options, gboolean contentOnly, GMimeStream* stream)
{
    const char* newline = g_mime_format_options_get_newline(options);
    ssize_t total = 0;
    if (!contentOnly) {
        const ssize_t headers = g_mime_header_list_write_to_stream(object->headers, options, stream);
        // The extra newline is the blank line that separates the headers from the body.
        if (headers < 0 || !WriteAll(stream, newline, std::strlen(newline)))
            return -1;
        total += headers + static_cast<ssize_t>(std::strlen(newline));
    }
    const AttachmentBody& body = *reinterpret_cast<SendwickAttachmentPart*>(object)->body;
    // With a callback the body is not written: the callback is told which attachment was skipped,
    // and the returned count covers the headers alone.
    if (body.leftOut) {
        body.leftOut(body.attachment);
        return total;
    }
    const ssize_t written = WriteBody(body, std::string_view(newline) == "\r\n", stream);
    return written < 0 ? -1 : total + written;
}

void PartFinalize(GObject* object)
{
    // Our state is freed before the parent's finalize, which must still run because it releases
    // the rest of the object.
    delete reinterpret_cast<SendwickAttachmentPart*>(object)->body;
    G_OBJECT_CLASS(sendwick_attachment_part_parent_class)->finalize(object);
}

}  // namespace

static void sendwick_attachment_part_class_init(SendwickAttachmentPartClass* klass)
{
    GMIME_OBJECT_CLASS(klass)->write_to_stream = PartWriteToStream;
    G_OBJECT_CLASS(klass)->finalize = PartFinalize;
}

static void sendwick_attachment_part_init(SendwickAttachmentPart* self)
{
    self->body = nullptr;
}

GMimePart* NewAttachmentPart(messaging::StoreReader& reader, const messaging::StoredAttachment& attachment,
                             std::optional<messaging::OutboxError>& failure, BodyLeftOut leftOut)
{
    auto* part = static_cast<SendwickAttachmentPart*>(g_object_new(sendwick_attachment_part_get_type(), nullptr));
    part->body = new AttachmentBody{reader, attachment, failure, std::move(leftOut)};
    GMimeContentType* type = g_mime_content_type_new("application", "octet-stream");
    g_mime_object_set_content_type(GMIME_OBJECT(part), type);
    // The part holds its own reference to the content type, so the one from its creation is given
    // back here.
    g_object_unref(type);
    return GMIME_PART(part);
}
