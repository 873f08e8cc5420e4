// Writing a composed message into the store in one transaction.
#include "platform/messaging/engine/message_draft.h"

#include "platform/messaging/base/file_time.h"
#include "platform/messaging/base/mapi_props.h"
#include "platform/messaging/base/mapi_status.h"
#include "platform/messaging/base/unique_id.h"

namespace messaging {

namespace {

// Turns a message composed in memory into rows of the store, all written in one transaction. Save
// and Submit both go through Commit, which seals the content files, writes the message, its
// recipients and its attachments, and last records the attachments' digests. Row ids stay in the
// draft, so a later save updates the same message row, while properties and recipients are deleted
// and inserted afresh. The phase and the kept failure decide whether a call may still write: a
// failed write drops all content and is final.
std::u16string NewMessageId()
{
    // Appended rather than "<" + ...: GCC 12 warns falsely (-Wrestrict) on
    // a literal prepended to a temporary string in optimised builds.
    std::string id = "<";
    id += HexOf(NewUniqueId());
    id += "@sendwick.invalid>";
    return std::u16string(id.begin(), id.end());
}

Status InsertProps(Database& db, const char* sql, std::int64_t owner, const Properties& props, ULONG skip = 0)
{
    for (const auto& [tag, value] : props) {
        if (tag == skip)
            continue;
        // Borrowed afresh for each property: the query's destructor resets the statement and hands
        // it back at the end of each pass. A query still held would make the next Prepare of this
        // text fail as busy.
        STORE_TRY_ASSIGN(insert, db.Prepare(sql));
        insert.Bind(1, owner).Bind(2, std::int64_t{tag});
        BindPropValue(insert, 3, value);
        STORE_TRY(insert.Run());
    }
    return Ok();
}

Status RunWithId(Database& db, const char* sql, std::int64_t id)
{
    STORE_TRY_ASSIGN(query, db.Prepare(sql));
    return query.Bind(1, id).Run();
}

// A new row's id may be one a damaged store lost while rows that hang off
// it remain. Taking them over would give the new mail another's recipients
// or data, and deleting them would destroy what is left of that mail: the
// write stops instead.
Status CheckNothingHangsOff(Database& db, const char* sql, std::int64_t id, const char* what)
{
    STORE_TRY_ASSIGN(query, db.Prepare(sql));
    STORE_TRY_ASSIGN(found, query.Bind(1, id).Next());
    if (found)
        return StoreError{MAPI_E_CORRUPT_STORE,
                          "the store is damaged: rows of a lost " + std::string(what) + " " + std::to_string(id) +
                              " remain"};
    return Ok();
}

}  // namespace

// Only a full disk keeps its meaning for a stream's caller; any other store status, a busy store
// included, becomes STG_E_WRITEFAULT.
HRESULT StreamStatusOf(HRESULT storeStatus)
{
    return storeStatus == MAPI_E_NOT_ENOUGH_DISK ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
}

MessageDraft::MessageDraft(std::shared_ptr<StoreFile> store, std::int64_t folderId)
    : store_(std::move(store)),
      folderId_(folderId)
{}

MessageDraft::~MessageDraft()
{
    Close();
}

HRESULT MessageDraft::CheckWritable() const
{
    switch (phase_) {
    case Phase::Open:
        return failure_;
    case Phase::Submitted:
        return MAPI_E_NO_ACCESS;
    case Phase::Closed:
        break;
    }
    return MAPI_E_OBJECT_DELETED;
}

// Drops the content of every attachment, not just the one that failed, since CheckWritable answers
// with this status from now on and the draft can no longer be saved.
HRESULT MessageDraft::Fail(const StoreError& error)
{
    DropContent();
    failure_ = error.code;
    return error.code;
}

void MessageDraft::DropContent()
{
    for (auto& attachment : attachments)
        attachment->content.Drop();
}

HRESULT MessageDraft::StartData(AttachmentDraft& attachment)
{
    if (const HRESULT writable = CheckWritable(); writable != S_OK)
        return writable;
    // SealContent lets data given as a property replace streamed data, so a property left here
    // would overwrite what is about to be streamed.
    attachment.props.erase(PR_ATTACH_DATA_BIN);
    attachment.content.Restart();
    return S_OK;
}

HRESULT MessageDraft::AppendData(AttachmentDraft& attachment, const BYTE* data, std::size_t size)
{
    // An open draft that failed reports its failure in stream terms; a submitted or closed one
    // denies access. After a Submit that ran out of disk the phase is Closed, so CheckWritable
    // answers MAPI_E_OBJECT_DELETED, which differs from failure_ and gives STG_E_ACCESSDENIED.
    if (const HRESULT writable = CheckWritable(); writable != S_OK)
        return writable == failure_ ? StreamStatusOf(failure_) : STG_E_ACCESSDENIED;
    // A save has already taken this stream's data.
    if (!attachment.content.changed())
        return STG_E_ACCESSDENIED;
    // The stream's caller sees the translated status while failure_ keeps the store's own: a full
    // disk gives STG_E_MEDIUMFULL here and MAPI_E_NOT_ENOUGH_DISK from a later Save.
    if (auto appended = attachment.content.Append(TakeFile(), data, size); !appended)
        return StreamStatusOf(Fail(appended.error()));
    return S_OK;
}

HRESULT MessageDraft::FlushData(AttachmentDraft& attachment)
{
    if (const HRESULT writable = CheckWritable(); writable != S_OK)
        return writable;
    if (auto flushed = attachment.content.Flush(); !flushed)
        return Fail(flushed.error());
    return S_OK;
}

TakeContentFile MessageDraft::TakeFile()
{
    // The callable holds its own shared pointer, so the store outlives it whatever happens to the
    // draft.
    return [store = store_] { return store->TakeContentFile(); };
}

// Data given as a property is kept the way streamed data is; content files
// are made durable before the transaction that names them.
Status MessageDraft::SealContent()
{
    for (auto& attachment : attachments) {
        if (auto data = attachment->props.find(PR_ATTACH_DATA_BIN); data != attachment->props.end()) {
            // Moved out before the erase destroys the entry. With the entry gone, the next save
            // does not take the same data for new.
            const auto bytes = std::get<std::vector<BYTE>>(std::move(data->second));
            attachment->props.erase(data);
            attachment->content.Restart();
            STORE_TRY(attachment->content.Append(TakeFile(), bytes.data(), bytes.size()));
        }
        STORE_TRY(attachment->content.Seal());
    }
    return Ok();
}

Status MessageDraft::Commit(MessageState state, std::int64_t folderId)
{
    STORE_TRY(SealContent());
    Database& db = store_->db();
    // IMMEDIATE takes the write lock now, so another writer shows as busy before any row is
    // written. The content files were sealed first, which keeps their syncs outside the lock.
    STORE_TRY(db.Execute("BEGIN IMMEDIATE"));
    // Ids given out by the undone inserts stay in the draft although their rows are gone. That is
    // why a failure has to be final: a second try would update rows that do not exist.
    if (auto written = WriteAll(state, folderId); !written) {
        db.RollBack();
        return written;
    }
    // A failed commit is disowned; should even that fail to reach the log,
    // its content files stay for the sweep to judge later.
    const Status committed = db.Execute("COMMIT");
    // This also clears each changed mark, so the next save leaves the stored data alone and
    // AppendData refuses more bytes until StartData is called again.
    for (auto& attachment : attachments)
        attachment->content.Committed();
    if (!committed)
        db.Disown();
    return committed;
}

Status MessageDraft::WriteAll(MessageState state, std::int64_t folderId)
{
    Database& db = store_->db();
    // The message row comes first because it sets rowId_, which everything below refers to. The
    // digest record comes last because it reads back the attachment rows just written.
    STORE_TRY(WriteMessageRow(state, folderId));
    STORE_TRY(RunWithId(db, "DELETE FROM message_props WHERE message = ?", rowId_));
    STORE_TRY(InsertProps(db, "INSERT INTO message_props(message, tag, value) VALUES(?, ?, ?)", rowId_, props));
    STORE_TRY(WriteRecipients());
    for (auto& attachment : attachments)
        STORE_TRY(WriteAttachment(*attachment));
    return RecordComposedAttachments();
}

// The mail's row names each attachment it now has, with its data's digest,
// so a reader can tell a mail that lost one, or holds another mail's.
Status MessageDraft::RecordComposedAttachments()
{
    Database& db = store_->db();
    std::vector<BYTE> record;
    bool complete = true;
    {
        // The LEFT JOIN keeps an attachment that has no content row, with a NULL digest that makes
        // the record incomplete. A plain join would leave it out unnoticed.
        STORE_TRY_ASSIGN(query,
                         db.Prepare("SELECT a.num, c.sha256 FROM attachments a LEFT JOIN attachment_content c "
                                    "ON c.attachment = a.id WHERE a.message = ? ORDER BY a.num"));
        query.Bind(1, rowId_);
        STORE_TRY(ForEachRow(query, [&](const Query& row) {
            const auto number = static_cast<std::uint32_t>(row.Integer(0));
            const std::size_t size = digest::Digest().size();
            complete = complete && row.ColumnType(1) == ColumnKind::kBlob && row.BytesSize(1) == size;
            if (!complete)
                return;
            // The number goes in as four bytes, highest first, followed by the digest: attachment
            // 258 starts with 0, 0, 1, 2.
            for (int shift = 24; shift >= 0; shift -= 8)
                record.push_back(static_cast<BYTE>(number >> shift));
            record.insert(record.end(), row.BytesData(1), row.BytesData(1) + size);
        }));
    }
    STORE_TRY_ASSIGN(update, db.Prepare("UPDATE messages SET attachment_digests = ? WHERE id = ?"));
    // Left unbound, the parameter is NULL, so an incomplete record is stored as NULL. A mail
    // without attachments is complete and stores a zero-length blob instead, which keeps the two
    // cases apart.
    if (complete)
        update.BindBytes(1, record.data(), record.size());
    return update.Bind(2, rowId_).Run();
}

Status MessageDraft::WriteMessageRow(MessageState state, std::int64_t folderId)
{
    Database& db = store_->db();
    // Zero means the draft has no row yet. Once set, the id makes later saves update that row.
    if (rowId_ != 0) {
        STORE_TRY_ASSIGN(update, db.Prepare("UPDATE messages SET folder = ?, state = ? WHERE id = ?"));
        return update.Bind(1, folderId).Bind(2, static_cast<std::int64_t>(state)).Bind(3, rowId_).Run();
    }
    STORE_TRY_ASSIGN(insert, db.Prepare("INSERT INTO messages(folder, state) VALUES(?, ?)"));
    STORE_TRY(insert.Bind(1, folderId).Bind(2, static_cast<std::int64_t>(state)).Run());
    rowId_ = db.LastInsertRowId();
    // All four ?1 are one parameter, filled by a single bind, and a row from any branch stops the
    // write. Only a new id is checked, since rows found under an older one are the draft's own.
    return CheckNothingHangsOff(
        db,
        "SELECT 1 FROM message_props WHERE message = ?1 UNION ALL SELECT 1 FROM recipients WHERE message = ?1 "
        "UNION ALL SELECT 1 FROM attachments WHERE message = ?1 UNION ALL SELECT 1 FROM deliveries WHERE message = ?1",
        rowId_, "mail");
}

Status MessageDraft::WriteRecipients()
{
    Database& db = store_->db();
    // Properties go before their recipients: the subquery finds them through the recipient rows,
    // and with those gone first they would stay behind without an owner.
    STORE_TRY(RunWithId(
        db, "DELETE FROM recipient_props WHERE recipient IN (SELECT id FROM recipients WHERE message = ?)", rowId_));
    STORE_TRY(RunWithId(db, "DELETE FROM recipients WHERE message = ?", rowId_));
    for (std::size_t row = 0; row < recipients.size(); ++row) {
        STORE_TRY_ASSIGN(insert, db.Prepare("INSERT INTO recipients(message, row) VALUES(?, ?)"));
        STORE_TRY(insert.Bind(1, rowId_).Bind(2, static_cast<std::int64_t>(row)).Run());
        // The id is read once, before the call, so the property inserts inside cannot change the
        // owner.
        STORE_TRY(InsertProps(db, "INSERT INTO recipient_props(recipient, tag, value) VALUES(?, ?, ?)",
                              db.LastInsertRowId(), recipients[row]));
    }
    return Ok();
}

Status MessageDraft::WriteAttachment(AttachmentDraft& attachment)
{
    Database& db = store_->db();
    // Noted before the insert below sets rowId, because WriteContent needs to know whether to
    // insert or update the content row.
    const bool created = attachment.rowId == 0;
    if (created) {
        STORE_TRY_ASSIGN(insert, db.Prepare("INSERT INTO attachments(message, num) VALUES(?, ?)"));
        STORE_TRY(insert.Bind(1, rowId_).Bind(2, std::int64_t{attachment.number}).Run());
        attachment.rowId = db.LastInsertRowId();
        STORE_TRY(CheckNothingHangsOff(
            db,
            "SELECT 1 FROM attachment_props WHERE attachment = ?1 UNION ALL SELECT 1 FROM attachment_data "
            "WHERE attachment = ?1 UNION ALL SELECT 1 FROM attachment_content WHERE attachment = ?1",
            attachment.rowId, "attachment"));
    }
    STORE_TRY(RunWithId(db, "DELETE FROM attachment_props WHERE attachment = ?", attachment.rowId));
    STORE_TRY(InsertProps(db, "INSERT INTO attachment_props(attachment, tag, value) VALUES(?, ?, ?)", attachment.rowId,
                          attachment.props, PR_ATTACH_DATA_BIN));
    return WriteContent(attachment, created);
}

// Every attachment has a content row, made with the attachment and changed
// only by the draft that made it; data not restreamed since the last save
// keeps the row it has.
Status MessageDraft::WriteContent(AttachmentDraft& attachment, bool created)
{
    Database& db = store_->db();
    DraftContent& content = attachment.content;
    // A new attachment that was never given data still passes this test and gets a row with length
    // 0 and the digest of no bytes.
    if (!content.changed() && !created)
        return Ok();
    STORE_TRY(RunWithId(db, "DELETE FROM attachment_data WHERE attachment = ?", attachment.rowId));
    // Both statements number their parameters alike, from length as 1 to attachment as 4, so the
    // binds below serve either. A change to one order must be made in the other.
    STORE_TRY_ASSIGN(
        record,
        db.Prepare(created ? "INSERT INTO attachment_content(length, file, sha256, attachment) VALUES(?, ?, ?, ?)"
                           : "UPDATE attachment_content SET length = ?, file = ?, sha256 = ? WHERE attachment = ?"));
    const digest::Digest digest = content.digest();
    record.Bind(1, static_cast<std::int64_t>(content.length()))
        .BindCopy(3, digest.data(), digest.size())
        .Bind(4, attachment.rowId);
    // Without a file, parameter 2 stays unbound and the column becomes NULL, also when an update
    // replaces data that used to be in a file.
    if (content.file())
        record.Bind(2, content.file()->name());
    STORE_TRY(record.Run());
    if (!content.file() && !content.inlineBytes().empty())
        return WriteChunk(attachment, content.inlineBytes().data(), content.inlineBytes().size());
    return Ok();
}

Status MessageDraft::WriteChunk(AttachmentDraft& attachment, const BYTE* data, std::size_t size)
{
    STORE_TRY_ASSIGN(insert,
                     store_->db().Prepare("INSERT INTO attachment_data(attachment, seq, bytes) VALUES(?, 0, ?)"));
    // The bytes are bound without a copy. They lie in the draft's own buffer, which is not
    // released until after the commit.
    return insert.Bind(1, attachment.rowId).BindBytes(2, data, size).Run();
}

HRESULT MessageDraft::Save()
{
    if (const HRESULT writable = CheckWritable(); writable != S_OK)
        return writable;
    if (auto committed = Commit(MessageState::Saved, folderId_); !committed)
        return Fail(committed.error());
    // The phase stays Open, so the draft can be changed and saved again or submitted.
    return S_OK;
}

HRESULT MessageDraft::Submit()
{
    if (const HRESULT writable = CheckWritable(); writable != S_OK) {
        // Submitting ends a draft even when an earlier failure forbids the write; one already
        // submitted keeps its phase.
        if (phase_ == Phase::Open)
            Close();
        return writable;
    }
    const FolderRecord* outbox = store_->FolderByName(kOutbox);
    // Returns before anything is changed, so the draft stays open with its content intact.
    if (!outbox)
        return MAPI_E_NOT_FOUND;
    // Set before the commit so that WriteAll stores both properties with the rest.
    props[PR_INTERNET_MESSAGE_ID_W] = NewMessageId();
    props[PR_CLIENT_SUBMIT_TIME] = NowAsFileTime();
    if (auto committed = Commit(MessageState::Submitted, outbox->id); !committed) {
        const HRESULT failed = Fail(committed.error());
        Close();
        return failed;
    }
    folderId_ = outbox->id;
    phase_ = Phase::Submitted;
    return S_OK;
}

void MessageDraft::Close()
{
    if (phase_ == Phase::Open)
        DropContent();
    // A submitted draft stays Submitted, so later calls still get MAPI_E_NO_ACCESS rather than
    // MAPI_E_OBJECT_DELETED. Closing twice changes nothing, which lets the destructor call this
    // after an explicit Close.
    if (phase_ != Phase::Submitted)
        phase_ = Phase::Closed;
}

}  // namespace messaging
