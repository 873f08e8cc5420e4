// The attachment's data read through the store reader in large blocks and
// encoded a block at a time, reopened from its start whenever GMime starts
// over.
#include "tools/outbox/render/store_stream.h"

#include "tools/outbox/render/base64_lines.h"
#include "tools/outbox/render/function_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Whole lines, so each block encodes on its own; about 256 KiB in.
constexpr std::size_t kBlockInput = kBase64LineInput * 4599;

class EncodedAttachment {
public:
    EncodedAttachment(messaging::StoreReader& reader, const messaging::StoredAttachment& attachment)
        : reader_(reader), attachment_(attachment), data_(reader.OpenData(attachment))
    {
    }

    void Restart()
    {
        data_.emplace(reader_.OpenData(attachment_));
        encoded_.clear();
        served_ = 0;
        ended_ = false;
    }

    // Up to `size` encoded bytes, 0 at the end, or the store's refusal.
    messaging::Result<std::size_t> Read(char* buffer, std::size_t size)
    {
        if (served_ == encoded_.size() && !ended_) {
            auto filled = EncodeNextBlock();
            if (!filled)
                return filled.error();
        }
        const std::size_t count = std::min(size, encoded_.size() - served_);
        if (count > 0)
            std::memcpy(buffer, encoded_.data() + served_, count);
        served_ += count;
        return count;
    }

private:
    // Fills a whole block unless the data ends first, since the store may
    // answer fewer bytes than asked and only whole lines encode apart.
    messaging::Status EncodeNextBlock()
    {
        raw_.resize(kBlockInput);
        std::size_t have = 0;
        while (have < raw_.size()) {
            auto got = data_->Read(raw_.data() + have, raw_.size() - have);
            if (!got)
                return got.error();
            if (*got == 0) {
                ended_ = true;
                break;
            }
            have += *got;
        }
        encoded_.resize(Base64LinesLength(have));
        encoded_.resize(have ? EncodeBase64Lines(raw_.data(), have, encoded_.data()) : 0);
        served_ = 0;
        return messaging::Ok();
    }

    messaging::StoreReader& reader_;
    messaging::StoredAttachment attachment_;
    std::optional<messaging::AttachmentData> data_;
    std::vector<BYTE> raw_;
    std::vector<char> encoded_;
    std::size_t served_ = 0;
    bool ended_ = false;
};

}  // namespace

GMimeStream* NewEncodedStoreStream(messaging::StoreReader& reader, const messaging::StoredAttachment& attachment,
                                   std::optional<messaging::StoreError>& failure)
{
    auto encoded = std::make_shared<EncodedAttachment>(reader, attachment);
    StreamFunctions functions;
    functions.read = [encoded, &failure](char* buffer, std::size_t size) -> ssize_t {
        auto got = encoded->Read(buffer, size);
        if (!got) {
            failure = got.error();
            return -1;
        }
        return static_cast<ssize_t>(*got);
    };
    functions.reset = [encoded] {
        encoded->Restart();
        return true;
    };
    return NewFunctionStream(std::move(functions));
}
