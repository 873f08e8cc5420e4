// The stream over an attachment's data: bytes written to it go to the
// message's draft, which keeps them in memory or in their content file.
#include "platform/messaging/mapi/com_object.h"
#include "platform/messaging/mapi/mapi.h"
#include "platform/messaging/mapi/mapi_factories.h"

namespace messaging {

namespace {

class AttachmentStream final : public ComObject<AttachmentStream, IStream> {
public:
    AttachmentStream(std::shared_ptr<MessageDraft> draft, std::shared_ptr<AttachmentDraft> attachment)
        : draft_(std::move(draft)),
          attachment_(std::move(attachment))
    {}

    // Whatever is still buffered goes into the message as the stream goes.
    ~AttachmentStream() { draft_->FlushData(*attachment_); }

    bool Implements(REFIID iid) const { return iid == IID_IStream; }

    // The stream is created empty and only ever appended to, so its seek
    // pointer always stands at the end: there is nothing after it to read.
    HRESULT Read(void* buffer, ULONG, ULONG* read) override
    {
        if (!buffer)
            return STG_E_INVALIDPOINTER;
        if (read)
            *read = 0;
        return S_OK;
    }

    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override
    {
        if (written)
            *written = 0;
        if (!buffer && count)
            return STG_E_INVALIDPOINTER;
        const HRESULT result = draft_->AppendData(*attachment_, static_cast<const BYTE*>(buffer), count);
        if (result == S_OK && written)
            *written = count;
        return result;
    }

    HRESULT Commit(DWORD) override
    {
        const HRESULT flushed = draft_->FlushData(*attachment_);
        return flushed == S_OK ? S_OK : StreamStatusOf(flushed);
    }

    // Writes go straight through, as in a stream opened without
    // transactions, so there is nothing to revert.
    HRESULT Revert() override { return S_OK; }

private:
    std::shared_ptr<MessageDraft> draft_;
    std::shared_ptr<AttachmentDraft> attachment_;
};

}  // namespace

IStream* NewAttachmentStream(std::shared_ptr<MessageDraft> draft, std::shared_ptr<AttachmentDraft> attachment)
{
    return new AttachmentStream(std::move(draft), std::move(attachment));
}

}  // namespace messaging
