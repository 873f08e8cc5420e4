// Read-side queries over the store, one read transaction for each mail.
#include "platform/messaging/outbox/store_reader.h"

#include "platform/messaging/base/mapi_status.h"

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
// Same rows as kAttachments, with the recorded digest in place of the constant NULL.
constexpr const char* kAttachmentsWithDigests =
    "SELECT a.id, a.num, c.length, c.file, c.attachment IS NOT NULL, c.sha256 "
    "FROM attachments a LEFT JOIN attachment_content c ON c.attachment = a.id WHERE a.message = ? ORDER BY a.num";

// Positions of the result columns shared by the three attachment queries above. AttachmentOf reads
// them all through these names, so a column added or moved in one query has to change in the
// others too, with a NULL or constant where a layout lacks it.
enum Column { kId, kNumber, kLength, kFile, kRecorded, kDigest };

// The attachment as its row records it. A record of the wrong types, a
// negative length or a digest of the wrong size is as good as none.
StoredAttachment AttachmentOf(const Query& row, std::int64_t message)
{
    // The data length starts at 0 and is filled in below only if the column holds a usable number.
    StoredAttachment attachment{
        row.Integer(kId), static_cast<ULONG>(row.Integer(kNumber)), {}, 0, row.Text(kFile), message, true, {}, {}};
    const bool lengthSound = row.ColumnType(kLength) == ColumnKind::kInteger && row.Integer(kLength) >= 0;
    const bool fileSound = row.ColumnType(kFile) == ColumnKind::kNull || row.ColumnType(kFile) == ColumnKind::kText;
    const ColumnKind digestType = row.ColumnType(kDigest);
    // NULL is sound because a store without digests gives NULL here. A blob must have exactly the
    // size of a digest, or the copy below would read past it or leave part of the digest unset.
    const bool digestSound = digestType == ColumnKind::kNull ||
        (digestType == ColumnKind::kBlob && row.BytesSize(kDigest) == digest::Digest().size());
    // A row with no attachment_content partner fails here twice: the recorded column is 0 and its
    // length is NULL. An unsound digest also clears the flag, so NextBlock refuses the data
    // instead of taking it for data stored without a digest.
    attachment.recorded = row.Integer(kRecorded) == 1 && lengthSound && fileSound && digestSound;
    if (lengthSound)
        attachment.dataLength = static_cast<std::uint64_t>(row.Integer(kLength));
    if (digestType == ColumnKind::kBlob && digestSound) {
        digest::Digest digest{};
        std::copy_n(row.BytesData(kDigest), digest.size(), digest.begin());
        attachment.digest = digest;
    }
    return attachment;
}

// The text names neither mail nor attachment; Refused puts both in front when the error reaches
// the caller.
StoreError Incomplete(const std::string& why)
{
    return StoreError{MAPI_E_CORRUPT_DATA, "attachment data is incomplete: " + why};
}

// The query must take the owner's id as its one parameter and select the tag first and the value
// second. Rows are added to what props already holds, and a tag met twice keeps the later value.
Status ReadProps(Database& db, const char* sql, std::int64_t owner, Properties& props)
{
    STORE_TRY_ASSIGN(query, db.Prepare(sql));
    query.Bind(1, owner);
    return ForEachRow(query, [&](const Query& row) {
        const auto tag = static_cast<ULONG>(row.Integer(0));
        props[tag] = ReadPropValue(row, 1, tag);
    });
}

// The ids come in the order the query gives them. They are collected in full first, so callers can
// run further queries for each id without this one still open.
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

// A missing folder becomes an error, so a successful result is never null and callers dereference
// it without a test. The record belongs to the store, not to the caller.
Result<const FolderRecord*> StoreReader::Folder(const std::string& name) const
{
    const FolderRecord* folder = store_->FolderByName(name);
    if (!folder)
        return StoreError{MAPI_E_NOT_FOUND, "no folder named \"" + name + "\""};
    return folder;
}

Result<std::vector<StoredMessage>> StoreReader::Messages(const std::string& folderName, Data data)
{
    STORE_TRY_ASSIGN(folder, Folder(folderName));
    STORE_TRY_ASSIGN(ids, IdsIn(*folder));
    std::vector<StoredMessage> messages;
    // The ids were listed in an earlier transaction, so a mail may be gone by its turn. ReadOne
    // then gives an empty optional, which is skipped, while a real error ends the whole call.
    for (const std::int64_t id : ids) {
        STORE_TRY_ASSIGN(message, ReadOne(*folder, id, data));
        if (message)
            messages.push_back(std::move(*message));
    }
    return messages;
}

