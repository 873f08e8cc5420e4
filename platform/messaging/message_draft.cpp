// Writing a composed message into the store in one transaction.
#include "platform/messaging/message_draft.h"

#include "platform/messaging/file_time.h"
#include "platform/messaging/mapi.h"
#include "platform/messaging/unique_id.h"

#include <algorithm>
#include <cstring>

namespace messaging {

namespace {

std::u16string NewMessageId()
{
    const std::string id = "<" + HexOf(NewUniqueId()) + "@sendwick.invalid>";
    // Each char widens to one UTF-16 unit, which is right only while the text stays ASCII.
    return std::u16string(id.begin(), id.end());
}

// Writes one row per property under the owner's id; the statement must take owner, tag and value
// in that order. The tag in skip gets no row, and the default 0 leaves out nothing but a property
// with tag 0. The first failure ends the loop, and rows already inserted are left to the caller's
// rollback.
Status InsertProps(Database& db, const char* sql, std::int64_t owner, const Properties& props, ULONG skip = 0)
{
    for (const auto& [tag, value] : props) {
        if (tag == skip)
            continue;
        auto insert = db.Prepare(sql);
        if (!insert)
            return insert.error();
        insert->Bind(1, owner).Bind(2, std::int64_t{tag});
        BindPropValue(*insert, 3, value);
        if (auto done = insert->Run(); !done)
            return done;
    }
    return Ok();
}

// For statements whose single parameter is a row id. Matching no row is no error, which the
// deletes of a first write rely on.
Status RunWithId(Database& db, const char* sql, std::int64_t id)
{
    auto query = db.Prepare(sql);
    if (!query)
        return query.error();
    return query->Bind(1, id).Run();
}

}  // namespace

MessageDraft::MessageDraft(std::shared_ptr<StoreFile> store, std::int64_t folderId)
    : store_(std::move(store)), folderId_(folderId)
{
}

// An open draft that still owns the transaction rolls it back here, while store_ keeps the store
// file alive.
MessageDraft::~MessageDraft()
{
    Close();
}

// failure_ stays S_OK until Fail stores a code, so an open draft answers S_OK or that code. A
// closed draft answers MAPI_E_OBJECT_DELETED even if a failure was stored before.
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

// The store file's writer pointer says which draft owns the open transaction. The owner simply
// joins it, so a save after streaming commits the streamed chunks as well. A second draft on the
// same store file gets busy at once, because SQLite does not nest BEGIN on one connection.
Status MessageDraft::Begin()
{
    if (store_->writer == this)
        return Ok();
    if (store_->writer)
        return StoreError{MAPI_E_BUSY, "another message of this session is being written"};
    if (auto begun = store_->db().Execute("BEGIN IMMEDIATE"); !begun)
        return begun;
    // Set only once BEGIN has succeeded, because RollBack goes by this pointer to tell whether
    // this draft has a transaction to end.
    store_->writer = this;
    return Ok();
}

// Does nothing unless this draft owns the transaction, so closing one draft cannot undo another's
// writes.
void MessageDraft::RollBack()
{
    if (store_->writer == this) {
        store_->db().RollBack();
        store_->writer = nullptr;
    }
}

// For errors after Begin has succeeded. The rollback may remove rows that rowId_ and the
// attachments' ids still name; the stored code makes CheckWritable refuse later writes, so those
// ids are not used again.
HRESULT MessageDraft::Fail(const StoreError& error)
{
    RollBack();
    failure_ = error.code;
    return error.code;
}

// A row id of 0 means no row yet, so a repeated call inserts nothing. Streaming can start before
// the first save, and the chunks then need a message row to belong to: it goes in as Composing,
// and WriteAll later sets its final folder and state.
Status MessageDraft::EnsureRows(AttachmentDraft& attachment)
{
    Database& db = store_->db();
    if (rowId_ == 0) {
        auto insert = db.Prepare("INSERT INTO messages(folder, state) VALUES(?, ?)");
        if (!insert)
            return insert.error();
        if (auto done = insert->Bind(1, folderId_).Bind(2, static_cast<std::int64_t>(MessageState::Composing)).Run(); !done)
            return done;
        // Read straight after the insert, since the next insert on this connection replaces the
        // value.
        rowId_ = db.LastInsertRowId();
    }
    if (attachment.rowId == 0) {
        auto insert = db.Prepare("INSERT INTO attachments(message, num) VALUES(?, ?)");
        if (!insert)
            return insert.error();
        if (auto done = insert->Bind(1, rowId_).Bind(2, std::int64_t{attachment.number}).Run(); !done)
            return done;
        attachment.rowId = db.LastInsertRowId();
    }
    return Ok();
}

// Begin has to come before the delete: if an attachment saved earlier is streamed anew and the
// draft is then dropped, the rollback brings its old chunks back. A failed Begin is returned
// without Fail, so the caller may try again.
HRESULT MessageDraft::StartData(AttachmentDraft& attachment)
{
    if (const HRESULT writable = CheckWritable(); writable != S_OK)
        return writable;
    if (auto begun = Begin(); !begun)
        return begun.code();
    if (auto rows = EnsureRows(attachment); !rows)
        return Fail(rows.error());
    if (auto cleared = RunWithId(store_->db(), "DELETE FROM attachment_data WHERE attachment = ?", attachment.rowId); !cleared)
        return Fail(cleared.error());
    // Otherwise WriteAll would find the old in-memory value and write it over the streamed chunks.
    attachment.props.erase(PR_ATTACH_DATA_BIN);
    attachment.nextChunk = 0;
    attachment.pending.clear();
    return S_OK;
}

// Needs the write transaction and the attachment's row. The sequence number moves on only after a
// successful insert, so the rows count 0, 1, 2 without a gap.
Status MessageDraft::WriteChunk(AttachmentDraft& attachment, const BYTE* data, std::size_t size)
{
    auto insert = store_->db().Prepare("INSERT INTO attachment_data(attachment, seq, bytes) VALUES(?, ?, ?)");
    if (!insert)
        return insert.error();
    if (auto done = insert->Bind(1, attachment.rowId).Bind(2, attachment.nextChunk).BindBytes(3, data, size).Run(); !done)
        return done;
    ++attachment.nextChunk;
    return Ok();
}

HRESULT MessageDraft::AppendData(AttachmentDraft& attachment, const BYTE* data, std::size_t size)
{
    const auto streamStatus = [](HRESULT code) {
        return code == MAPI_E_NOT_ENOUGH_DISK ? STG_E_MEDIUMFULL : STG_E_WRITEFAULT;
    };
    // An open draft that failed repeats its failure as a stream status. A submitted one has S_OK
    // in failure_, so the comparison fails and it answers access denied.
    if (const HRESULT writable = CheckWritable(); writable != S_OK)
        return writable == failure_ ? streamStatus(failure_) : STG_E_ACCESSDENIED;
    // After a save the draft is open but owns no transaction. A stream from before the save must
    // not write outside one; StartData has to run again first.
    if (store_->writer != this)
        return STG_E_ACCESSDENIED;
    if (attachment.pending.capacity() < kChunkSize)
        attachment.pending.reserve(kChunkSize);
    while (size > 0) {
        // With 1,000,000 bytes pending and 100,000 arriving, the first pass takes 48,576 to fill
        // the chunk of 1,048,576 and writes it; the second leaves 51,424 pending.
        const std::size_t take = std::min(size, kChunkSize - attachment.pending.size());
        attachment.pending.insert(attachment.pending.end(), data, data + take);
        data += take;
        size -= take;
        if (attachment.pending.size() == kChunkSize) {
            if (auto written = WriteChunk(attachment, attachment.pending.data(), kChunkSize); !written)
                return streamStatus(Fail(written.error()));
            attachment.pending.clear();
        }
    }
    return S_OK;
}

// Writes the short tail of a stream. It needs no Begin: bytes enter pending only while this draft
// owns the transaction, and WriteAll empties it before the commit. Appending after a flush goes on
// in a new row, so a row in the middle may be shorter than kChunkSize.
HRESULT MessageDraft::FlushData(AttachmentDraft& attachment)
{
    if (const HRESULT writable = CheckWritable(); writable != S_OK)
        return writable;
    if (attachment.pending.empty())
        return S_OK;
    if (auto written = WriteChunk(attachment, attachment.pending.data(), attachment.pending.size()); !written)
        return Fail(written.error());
    attachment.pending.clear();
    return S_OK;
}

// Makes the rows match memory inside the caller's transaction. Properties and recipients are
// deleted and inserted afresh, so a repeated save leaves no duplicates or removed values behind.
// Save and Submit do the commit, or hand the error to Fail.
Status MessageDraft::WriteAll(MessageState state, std::int64_t folderId)
{
    Database& db = store_->db();
    if (rowId_ == 0) {
        auto insert = db.Prepare("INSERT INTO messages(folder, state) VALUES(?, ?)");
        if (!insert)
            return insert.error();
        if (auto done = insert->Bind(1, folderId).Bind(2, static_cast<std::int64_t>(state)).Run(); !done)
            return done;
        rowId_ = db.LastInsertRowId();
    } else {
        auto update = db.Prepare("UPDATE messages SET folder = ?, state = ? WHERE id = ?");
        if (!update)
            return update.error();
        if (auto done = update->Bind(1, folderId).Bind(2, static_cast<std::int64_t>(state)).Bind(3, rowId_).Run(); !done)
            return done;
    }

    if (auto done = RunWithId(db, "DELETE FROM message_props WHERE message = ?", rowId_); !done)
        return done;
    if (auto done = InsertProps(db, "INSERT INTO message_props(message, tag, value) VALUES(?, ?, ?)", rowId_, props); !done)
        return done;

    // Must run before the recipients are deleted: the subquery finds their properties through
    // those rows and would match nothing afterwards.
    if (auto done = RunWithId(db, "DELETE FROM recipient_props WHERE recipient IN (SELECT id FROM recipients WHERE message = ?)", rowId_); !done)
        return done;
    if (auto done = RunWithId(db, "DELETE FROM recipients WHERE message = ?", rowId_); !done)
        return done;
    for (std::size_t row = 0; row < recipients.size(); ++row) {
        auto insert = db.Prepare("INSERT INTO recipients(message, row) VALUES(?, ?)");
        if (!insert)
            return insert.error();
        if (auto done = insert->Bind(1, rowId_).Bind(2, static_cast<std::int64_t>(row)).Run(); !done)
            return done;
        const std::int64_t recipient = db.LastInsertRowId();
        if (auto done = InsertProps(db, "INSERT INTO recipient_props(recipient, tag, value) VALUES(?, ?, ?)", recipient, recipients[row]); !done)
            return done;
    }

    for (auto& attachment : attachments) {
        if (auto done = EnsureRows(*attachment); !done)
            return done;
        // A stream not yet flushed still has its tail here, and the commit would otherwise leave
        // it out.
        if (!attachment->pending.empty()) {
            if (auto done = WriteChunk(*attachment, attachment->pending.data(), attachment->pending.size()); !done)
                return done;
            attachment->pending.clear();
        }
        if (auto done = RunWithId(db, "DELETE FROM attachment_props WHERE attachment = ?", attachment->rowId); !done)
            return done;
        // The data is kept as chunk rows whichever way it came in.
        if (auto data = attachment->props.find(PR_ATTACH_DATA_BIN); data != attachment->props.end()) {
            // A value set in memory replaces any streamed chunks. 2.5 MiB becomes rows 0 and 1 of
            // 1 MiB each and row 2 of 512 KiB; an empty value leaves no rows.
            if (auto done = RunWithId(db, "DELETE FROM attachment_data WHERE attachment = ?", attachment->rowId); !done)
                return done;
            attachment->nextChunk = 0;
            const auto& bytes = std::get<std::vector<BYTE>>(data->second);
            for (std::size_t at = 0; at < bytes.size(); at += kChunkSize)
                if (auto done = WriteChunk(*attachment, bytes.data() + at, std::min(kChunkSize, bytes.size() - at)); !done)
                    return done;
        }
        if (auto done = InsertProps(db, "INSERT INTO attachment_props(attachment, tag, value) VALUES(?, ?, ?)",
                                    attachment->rowId, attachment->props, PR_ATTACH_DATA_BIN);
            !done)
            return done;
    }
    return Ok();
}

// A failed Begin leaves the draft usable for another try, while any later error ends it. rowId_
// survives a successful save, so the next one updates the same message.
HRESULT MessageDraft::Save()
{
    if (const HRESULT writable = CheckWritable(); writable != S_OK)
        return writable;
    if (auto begun = Begin(); !begun)
        return begun.code();
    if (auto written = WriteAll(MessageState::Saved, folderId_); !written)
        return Fail(written.error());
    if (auto committed = store_->db().Execute("COMMIT"); !committed)
        return Fail(committed.error());
    // Cleared only after the commit went through: when it fails, Fail needs the pointer still set
    // to roll back.
    store_->writer = nullptr;
    return S_OK;
}

HRESULT MessageDraft::Submit()
{
    if (const HRESULT writable = CheckWritable(); writable != S_OK) {
        if (phase_ == Phase::Open)
            Close();
        return writable;
    }
    const FolderRecord* outbox = store_->FolderByName(kOutbox);
    if (!outbox)
        return MAPI_E_NOT_FOUND;
    HRESULT result = Begin().code();
    if (result == S_OK) {
        // Set before WriteAll so that they are committed with the message; values already under
        // these tags are replaced.
        props[PR_INTERNET_MESSAGE_ID_W] = NewMessageId();
        props[PR_CLIENT_SUBMIT_TIME] = NowAsFileTime();
        if (auto written = WriteAll(MessageState::Submitted, outbox->id); !written)
            result = Fail(written.error());
        else if (auto committed = store_->db().Execute("COMMIT"); !committed)
            result = Fail(committed.error());
    }
    // Unlike in Save, a busy store ends the draft too. Errors after Begin have already been rolled
    // back by Fail.
    if (result != S_OK) {
        Close();
        return result;
    }
    store_->writer = nullptr;
    folderId_ = outbox->id;
    phase_ = Phase::Submitted;
    return S_OK;
}

// Submitted is kept, so later writes answer MAPI_E_NO_ACCESS and not MAPI_E_OBJECT_DELETED. A
// second call changes nothing.
void MessageDraft::Close()
{
    if (phase_ == Phase::Open)
        RollBack();
    if (phase_ != Phase::Submitted)
        phase_ = Phase::Closed;
}

}  // namespace messaging
