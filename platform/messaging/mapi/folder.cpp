// A folder object: its name and entry identifier, and new messages in it.
#include "platform/messaging/mapi/mapi_factories.h"
#include "platform/messaging/mapi/read_only_prop_object.h"

namespace messaging {

namespace {

class Folder final : public ReadOnlyPropObject<Folder, IMAPIFolder> {
public:
    Folder(std::shared_ptr<StoreFile> store, FolderRecord folder) : store_(std::move(store)), folder_(std::move(folder))
    {}

    // The standard folders are fixed when the store is created.
    Properties FixedProperties() const
    {
        const std::u16string name(folder_.name.begin(), folder_.name.end());
        return {
            {PR_DISPLAY_NAME_W, name},
            {PR_ENTRYID, folder_.entryId},
            {PR_OBJECT_TYPE, std::int64_t{MAPI_FOLDER}},
        };
    }

    HRESULT CreateMessage(const IID* iid, ULONG, IMessage** message) override
    {
        if (!message)
            return MAPI_E_INVALID_PARAMETER;
        *message = nullptr;
        if (!IsPlainInterfaceRequest(iid))
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        *message = NewMessage(std::make_shared<MessageDraft>(store_, folder_.id));
        return S_OK;
    }

private:
    std::shared_ptr<StoreFile> store_;
    FolderRecord folder_;
};

}  // namespace

IMAPIFolder* NewFolder(std::shared_ptr<StoreFile> store, const FolderRecord& folder)
{
    return new Folder(std::move(store), folder);
}

}  // namespace messaging
