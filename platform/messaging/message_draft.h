// A message being composed, shared by the message object, its attachments
// and their data streams. Design note:
// - Properties, recipients and attachment properties live in memory until
//   the message is saved or submitted.
// - The first attachment data stream opens the one write transaction
//   (BEGIN IMMEDIATE, waiting out another writer for the busy timeout); data
//   goes into it as fixed-size chunk rows, so memory stays one chunk however
//   large the file. Saving or submitting writes everything else into the
//   same transaction and commits it; releasing the message before that rolls
//   it back, leaving no trace.
// - A failed chunk write ends the transaction at once and marks the draft
//   failed for good: a later save or submit answers that failure and
//   commits nothing.
#pragma once

#include "platform/messaging/prop_value.h"
#include "platform/messaging/store_file.h"

#include <memory>
#include <vector>

namespace messaging {

// Bytes per stored chunk of attachment data: big enough that per-row costs
// vanish against the copy, small enough to keep memory flat.
inline constexpr std::size_t kChunkSize = 1 << 20;

struct AttachmentDraft {
    ULONG number = 0;
    Properties props;
    std::int64_t rowId = 0;
    std::int64_t nextChunk = 0;
    // Streamed bytes that do not yet fill a chunk.
    std::vector<BYTE> pending;
};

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

    // Starts the attachment's data over, empty, inside the write transaction.
    HRESULT StartData(AttachmentDraft& attachment);
    // Appends to the attachment's data; answers a stream status
    // (STG_E_MEDIUMFULL, STG_E_WRITEFAULT) when the store refuses.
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
    Status Begin();
    Status EnsureRows(AttachmentDraft& attachment);
    Status WriteChunk(AttachmentDraft& attachment, const BYTE* data, std::size_t size);
    Status WriteAll(MessageState state, std::int64_t folderId);
    HRESULT Fail(const StoreError& error);
    void RollBack();

    std::shared_ptr<StoreFile> store_;
    std::int64_t folderId_;
    std::int64_t rowId_ = 0;
    Phase phase_ = Phase::Open;
    HRESULT failure_ = S_OK;
};

}  // namespace messaging
