// Looking into the device's store without the MAPI ceremony, for tools and
// tests: folders, the saved and submitted messages of a folder with their
// properties, recipients and attachments, and an attachment's data read
// front to back in pieces. Opens the store read-only and never creates or
// changes it. Data is never handed out short or changed: the read fails
// that finds the stored bytes not adding up to the stored length, their
// digest not the one recorded at commit, or no record of the data at all.
#pragma once

#include "platform/digest/background_sha256.h"
#include "platform/messaging/content_file.h"
#include "platform/messaging/mapi_status.h"
#include "platform/messaging/prop_value.h"
#include "platform/messaging/store_file.h"
#include "platform/messaging/store_result.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace messaging {

struct StoredAttachment {
    std::int64_t id;
    ULONG number;
    Properties properties;
    std::uint64_t dataLength;
    // The content file holding the data; empty when it is kept as chunks.
    std::string contentFile;
    // The mail it belongs to, named when its data cannot be read whole.
    std::int64_t message = 0;
    // False when the store has lost the record of the data.
    bool recorded = true;
    // The SHA-256 of the data recorded at commit; none in older stores.
    std::optional<digest::Digest> digest;
};

struct StoredMessage {
    std::int64_t id;
    std::string folder;
    MessageState state;
    Properties properties;
    std::vector<Properties> recipients;
    std::vector<StoredAttachment> attachments;

    std::optional<std::u16string> messageId() const { return TextOf(properties, PR_INTERNET_MESSAGE_ID_W); }
    std::optional<std::int64_t> submitTime() const { return IntegerOf(properties, PR_CLIENT_SUBMIT_TIME); }
};

class StoreReader;

// An attachment's data, handed out in order, or an error when the stored
// bytes do not add up to the stored length. Each block handed out is hashed
// on a second thread while the caller works on it; the block that completes
// the data comes only once the digest is found to be the recorded one, so no
// caller ever holds all of a changed attachment.
class AttachmentData {
public:
    // Bytes read at once and handed out as one block, unless given.
    static constexpr std::size_t kDefaultBlock = 256 * 1024;

    // The next block: full but for the last, empty at the end; valid until
    // the next call.
    Result<std::span<const BYTE>> NextBlock();
    // Up to size bytes, 0 at the end.
    Result<std::size_t> Read(BYTE* buffer, std::size_t size);

private:
    friend class StoreReader;
    AttachmentData(std::shared_ptr<StoreFile> store, const StoredAttachment& attachment, std::size_t blockSize)
        : store_(std::move(store)),
          attachment_(attachment.id),
          number_(attachment.number),
          message_(attachment.message),
          recorded_(attachment.recorded),
          length_(attachment.dataLength),
          file_(attachment.contentFile),
          digest_(attachment.digest),
          blockSize_(blockSize)
    {}

    Result<std::size_t> ReadStored(BYTE* buffer, std::size_t size);
    Result<std::size_t> ReadChunks(BYTE* buffer, std::size_t size);
    StoreError Refused(const std::string& why, HRESULT code = MAPI_E_CORRUPT_DATA) const;
    Status CheckChunksAddUp();
    Status OpenNextChunk();

    std::shared_ptr<StoreFile> store_;
    std::int64_t attachment_;
    ULONG number_;
    std::int64_t message_;
    bool recorded_;
    std::uint64_t length_;
    std::string file_;
    std::optional<digest::Digest> digest_;
    std::size_t blockSize_;
    digest::BackgroundSha256 hash_;
    // The block to fill next: hashed, and the caller is done with it.
    std::vector<BYTE> spare_;
    // What Read has not yet copied out of the last block.
    std::span<const BYTE> unread_;
    std::uint64_t handedOut_ = 0;
    std::uint64_t delivered_ = 0;
    bool checked_ = false;
    std::unique_ptr<ContentReader> content_;
    std::int64_t nextChunk_ = 0;
    // The chunk being read; open only while it is, so an export holds the
    // store's read lock for one chunk at a time, never between chunks.
    std::unique_ptr<BlobReader> chunk_;
    std::size_t offset_ = 0;
};

class StoreReader {
public:
    static Result<StoreReader> OpenDefault();

    const std::vector<FolderRecord>& Folders() const { return store_->folders(); }
    const Properties& StoreProperties() const { return store_->properties(); }
    Result<std::vector<StoredMessage>> Messages(const std::string& folder);
    AttachmentData OpenData(const StoredAttachment& attachment,
                            std::size_t blockSize = AttachmentData::kDefaultBlock) const
    {
        return AttachmentData(store_, attachment, blockSize);
    }

private:
    // The Outbox's delivery view reads through the store it has open.
    friend class OutboxDelivery;
    explicit StoreReader(std::shared_ptr<StoreFile> store) : store_(std::move(store)) {}
    Status ReadRecipients(StoredMessage& message);
    Status ReadAttachments(StoredMessage& message);

    std::shared_ptr<StoreFile> store_;
};

}  // namespace messaging
