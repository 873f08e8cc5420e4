// A message object: its properties, recipient rows and attachments, kept in
// its draft until it is saved or submitted. Releasing it before then gives
// up everything it wrote.
#include "platform/messaging/mapi/com_object.h"
#include "platform/messaging/mapi/mapi.h"
#include "platform/messaging/mapi/mapi_factories.h"
#include "platform/messaging/mapi/property_access.h"

namespace messaging {

namespace {

// The object keeps no message data of its own: each call works on the draft, which attachments
// made here share and keep alive after the message object is gone.
class Message final : public ComObject<Message, IMessage> {
public:
    explicit Message(std::shared_ptr<MessageDraft> draft) : draft_(std::move(draft)) {}
    // Runs when the last Release deletes the object, and closes the draft even while an attachment
    // still holds a share of it.
    ~Message() { draft_->Close(); }

    HRESULT GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count, SPropValue** values) override
    {
        return GetPropsFrom(draft_->props, tags, flags, count, values);
    }

    HRESULT SetProps(ULONG count, const SPropValue* values, SPropProblemArray** problems) override
    {
        if (const HRESULT writable = draft_->CheckWritable(); writable != S_OK) {
            if (problems)
                *problems = nullptr;
            return writable;
        }
        return SetPropsInto(draft_->props, count, values, problems);
    }

    HRESULT OpenProperty(ULONG, const IID*, ULONG, ULONG, IUnknown** out) override
    {
        if (out)
            *out = nullptr;
        return MAPI_E_NO_SUPPORT;
    }

    HRESULT SaveChanges(ULONG) override { return draft_->Save(); }

    HRESULT ModifyRecipients(ULONG flags, const ADRLIST* mods) override
    {
        if (!mods)
            return MAPI_E_INVALID_PARAMETER;
        if (flags != 0 && flags != MODRECIP_ADD)
            return MAPI_E_NO_SUPPORT;
        if (const HRESULT writable = draft_->CheckWritable(); writable != S_OK)
            return writable;
        // Rows are built aside first, so a bad third entry returns with the draft's recipients
        // untouched, even when the list was meant to replace them.
        std::vector<Properties> rows;
        for (ULONG i = 0; i < mods->cEntries; ++i) {
            const ADRENTRY& entry = mods->aEntries[i];
            if (entry.cValues && !entry.rgPropVals)
                return MAPI_E_INVALID_PARAMETER;
            Properties row;
            SPropProblemArray* problems = nullptr;
            if (const HRESULT set = SetPropsInto(row, entry.cValues, entry.rgPropVals, &problems); set != S_OK)
                return set;
            // SetPropsInto answers S_OK even when it refused some values, so this array is the
            // only sign of it. One refused value rejects the whole list, and the array has to be
            // freed here.
            if (problems) {
                MAPIFreeBuffer(problems);
                return MAPI_E_INVALID_PARAMETER;
            }
            rows.push_back(std::move(row));
        }
        // Without MODRECIP_ADD the list replaces the message's recipients.
        if (flags == 0)
            draft_->recipients.clear();
        // An empty list therefore leaves no recipients when flags is 0, and changes nothing with
        // MODRECIP_ADD.
        for (auto& row : rows)
            draft_->recipients.push_back(std::move(row));
        return S_OK;
    }

    HRESULT CreateAttach(const IID* iid, ULONG, ULONG* attachmentNum, IAttach** attach) override
    {
        if (!attach)
            return MAPI_E_INVALID_PARAMETER;
        *attach = nullptr;
        if (!IsPlainInterfaceRequest(iid))
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        if (const HRESULT writable = draft_->CheckWritable(); writable != S_OK)
            return writable;
        auto attachment = std::make_shared<AttachmentDraft>();
        // The number is the count before the new entry goes in, so the first attachment gets 0 and
        // the second 1. Reading it after push_back would shift them by one.
        attachment->number = static_cast<ULONG>(draft_->attachments.size());
        // The draft takes its own share, so the attachment stays in the message after the caller
        // releases the IAttach.
        draft_->attachments.push_back(attachment);
        if (attachmentNum)
            *attachmentNum = attachment->number;
        *attach = NewAttach(draft_, std::move(attachment));
        return S_OK;
    }

    HRESULT SubmitMessage(ULONG) override { return draft_->Submit(); }

private:
    std::shared_ptr<MessageDraft> draft_;
};

}  // namespace

IMessage* NewMessage(std::shared_ptr<MessageDraft> draft)
{
    return new Message(std::move(draft));
}

}  // namespace messaging
