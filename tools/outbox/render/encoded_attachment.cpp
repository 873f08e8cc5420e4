#include "tools/outbox/render/encoded_attachment.h"

#include "tools/outbox/render/base64_lines.h"

namespace {

// Whole lines, so each block encodes on its own; about 256 KiB in.
constexpr std::size_t kBlockInput = kBase64LineInput * 4599;

}  // namespace

EncodedAttachment::EncodedAttachment(messaging::StoreReader& reader, const messaging::StoredAttachment& attachment, bool crlf)
    : data_(reader.OpenData(attachment)), crlf_(crlf), raw_(kBlockInput), encoded_(Base64LinesLength(kBlockInput, crlf))
{
}

// Fills a whole block unless the data ends first, since the store may
// answer fewer bytes than asked and only whole lines encode apart.
messaging::Result<std::string_view> EncodedAttachment::Next()
{
    std::size_t have = 0;
    while (!ended_ && have < raw_.size()) {
        auto got = data_.Read(raw_.data() + have, raw_.size() - have);
        if (!got)
            return got.error();
        ended_ = *got == 0;
        have += *got;
    }
    if (have == 0)
        return std::string_view();
    return std::string_view(encoded_.data(), EncodeBase64Lines(raw_.data(), have, crlf_, encoded_.data()));
}
