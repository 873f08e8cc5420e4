// The GObject subclass of GMimePart behind NewAttachmentPart: it replaces
// the part's writing, and writes the header fields as GMimePart does.
#include "tools/outbox/render/attachment_part.h"

#include "tools/outbox/render/base64_lines.h"

#include <cstring>
#include <string_view>
#include <vector>

namespace {

// Whole lines, so each block encodes on its own; about 256 KiB in.
constexpr std::size_t kBlockInput = kBase64LineInput * 4599;

struct AttachmentBody {
    messaging::StoreReader& reader;
    messaging::StoredAttachment attachment;
    std::optional<messaging::StoreError>& failure;
};

}  // namespace

extern "C" {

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

// Fills `raw` unless the data ends first, since the store may answer fewer
// bytes than asked and only whole lines encode apart.
messaging::Result<std::size_t> FillBlock(messaging::AttachmentData& data, std::vector<BYTE>& raw)
{
    std::size_t have = 0;
    while (have < raw.size()) {
        auto got = data.Read(raw.data() + have, raw.size() - have);
        if (!got)
            return got.error();
        if (*got == 0)
            break;
        have += *got;
    }
    return have;
}

ssize_t WriteBody(const AttachmentBody& body, bool crlf, GMimeStream* stream)
{
    messaging::AttachmentData data = body.reader.OpenData(body.attachment);
    std::vector<BYTE> raw(kBlockInput);
    std::vector<char> encoded(Base64LinesLength(kBlockInput, crlf));
    ssize_t total = 0;
    for (;;) {
        auto have = FillBlock(data, raw);
        if (!have) {
            body.failure = have.error();
            return -1;
        }
        if (*have == 0)
            return total;
        const std::size_t size = EncodeBase64Lines(raw.data(), *have, crlf, encoded.data());
        if (!WriteAll(stream, encoded.data(), size))
            return -1;
        total += static_cast<ssize_t>(size);
        if (*have < raw.size())
            return total;
    }
}

ssize_t PartWriteToStream(GMimeObject* object, GMimeFormatOptions* options, gboolean contentOnly, GMimeStream* stream)
{
    const char* newline = g_mime_format_options_get_newline(options);
    ssize_t total = 0;
    if (!contentOnly) {
        const ssize_t headers = g_mime_header_list_write_to_stream(object->headers, options, stream);
        if (headers < 0 || !WriteAll(stream, newline, std::strlen(newline)))
            return -1;
        total += headers + static_cast<ssize_t>(std::strlen(newline));
    }
    const ssize_t written = WriteBody(*reinterpret_cast<SendwickAttachmentPart*>(object)->body,
                                      std::string_view(newline) == "\r\n", stream);
    return written < 0 ? -1 : total + written;
}

void PartFinalize(GObject* object)
{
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
                             std::optional<messaging::StoreError>& failure)
{
    auto* part = static_cast<SendwickAttachmentPart*>(g_object_new(sendwick_attachment_part_get_type(), nullptr));
    part->body = new AttachmentBody{reader, attachment, failure};
    GMimeContentType* type = g_mime_content_type_new("application", "octet-stream");
    g_mime_object_set_content_type(GMIME_OBJECT(part), type);
    g_object_unref(type);
    return GMIME_PART(part);
}
