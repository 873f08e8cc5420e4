// A message being composed, shared by the message object, its attachments
// and their data streams. Design note:
// - Properties, recipients, attachment properties and small attachment data
//   live in memory until the message is saved or submitted; large data goes
//   to a locked content file as it is streamed (draft_content.h).
// - Saving or submitting seals the content files, then writes everything in
//   one transaction (BEGIN IMMEDIATE, waiting out another writer for the
//   busy timeout) and commits it; each attachment's row records its length,
//   content file and the SHA-256 digest of its data. Releasing the message
//   before that drops its content files and leaves no trace.
// - Only rows the draft made itself are ever changed: a new id that a
//   damaged store still has rows for stops the write.
// - A failed data write drops the data and marks the draft failed for
//   good: a later save or submit answers that failure and commits nothing.
#pragma once

#include "platform/messaging/base/prop_value.h"
#include "platform/messaging/engine/draft_content.h"
#include "platform/messaging/engine/store_file.h"

#include <memory>
#include <vector>

namespace messaging {

struct AttachmentDraft {
    ULONG number = 0;
    Properties props;
    std::int64_t rowId = 0;
    DraftContent content;
};

// The stream status (STG_E_MEDIUMFULL, STG_E_WRITEFAULT) for a store's
// failure to take data.
HRESULT StreamStatusOf(HRESULT storeStatus);

class MessageDraft {
public:
    enum class Phase { Open, Submitted, Closed };

    MessageDraft(std::shared_ptr<StoreFile> store, std::int64_t folderId);
    ~MessageDraft();
    MessageDraft(const MessageDraft&) = delete;
    MessageDraft& operator=(const MessageDraft&) = delete;

    Properties props;
    std::vector<Properties> recipients;
    std::vector<std::shared_ptr<AttachmentDraft>> attachments;

    // S_OK while the message may still change, else the status to answer.
    HRESULT CheckWritable() const;

    // Starts the attachment's data over, empty.
    HRESULT StartData(AttachmentDraft& attachment);
    // Appends to the attachment's data; answers a stream status when the
    // store refuses.
    HRESULT AppendData(AttachmentDraft& attachment, const BYTE* data, std::size_t size);
    HRESULT FlushData(AttachmentDraft& attachment);

    // Saves into the message's folder and keeps the draft open.
    HRESULT Save();
    // Moves the message to the Outbox, marked for sending, with a new
    // Message-ID and submit time; the draft is finished either way.
    HRESULT Submit();
    // Gives up whatever is not committed.
    void Close();

private:
    Status Commit(MessageState state, std::int64_t folderId);
    Status SealContent();
    TakeContentFile TakeFile();
    Status WriteAll(MessageState state, std::int64_t folderId);
    Status WriteMessageRow(MessageState state, std::int64_t folderId);
    Status WriteRecipients();
    Status WriteAttachment(AttachmentDraft& attachment);
    Status WriteContent(AttachmentDraft& attachment, bool created);
    Status WriteChunk(AttachmentDraft& attachment, const BYTE* data, std::size_t size);
    Status RecordComposedAttachments();
    HRESULT Fail(const StoreError& error);
    void DropContent();

    std::shared_ptr<StoreFile> store_;
    std::int64_t folderId_;
    std::int64_t rowId_ = 0;
    Phase phase_ = Phase::Open;
    HRESULT failure_ = S_OK;
};

}  // namespace messaging