Result<std::vector<std::int64_t>> StoreReader::MessageIds(const std::string& folderName)
{
    STORE_TRY_ASSIGN(folder, Folder(folderName));
    return IdsIn(*folder);
}

// An unknown folder is an error, but an id that is not in the folder is an empty optional.
Result<std::optional<StoredMessage>> StoreReader::Message(const std::string& folderName, std::int64_t id, Data data)
{
    STORE_TRY_ASSIGN(folder, Folder(folderName));
    return ReadOne(*folder, id, data);
}

// Rows in state 0 are left out here and again in ReadMessage, so both must agree on which mails
// exist. The order is by id.
Result<std::vector<std::int64_t>> StoreReader::IdsIn(const FolderRecord& folder)
{
    Database& db = store_->db();
    return db.InReadTransaction(
        [&] { return Ids(db, "SELECT id FROM messages WHERE folder = ? AND state != 0 ORDER BY id", folder.id); });
}

// The transaction spans the whole of ReadMessage, so the rows, the chunks and the opening of
// content files all see one state of the store.
Result<std::optional<StoredMessage>> StoreReader::ReadOne(const FolderRecord& folder, std::int64_t id, Data data)
{
    return store_->db().InReadTransaction([&] { return ReadMessage(id, folder, data); });
}

// Expects to run inside a read transaction, which ReadOne provides. It reads as far as the data
// argument asks and stops early for Heads.
Result<std::optional<StoredMessage>> StoreReader::ReadMessage(std::int64_t id, const FolderRecord& folder, Data data)
{
    Database& db = store_->db();
    std::optional<StoredMessage> message;
    {
        // Both forms give two columns, so the code below need not know the layout. The NULL stands
        // for a store that keeps no composed-attachment record. Matching the folder as well as the
        // id makes a mail that has moved elsewhere count as gone.
        STORE_TRY_ASSIGN(query,
                         db.Prepare(store_->shape().composedAttachments
                                        ? "SELECT state, attachment_digests FROM messages WHERE id = ? AND folder = ?"
                                        : "SELECT state, NULL FROM messages WHERE id = ? AND folder = ?"));
        STORE_TRY_ASSIGN(found, query.Bind(1, id).Bind(2, folder.id).Next());
        // The message is still an empty optional at this point, which tells the caller there is no
        // such mail.
        if (!found || query.Integer(0) == 0)
            return message;
        message = StoredMessage{id, folder.name, static_cast<MessageState>(query.Integer(0)), {}, {}, {}, {}};
        // Heads leaves before the attachments are compared with the mail's record, so an unset
        // damage field says nothing about the mail in that mode.
        if (data == Data::Heads)
            return message;
        STORE_TRY(
            ReadProps(db, "SELECT tag, value FROM message_props WHERE message = ?", message->id, message->properties));
        STORE_TRY(ReadRecipients(*message));
        STORE_TRY(ReadAttachments(*message));
        // The query still stands on the mail's row, and its second column is read here. It must
        // not be stepped before this, and the attachments must be loaded first because they are
        // what the record is compared with.
        CheckComposedAttachments(*message, query, 1);
    }
    // A failure to take one attachment's data does not fail the mail: TakeData keeps the error in
    // the source, and it comes out when that data is read.
    if (data == Data::Taken)
        for (auto& attachment : message->attachments)
            attachment.source = TakeData(attachment);
    return message;
}

