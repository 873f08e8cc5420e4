// An attachment object: its properties, and its data opened as a stream.
#include "platform/messaging/mapi/com_object.h"
#include "platform/messaging/mapi/mapi.h"
#include "platform/messaging/mapi/mapi_factories.h"
#include "platform/messaging/mapi/property_access.h"

namespace messaging {

namespace {

class Attach final : public ComObject<Attach, IAttach> {
public:
    Attach(std::shared_ptr<MessageDraft> draft, std::shared_ptr<AttachmentDraft> attachment)
        : draft_(std::move(draft)),
          attachment_(std::move(attachment))
    {}

    HRESULT GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count, SPropValue** values) override
    {
        return GetPropsFrom(attachment_->props, tags, flags, count, values);
    }

    HRESULT SetProps(ULONG count, const SPropValue* values, SPropProblemArray** problems) override
    {
        if (const HRESULT writable = draft_->CheckWritable(); writable != S_OK) {
            if (problems)
                *problems = nullptr;
            return writable;
        }
        return SetPropsInto(attachment_->props, count, values, problems);
    }

    // Only the data opens as a stream, and only to be written anew: the
    // store keeps it as chunks, not as one value to edit in place.
    HRESULT OpenProperty(ULONG tag, const IID* iid, ULONG, ULONG flags, IUnknown** out) override
    {
        if (!out || !iid)
            return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        if (tag != PR_ATTACH_DATA_BIN)
            return MAPI_E_NO_SUPPORT;
        if (!(*iid == IID_IStream))
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        if ((flags & (MAPI_CREATE | MAPI_MODIFY)) != (MAPI_CREATE | MAPI_MODIFY))
            return MAPI_E_NO_SUPPORT;
        if (const HRESULT started = draft_->StartData(*attachment_); started != S_OK)
            return started;
        *out = NewAttachmentStream(draft_, attachment_);
        return S_OK;
    }

    // Attachment changes are kept with the message and saved with it.
    HRESULT SaveChanges(ULONG) override { return draft_->CheckWritable(); }

private:
    std::shared_ptr<MessageDraft> draft_;
    std::shared_ptr<AttachmentDraft> attachment_;
};

}  // namespace

IAttach* NewAttach(std::shared_ptr<MessageDraft> draft, std::shared_ptr<AttachmentDraft> attachment)
{
    return new Attach(std::move(draft), std::move(attachment));
}

}  // namespace messaging
