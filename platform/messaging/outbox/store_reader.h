// Looking into the device's store without the MAPI ceremony, for tools and
// tests: folders, the saved and submitted messages of a folder with their
// properties, recipients and attachments, and an attachment's data read
// front to back in pieces. Opens the store read-only and never changes it.
// Design note:
// - Each mail is read in one short read transaction of its own: its rows,
//   its data kept in the store, and the descriptors of its content files,
//   opened inside it. None is held between mails, so a reader stopped
//   anywhere holds at most one mail's read mark: presses still commit, and
//   only a restart of the log waits for it.
// - A content file is never rewritten once a row names it, and a file
//   unlinked since stays whole behind an open descriptor, so its bytes need
//   no transaction: every mail is read whole and as it stood at one moment.
// - Data is never handed out short or changed: the read fails that finds
//   the stored bytes not adding up to the stored length, their digest not
//   the one recorded at commit, or no record of the data at all.
// - A mail is never handed out with fewer attachments than it was composed
//   with: the mail's row records each attachment's number and digest, and a
//   mail whose attachment rows are missing, extra or another mail's is
//   marked damaged, named, and never rendered. Mails written before the
//   record existed have none and are read as they are.
#pragma once

#include "platform/digest/background_sha256.h"
#include "platform/messaging/base/prop_value.h"
#include "platform/messaging/base/store_result.h"
#include "platform/messaging/engine/content_file.h"
#include "platform/messaging/engine/store_file.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace messaging {

struct AttachmentSource;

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
    // The data as the mail's transaction found it; none when read without.
    std::shared_ptr<const AttachmentSource> source;
};

// An attachment's data, taken inside its mail's transaction: the bytes
// kept in the store, or the content file's open descriptor, or why
// neither could be had.
struct AttachmentSource {
    std::vector<BYTE> bytes;
    std::unique_ptr<ContentReader> file;
    std::optional<StoreError> error;
};

struct StoredMessage {
    std::int64_t id;
    std::string folder;
    MessageState state;
    Properties properties;
    std::vector<Properties> recipients;
    std::vector<StoredAttachment> attachments;
    // Why the mail cannot be handed out whole, when its rows say so.
    std::optional<std::string> damage;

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
    AttachmentData(const StoredAttachment& attachment, std::size_t blockSize)
        : number_(attachment.number),
          message_(attachment.message),
          recorded_(attachment.recorded),
          length_(attachment.dataLength),
          digest_(attachment.digest),
          source_(attachment.source),
          blockSize_(blockSize)
    {}

    Result<std::size_t> ReadStored(BYTE* buffer, std::size_t size);
    StoreError Refused(const std::string& why, HRESULT code) const;

    ULONG number_;
    std::int64_t message_;
    bool recorded_;
    std::uint64_t length_;
    std::optional<digest::Digest> digest_;
    std::shared_ptr<const AttachmentSource> source_;
    std::size_t blockSize_;
    digest::BackgroundSha256 hash_;
    // The block to fill next: hashed, and the caller is done with it.
    std::vector<BYTE> spare_;
    // What Read has not yet copied out of the last block.
    std::span<const BYTE> unread_;
    std::uint64_t handedOut_ = 0;
    // How far into the data ReadStored is.
    std::uint64_t offset_ = 0;
};

class StoreReader {
public:
    static Result<StoreReader> OpenDefault();

    const std::vector<FolderRecord>& Folders() const { return store_->folders(); }
    const Properties& StoreProperties() const { return store_->properties(); }
    // Which and in what state alone (id, folder, state); rows alone; or
    // rows with each attachment's data taken as well (one open descriptor
    // for each content file, until the mail goes).
    enum class Data { Heads, RowsOnly, Taken };
    // The folder's saved and submitted mails, oldest first, each as it
    // stood at one moment; a mail that left the folder before its turn is
    // not among them.
    Result<std::vector<StoredMessage>> Messages(const std::string& folder, Data data = Data::Taken);
    // The ids of the folder's mails, oldest first, for reading them one at
    // a time with Message, so that only one mail's data is held at once.
    Result<std::vector<std::int64_t>> MessageIds(const std::string& folder);
    // One mail as it stands now, read in one read transaction of its own;
    // none when it has left the folder.
    Result<std::optional<StoredMessage>> Message(const std::string& folder, std::int64_t id, Data data = Data::Taken);
    AttachmentData OpenData(const StoredAttachment& attachment,
                            std::size_t blockSize = AttachmentData::kDefaultBlock) const
    {
        return AttachmentData(attachment, blockSize);
    }

private:
    // The Outbox's delivery view reads through the store it has open.
    friend class OutboxDelivery;
    explicit StoreReader(std::shared_ptr<StoreFile> store) : store_(std::move(store)) {}
    Result<const FolderRecord*> Folder(const std::string& name) const;
    Result<std::vector<std::int64_t>> IdsIn(const FolderRecord& folder);
    Result<std::optional<StoredMessage>> ReadOne(const FolderRecord& folder, std::int64_t id, Data data);
    Result<std::optional<StoredMessage>> ReadMessage(std::int64_t id, const FolderRecord& folder, Data data);
    Status ReadRecipients(StoredMessage& message);
    Status ReadAttachments(StoredMessage& message);
    void CheckComposedAttachments(StoredMessage& message, const Query& row, int column);
    std::shared_ptr<const AttachmentSource> TakeData(const StoredAttachment& attachment);

    std::shared_ptr<StoreFile> store_;
};

}  // namespace messaging
