// The store object: the store's own properties (among them the composition
// folder's entry identifier) and opening folders by entry identifier.
#include "platform/messaging/mapi/mapi.h"
#include "platform/messaging/mapi/com_object.h"
#include "platform/messaging/mapi/mapi_factories.h"
#include "platform/messaging/mapi/property_access.h"

namespace messaging {

namespace {

class MsgStore final : public ComObject<MsgStore, IMsgStore> {
public:
    explicit MsgStore(std::shared_ptr<StoreFile> store) : store_(std::move(store)) {}

    HRESULT GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count, SPropValue** values) override
    {
        Properties props = store_->properties();
        props[PR_OBJECT_TYPE] = std::int64_t{MAPI_STORE};
        return GetPropsFrom(props, tags, flags, count, values);
    }

    // The store's properties are fixed when it is created.
    HRESULT SetProps(ULONG, const SPropValue*, SPropProblemArray** problems) override
    {
        if (problems)
            *problems = nullptr;
        return MAPI_E_NO_ACCESS;
    }

    HRESULT OpenProperty(ULONG, const IID*, ULONG, ULONG, IUnknown** out) override
    {
        if (out)
            *out = nullptr;
        return MAPI_E_NO_SUPPORT;
    }

    HRESULT SaveChanges(ULONG) override { return S_OK; }

    HRESULT OpenEntry(ULONG cbEntryID, const BYTE* entryID, const IID* iid, ULONG, ULONG* objType,
                      IUnknown** out) override
    {
        if (!out || (cbEntryID && !entryID))
            return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        if (!IsPlainInterfaceRequest(iid))
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        const FolderRecord* folder = store_->FolderByEntryId(entryID, cbEntryID);
        if (!folder)
            return cbEntryID ? MAPI_E_NOT_FOUND : MAPI_E_INVALID_ENTRYID;
        if (objType)
            *objType = MAPI_FOLDER;
        *out = NewFolder(store_, *folder);
        return S_OK;
    }

private:
    std::shared_ptr<StoreFile> store_;
};

}  // namespace

IMsgStore* NewMsgStore(std::shared_ptr<StoreFile> store)
{
    return new MsgStore(std::move(store));
}

}  // namespace messaging
