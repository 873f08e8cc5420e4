// The store object: the store's own properties (among them the composition
// folder's entry identifier) and opening folders by entry identifier.
#include "platform/messaging/mapi/mapi_factories.h"
#include "platform/messaging/mapi/read_only_prop_object.h"

namespace messaging {

namespace {

class MsgStore final : public ReadOnlyPropObject<MsgStore, IMsgStore> {
public:
    explicit MsgStore(std::shared_ptr<StoreFile> store) : store_(std::move(store)) {}

    // The store's properties are fixed when it is created.
    Properties FixedProperties() const
    {
        Properties props = store_->properties();
        props[PR_OBJECT_TYPE] = std::int64_t{MAPI_STORE};
        return props;
    }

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