// The mail's row names, in order, each attachment it was composed with: its
// number, then its data's digest.
void StoreReader::CheckComposedAttachments(StoredMessage& message, const Query& row, int column)
{
    // One entry is a four-byte number followed by a digest. With a 32-byte SHA-256 that is 36
    // bytes, so a 72-byte record names two attachments and a 70-byte one is damaged.
    constexpr std::size_t kEntry = 4 + digest::Digest().size();
    // NULL means nothing was recorded, so nothing is checked. An empty blob is different: it
    // records zero attachments, and any attachment row then counts as damage.
    if (row.ColumnType(column) == ColumnKind::kNull)
        return;
    const std::size_t size = row.BytesSize(column);
    const BYTE* entries = row.BytesData(column);
    if (row.ColumnType(column) != ColumnKind::kBlob || size % kEntry != 0) {
        message.damage = "the record of the attachments it was composed with is damaged";
        return;
    }
    // Equal counts also keep the loop below inside the record, since it takes one entry for each
    // attachment row.
    if (size / kEntry != message.attachments.size()) {
        const auto count = [](std::size_t n) { return n == 0 ? std::string("none") : std::to_string(n); };
        message.damage = "it was composed with " + count(size / kEntry) +
            (size / kEntry == 1 ? " attachment" : " attachments") + " and the store holds " +
            count(message.attachments.size());
        return;
    }
    // Entries and rows are compared by position. This relies on ReadAttachments sorting by number
    // and on the record listing its entries in the same order.
    for (std::size_t i = 0; i < message.attachments.size(); ++i) {
        const BYTE* entry = entries + i * kEntry;
        // The number is stored with its highest byte first: bytes 0, 0, 1, 2 give 258.
        const ULONG number = static_cast<ULONG>(entry[0]) << 24 | entry[1] << 16 | entry[2] << 8 | entry[3];
        const StoredAttachment& attachment = message.attachments[i];
        // An attachment row without a digest cannot be matched to its entry, so it counts as a
        // mismatch.
        if (number != attachment.number || !attachment.digest ||
            !std::equal(attachment.digest->begin(), attachment.digest->end(), entry + 4)) {
            message.damage =
                "attachment " + std::to_string(number) + " in the store is not the one it was composed with";
            return;
        }
    }
}

// Inside the mail's transaction: the bytes kept in the store are read now,
// a content file is opened now.
std::shared_ptr<const AttachmentSource> StoreReader::TakeData(const StoredAttachment& attachment)
{
    // The result is never null. A null source is kept for mails read without their data, which
    // ReadStored reports as a different error.
    auto source = std::make_shared<AttachmentSource>();
    // The empty source is not read as empty data, because NextBlock and Read test the recorded
    // flag first.
    if (!attachment.recorded)
        return source;
    if (!attachment.contentFile.empty()) {
        auto opened = ContentReader::Open(store_->contentFolder(), attachment.contentFile, attachment.dataLength);
        if (opened)
            source->file = std::move(*opened);
        else
            source->error = opened.error();
        return source;
    }
    auto query = store_->db().Prepare("SELECT seq, bytes FROM attachment_data WHERE attachment = ? ORDER BY seq");
    if (!query) {
        source->error = query.error();
        return source;
    }
    query->Bind(1, attachment.id);
    // Chunks must be numbered 0, 1, 2 and so on. With 0, 1, 3 the third row meets an expected 2
    // and chunk 2 is reported missing; a repeated number fails the same test.
    std::int64_t expected = 0;
    const Status read = ForEachRow(*query, [&](const Query& row) {
        // The callback has no way to stop the iteration, so later rows are passed over and the
        // first error is the one kept.
        if (source->error)
            return;
        // The size is tested before the bytes are added, so the buffer never grows past the
        // recorded length. With a length of 10, chunks of 6 and 5 bytes fail at the second, as 11
        // is more than 10.
        const std::size_t size = row.BytesSize(1);
        if (row.Integer(0) != expected)
            source->error = Incomplete("chunk " + std::to_string(expected) + " is missing");
        else if (source->bytes.size() + size > attachment.dataLength)
            source->error = Incomplete("chunk " + std::to_string(expected) + " runs past the stored length");
        else
            source->bytes.insert(source->bytes.end(), row.BytesData(1), row.BytesData(1) + size);
        ++expected;
    });
    // Missing chunks at the end leave no gap in the numbering and show only in the total: one
    // chunk of 6 bytes for a length of 10 is caught here. In the first layout the length is itself
    // the sum of the chunks, so there only a gap can be noticed.
    if (!read)
        source->error = read.error();
    else if (!source->error && source->bytes.size() != attachment.dataLength)
        source->error = Incomplete("its chunks hold " + std::to_string(source->bytes.size()) + " bytes of " +
                                   std::to_string(attachment.dataLength));
    return source;
}

