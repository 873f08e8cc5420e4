// The data of one attachment while its message is composed: kept in memory
// while small, moved to a content file once it outgrows the inline limit,
// so memory stays two write buffers however large the file. Each buffer is
// hashed on a second thread once written, while the next one fills, so the
// commit can record the data's digest at little cost in time.
#pragma once

#include "platform/digest/background_sha256.h"
#include "platform/messaging/base/store_result.h"
#include "platform/messaging/engine/content_file.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace messaging {

// Data up to this many bytes is kept in the store itself; more goes to a
// content file. A content file costs one more sync (two when no spare was
// left for it: file and folder); data in the store is written twice (log and
// store) and shares their syncs.
inline constexpr std::size_t kInlineLimit = 64 * 1024;
// Bytes gathered before each write to a content file.
inline constexpr std::size_t kWriteBuffer = 1 << 20;

class DraftContent {
public:
    // Starts the data over, empty; it now replaces whatever is stored.
    void Restart();
    bool changed() const { return changed_; }

    Status Append(const TakeContentFile& takeFile, const BYTE* data, std::size_t size);
    // Hands buffered bytes to the content file, if there is one.
    Status Flush();
    // Makes a content file durable before the commit that names it.
    Status Seal();

    std::uint64_t length() const { return file_ ? file_->length() + pending_.size() : pending_.size(); }
    // The content file, or null while the data is kept inline.
    const ContentFile* file() const { return file_.get(); }
    const std::vector<BYTE>& inlineBytes() const { return pending_; }
    digest::Digest digest() { return hash_->Finish(pending_.data(), pending_.size()); }

    // The commit named the data: keep the file and stand unchanged.
    void Committed();
    // Gives up the data and its file.
    void Drop();

private:
    bool changed_ = false;
    std::vector<BYTE> pending_;
    std::unique_ptr<ContentFile> file_;
    std::unique_ptr<digest::BackgroundSha256> hash_ = std::make_unique<digest::BackgroundSha256>();
};

}  // namespace messaging
