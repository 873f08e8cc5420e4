// A folder object: its name and entry identifier, and new messages in it.
#include "platform/messaging/mapi/mapi.h"
#include "platform/messaging/mapi/com_object.h"
#include "platform/messaging/mapi/mapi_factories.h"
#include "platform/messaging/mapi/property_access.h"

namespace messaging {

namespace {

class Folder final : public ComObject<Folder, IMAPIFolder> {
public:
    Folder(std::shared_ptr<StoreFile> store, FolderRecord folder) : store_(std::move(store)), folder_(std::move(folder)) {}

    HRESULT GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count, SPropValue** values) override
    {
        const std::u16string name(folder_.name.begin(), folder_.name.end());
        const Properties props = {
            {PR_DISPLAY_NAME_W, name},
            {PR_ENTRYID, folder_.entryId},
            {PR_OBJECT_TYPE, std::int64_t{MAPI_FOLDER}},
        };
        return GetPropsFrom(props, tags, flags, count, values);
    }

    // The standard folders are fixed when the store is created.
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
