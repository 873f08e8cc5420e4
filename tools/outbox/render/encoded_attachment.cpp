#include "tools/outbox/render/encoded_attachment.h"

#include "tools/outbox/render/base64_lines.h"

namespace {

// Whole lines, so each block encodes on its own; about 256 KiB in.
constexpr std::size_t kBlockInput = kBase64LineInput * 4599;

}  // namespace

EncodedAttachment::EncodedAttachment(messaging::StoreReader& reader, const messaging::StoredAttachment& attachment,
                                     bool crlf)
    : data_(reader.OpenData(attachment, kBlockInput)),
      crlf_(crlf),
      encoded_(Base64LinesLength(kBlockInput, crlf))
{}

// The store hands out whole blocks but for the last, so each one encodes
// apart into whole lines.
messaging::OutboxResult<std::string_view> EncodedAttachment::Next()
{
    STORE_TRY_ASSIGN(block, data_.NextBlock());
    return std::string_view(encoded_.data(), EncodeBase64Lines(block.data(), block.size(), crlf_, encoded_.data()));
}
