// Buffering an attachment's data in memory or in its content file.
#include "platform/messaging/engine/draft_content.h"

#include <algorithm>

namespace messaging {

// Collects data in pending_ and spills it to a content file once it outgrows the inline limit.
// With a file, each full buffer is written, hashed and emptied; without one, pending_ holds
// everything. Seal must follow the last Append, and Committed must follow the commit.
void DraftContent::Restart()
{
    Drop();
    changed_ = true;
}

Status DraftContent::Append(const TakeContentFile& takeFile, const BYTE* data, std::size_t size)
{
    // With 60,000 bytes pending, 5,536 more make exactly 65,536 and stay inline; one byte beyond
    // that takes a file, and the pending bytes go out with its first full buffer.
    if (!file_ && pending_.size() + size > kInlineLimit) {
        STORE_TRY_ASSIGN(created, takeFile());
        file_ = std::move(created);
        pending_.reserve(kWriteBuffer);
    }
    while (size > 0) {
        const std::size_t room = file_ ? kWriteBuffer - pending_.size() : size;
        const std::size_t take = std::min(size, room);
        pending_.insert(pending_.end(), data, data + take);
        data += take;
        size -= take;
        if (file_ && pending_.size() == kWriteBuffer)
            STORE_TRY(Flush());
    }
    return Ok();
}

Status DraftContent::Flush()
{
    if (!file_ || pending_.empty())
        return Ok();
    STORE_TRY(file_->Write(pending_.data(), pending_.size()));
    pending_ = hash_->Hash(std::move(pending_));
    pending_.clear();
    pending_.reserve(kWriteBuffer);
    return Ok();
}

Status DraftContent::Seal()
{
    if (!file_)
        return Ok();
    STORE_TRY(Flush());
    return file_->Seal();
}

void DraftContent::Committed()
{
    if (file_)
        file_->Keep();
    Drop();
    changed_ = false;
}

void DraftContent::Drop()
{
    file_.reset();
    pending_.clear();
    pending_.shrink_to_fit();
    hash_ = std::make_unique<digest::BackgroundSha256>();
}

}  // namespace messaging
