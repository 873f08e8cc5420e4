// Read-side queries over the store. Each query runs on its own, so a long
// export holds no lock between chunks and senders are not kept waiting.
#include "platform/messaging/store_reader.h"

#include "platform/messaging/mapi_status.h"

#include <sqlite3.h>

#include <algorithm>

namespace messaging {

namespace {

// Stores of the first layout record no length: their chunks are the data.
constexpr const char* kFirstLayoutAttachments = "SELECT a.id, a.num, (SELECT coalesce(sum(length(bytes)), 0) FROM "
                                                "attachment_data d WHERE d.attachment = a.id), NULL, 1, NULL "
                                                "FROM attachments a WHERE a.message = ? ORDER BY a.num";
// Later layouts record every attachment's data; one without a record has
// lost it.
constexpr const char* kAttachments =
    "SELECT a.id, a.num, c.length, c.file, c.attachment IS NOT NULL, NULL "
    "FROM attachments a LEFT JOIN attachment_content c ON c.attachment = a.id WHERE a.message = ? ORDER BY a.num";
// The left join keeps an attachment that has no content row: its length, file and digest come back
// NULL and its fifth column 0, which AttachmentOf turns into an attachment that is not recorded.
constexpr const char* kAttachmentsWithDigests =
    "SELECT a.id, a.num, c.length, c.file, c.attachment IS NOT NULL, c.sha256 "
    "FROM attachments a LEFT JOIN attachment_content c ON c.attachment = a.id WHERE a.message = ? ORDER BY a.num";

// Column positions shared by the three queries above. AttachmentOf reads rows by these numbers, so
// a change to one select list has to be made in the others and here.
enum Column { kId, kNumber, kLength, kFile, kRecorded, kDigest };

// The attachment as its row records it. A record of the wrong types, a
// negative length or a digest of the wrong size is as good as none.
StoredAttachment AttachmentOf(const Query& row, std::int64_t message)
{
    StoredAttachment attachment{
        row.Integer(kId), static_cast<ULONG>(row.Integer(kNumber)), {}, 0, row.Text(kFile), message, true, {}};
    // SQLite can hold a value of another type than its column declares, so the type is checked
    // before the value is used. The NULL length of a missing record fails here too, and dataLength
    // then stays 0.
    const bool lengthSound = row.ColumnType(kLength) == SQLITE_INTEGER && row.Integer(kLength) >= 0;
    const bool fileSound = row.ColumnType(kFile) == SQLITE_NULL || row.ColumnType(kFile) == SQLITE_TEXT;
    const int digestType = row.ColumnType(kDigest);
    // NULL counts as sound: no digest was recorded, and NextBlock then hands the data out without
    // comparing one.
    const bool digestSound =
        digestType == SQLITE_NULL || (digestType == SQLITE_BLOB && row.BytesSize(kDigest) == digest::Digest().size());
    attachment.recorded = row.Integer(kRecorded) == 1 && lengthSound && fileSound && digestSound;
    if (lengthSound)
        attachment.dataLength = static_cast<std::uint64_t>(row.Integer(kLength));
    if (digestType == SQLITE_BLOB && digestSound) {
        digest::Digest digest{};
        std::copy_n(row.BytesData(kDigest), digest.size(), digest.begin());
        attachment.digest = digest;
    }
    return attachment;
}

// Names neither the mail nor the attachment; NextBlock passes the message through Refused, which
// puts both in front.
StoreError Incomplete(const std::string& why)
{
    return StoreError{MAPI_E_CORRUPT_DATA, "attachment data is incomplete: " + why};
}

// The statement must take the owner as its one parameter and select the tag first, then the value.
// Should a tag occur twice, the later row's value stays.
Status ReadProps(Database& db, const char* sql, std::int64_t owner, Properties& props)
{
    STORE_TRY_ASSIGN(query, db.Prepare(sql));
    query.Bind(1, owner);
    return ForEachRow(query, [&](const Query& row) {
        const auto tag = static_cast<ULONG>(row.Integer(0));
        props[tag] = ReadPropValue(row, 1, tag);
    });
}

// Gathers the whole list before returning, so the caller can run further queries for each id after
// this one has ended.
Result<std::vector<std::int64_t>> Ids(Database& db, const char* sql, std::int64_t owner)
{
    STORE_TRY_ASSIGN(query, db.Prepare(sql));
    query.Bind(1, owner);
    std::vector<std::int64_t> ids;
    STORE_TRY(ForEachRow(query, [&](const Query& row) { ids.push_back(row.Integer(0)); }));
    return ids;
}

}  // namespace

Result<StoreReader> StoreReader::OpenDefault()
{
    STORE_TRY_ASSIGN(store, StoreFile::OpenDefault(Database::Mode::ReadOnly));
    return StoreReader(std::move(store));
}

Result<std::vector<StoredMessage>> StoreReader::Messages(const std::string& folderName)
{
    const FolderRecord* folder = store_->FolderByName(folderName);
    if (!folder)
        return StoreError{MAPI_E_NOT_FOUND, "no folder named \"" + folderName + "\""};
    Database& db = store_->db();
    std::vector<StoredMessage> messages;
    {
        // Rows of state 0 are left out. The inner block ends this query before the loop below
        // starts its own.
        STORE_TRY_ASSIGN(query,
                         db.Prepare("SELECT id, state FROM messages WHERE folder = ? AND state != 0 ORDER BY id"));
        query.Bind(1, folder->id);
        STORE_TRY(ForEachRow(query, [&](const Query& row) {
            messages.push_back(
                StoredMessage{row.Integer(0), folder->name, static_cast<MessageState>(row.Integer(1)), {}, {}, {}});
        }));
    }
    for (auto& message : messages) {
        STORE_TRY(
            ReadProps(db, "SELECT tag, value FROM message_props WHERE message = ?", message.id, message.properties));
        STORE_TRY(ReadRecipients(message));
        STORE_TRY(ReadAttachments(message));
    }
    return messages;
}

Status StoreReader::ReadRecipients(StoredMessage& message)
{
    Database& db = store_->db();
    // Ordering by row fixes the order of message.recipients; a recipient without properties still
    // gets an empty entry.
    STORE_TRY_ASSIGN(ids, Ids(db, "SELECT id FROM recipients WHERE message = ? ORDER BY row", message.id));
    for (std::int64_t id : ids) {
        Properties props;
        STORE_TRY(ReadProps(db, "SELECT tag, value FROM recipient_props WHERE recipient = ?", id, props));
        message.recipients.push_back(std::move(props));
    }
    return Ok();
}

Status StoreReader::ReadAttachments(StoredMessage& message)
{
    Database& db = store_->db();
    // A store below version 2 is measured by its chunks, later ones by their content records. The
    // digest column is asked for only where the store has it, as naming a missing column makes
    // Prepare fail.
    const char* sql = store_->version() < 2 ? kFirstLayoutAttachments
        : store_->shape().digests            ? kAttachmentsWithDigests
                                            : kAttachments;
    STORE_TRY_ASSIGN(query, db.Prepare(sql));
    query.Bind(1, message.id);
    STORE_TRY(
        ForEachRow(query, [&](const Query& row) { message.attachments.push_back(AttachmentOf(row, message.id)); }));
    for (auto& attachment : message.attachments)
        STORE_TRY(ReadProps(db, "SELECT tag, value FROM attachment_props WHERE attachment = ?", attachment.id,
                            attachment.properties));
    return Ok();
}

// For mail 7, attachment 0, a gap in the chunks reads "mail 7, attachment 0: attachment data is
// incomplete: chunk 2 is missing".
StoreError AttachmentData::Refused(const std::string& why, HRESULT code) const
{
    return StoreError{code,
                      "mail " + std::to_string(message_) + ", attachment " + std::to_string(number_) + ": " + why};
}

// Fills a block through ReadStored, passes it to the hash and returns a view of it. With the
// default block of 256 KiB, 600 KiB of data come as 256, 256 and 88 KiB, then an empty block.
Result<std::span<const BYTE>> AttachmentData::NextBlock()
{
    if (!recorded_)
        return Refused("the store has lost or damaged the record of its data");
    std::vector<BYTE> block = std::move(spare_);
    block.resize(blockSize_);
    std::size_t have = 0;
    // ReadStored may give less than was asked, so the loop goes on until the block is full or a
    // read gives 0.
    while (have < block.size()) {
        auto got = ReadStored(block.data() + have, block.size() - have);
        if (!got)
            return Refused(got.error().message, got.error().code);
        if (*got == 0)
            break;
        have += *got;
    }
    block.resize(have);
    handedOut_ += have;
    // Moving the block to the hashing thread leaves its bytes where they are.
    const std::span<const BYTE> handed(block.data(), block.size());
    spare_ = hash_.Hash(std::move(block));
    // Compared before the completing block is returned, so a mismatch withholds that block. Data
    // of length 0 meets the condition on the first call, and its digest is compared then.
    if (handedOut_ == length_ && digest_ && hash_.Finish(nullptr, 0) != *digest_)
        return Refused("its data is not what was stored: the digest recorded with it differs");
    return handed;
}

// Copies out of the current block and fetches another once that is used up. Reading 100 KiB at a
// time from a 256 KiB block gives 100, 100 and 56 KiB, so a short count is not the end. Keep to
// either Read or NextBlock on one object: a direct NextBlock call skips what unread_ still holds
// and ends the validity of its view.
Result<std::size_t> AttachmentData::Read(BYTE* buffer, std::size_t size)
{
    if (!recorded_)
        return Refused("the store has lost or damaged the record of its data");
    if (unread_.empty() && size > 0) {
        STORE_TRY_ASSIGN(block, NextBlock());
        unread_ = block;
    }
    const std::size_t take = std::min(size, unread_.size());
    std::copy_n(unread_.begin(), take, buffer);
    unread_ = unread_.subspan(take);
    return take;
}

// The content file is opened at the first read and kept for the later ones, so a failure to open
// it shows up here and not in OpenData.
Result<std::size_t> AttachmentData::ReadStored(BYTE* buffer, std::size_t size)
{
    if (file_.empty())
        return ReadChunks(buffer, size);
    if (!content_) {
        STORE_TRY_ASSIGN(opened, ContentReader::Open(store_->contentFolder(), file_, length_));
        content_ = std::move(opened);
    }
    return content_->Read(buffer, size);
}

// Runs before the first chunk is copied, so a shortfall is refused before any byte goes out:
// chunks of 400 and 500 bytes against a length of 1000 fail as 900 of 1000. With no chunks the sum
// is 0, which suits an empty attachment.
Status AttachmentData::CheckChunksAddUp()
{
    STORE_TRY_ASSIGN(
        query,
        store_->db().Prepare("SELECT coalesce(sum(length(bytes)), 0) FROM attachment_data WHERE attachment = ?"));
    STORE_TRY(query.Bind(1, attachment_).Next());
    if (query.Integer(0) != static_cast<std::int64_t>(length_))
        return Incomplete("its chunks hold " + std::to_string(query.Integer(0)) + " bytes of " +
                          std::to_string(length_));
    checked_ = true;
    return Ok();
}

Status AttachmentData::OpenNextChunk()
{
    std::int64_t row = 0;
    {
        // Chunks are looked up by number from 0, so a gap is noticed at its place. The row id is
        // kept because a blob is opened by row, after this query has ended.
        STORE_TRY_ASSIGN(query,
                         store_->db().Prepare("SELECT id FROM attachment_data WHERE attachment = ? AND seq = ?"));
        STORE_TRY_ASSIGN(found, query.Bind(1, attachment_).Bind(2, nextChunk_).Next());
        if (!found)
            return Incomplete("chunk " + std::to_string(nextChunk_) + " is missing");
        row = query.Integer(0);
    }
    STORE_TRY_ASSIGN(opened, store_->db().OpenBlob("attachment_data", "bytes", row));
    // The earlier sum does not cover changes made since, as no lock is held between chunks. With
    // 600 of 1000 bytes delivered, a chunk of 500 would reach 1100 and is refused before it is
    // read.
    if (delivered_ + opened->Size() > length_)
        return Incomplete("chunk " + std::to_string(nextChunk_) + " runs past the stored length");
    // Set only after both checks have passed, so a failed call leaves nextChunk_ at the same
    // chunk.
    chunk_ = std::move(opened);
    offset_ = 0;
    ++nextChunk_;
    return Ok();
}

// One call may span chunks. With chunks of 400 and 600 bytes, a read of 500 takes 400 from the
// first and 100 from the second, and the next call goes on at offset 100.
Result<std::size_t> AttachmentData::ReadChunks(BYTE* buffer, std::size_t size)
{
    if (!checked_)
        STORE_TRY(CheckChunksAddUp());
    std::size_t copied = 0;
    while (copied < size && delivered_ < length_) {
        if (!chunk_)
            STORE_TRY(OpenNextChunk());
        const std::size_t take = std::min(size - copied, chunk_->Size() - offset_);
        STORE_TRY(chunk_->Read(offset_, buffer + copied, take));
        offset_ += take;
        copied += take;
        delivered_ += take;
        // A used-up chunk must be closed here: left open, it would yield 0 bytes on every further
        // turn and the loop would not end.
        if (offset_ == chunk_->Size())
            chunk_.reset();
    }
    return copied;
}

}  // namespace messaging