Status StoreReader::ReadRecipients(StoredMessage& message)
{
    Database& db = store_->db();
    STORE_TRY_ASSIGN(ids, Ids(db, "SELECT id FROM recipients WHERE message = ? ORDER BY row", message.id));
    // Recipients are appended in row order, each with its own property query, and one without
    // properties still gets an empty entry.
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
    // The version is tested first because the other two queries join attachment_content, while
    // first-layout data is described by its chunks alone.
    const char* sql = store_->version() < 2 ? kFirstLayoutAttachments
        : store_->shape().digests           ? kAttachmentsWithDigests
                                            : kAttachments;
    STORE_TRY_ASSIGN(query, db.Prepare(sql));
    query.Bind(1, message.id);
    STORE_TRY(
        ForEachRow(query, [&](const Query& row) { message.attachments.push_back(AttachmentOf(row, message.id)); }));
    // Properties are read once all attachment rows are in the vector, so the references taken here
    // stay valid.
    for (auto& attachment : message.attachments)
        STORE_TRY(ReadProps(db, "SELECT tag, value FROM attachment_props WHERE attachment = ?", attachment.id,
                            attachment.properties));
    return Ok();
}

StoreError AttachmentData::Refused(const std::string& why, HRESULT code) const
{
    return StoreError{code,
                      "mail " + std::to_string(message_) + ", attachment " + std::to_string(number_) + ": " + why};
}

// Fills one block from ReadStored, passes it to the hashing thread and returns a view of it. Data
// of 600 KiB in blocks of 256 KiB comes as 256, 256 and 88 KiB, and the third is returned only
// after the digest matches.
Result<std::span<const BYTE>> AttachmentData::NextBlock()
{
    if (!recorded_)
        return Refused("the store has lost or damaged the record of its data", MAPI_E_CORRUPT_DATA);
    // Takes back the buffer that an earlier Hash call returned, so blocks are reused instead of
    // allocated each time. This is why a span handed out before ends with the next call.
    std::vector<BYTE> block = std::move(spare_);
    block.resize(blockSize_);
    std::size_t have = 0;
    // A read may give fewer bytes than asked for, so it is repeated until the block is full or a
    // read returns 0.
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
    // The digest is compared as soon as the count reaches the recorded length, before the
    // completing block is returned. Without a recorded digest there is nothing to compare.
    if (handedOut_ == length_ && digest_ && hash_.Finish(nullptr, 0) != *digest_)
        return Refused("its data is not what was stored: the digest recorded with it differs", MAPI_E_CORRUPT_DATA);
    return handed;
}

// Copies out of the current block and fetches another only when that one is used up, so a call can
// return less than asked before the end: a 256 KiB block read with a 100 KiB buffer gives 100, 100
// and 56 KiB. Don't call NextBlock directly while bytes are left unread, as the view held here
// would no longer be valid.
Result<std::size_t> AttachmentData::Read(BYTE* buffer, std::size_t size)
{
    if (!recorded_)
        return Refused("the store has lost or damaged the record of its data", MAPI_E_CORRUPT_DATA);
    if (unread_.empty() && size > 0) {
        STORE_TRY_ASSIGN(block, NextBlock());
        unread_ = block;
    }
    const std::size_t take = std::min(size, unread_.size());
    std::copy_n(unread_.begin(), take, buffer);
    unread_ = unread_.subspan(take);
    return take;
}

Result<std::size_t> AttachmentData::ReadStored(BYTE* buffer, std::size_t size)
{
    // Mails read as Heads or RowsOnly carry no source.
    if (!source_)
        return StoreError{MAPI_E_CALL_FAILED, "the data was not taken with its mail"};
    // A failure met while the mail was being read surfaces here, at the first attempt to use the
    // data.
    if (source_->error)
        return *source_->error;
    std::size_t got = 0;
    if (source_->file) {
        // The position is kept in this object and passed with each read, because the source may be
        // shared by several readers of the same attachment.
        STORE_TRY_ASSIGN(read, source_->file->ReadAt(offset_, buffer, size));
        got = read;
    } else {
        // The offset grows only by what was copied, so it never passes the end and the subtraction
        // cannot wrap. At the end it gives 0.
        got = static_cast<std::size_t>(std::min<std::uint64_t>(size, source_->bytes.size() - offset_));
        std::copy_n(source_->bytes.begin() + static_cast<std::ptrdiff_t>(offset_), got, buffer);
    }
    offset_ += got;
    return got;
}

}  // namespace messaging
