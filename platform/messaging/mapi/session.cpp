// MAPI's start and stop (counted per thread, inside a COM start), log-on,
// and the session object that opens the device's one store.
#include "platform/messaging/mapi/com_object.h"
#include "platform/messaging/mapi/mapi.h"
#include "platform/messaging/mapi/mapi_factories.h"

namespace messaging {

namespace {

thread_local unsigned thread_mapi_count = 0;

class Session final : public ComObject<Session, IMAPISession> {
public:
    HRESULT OpenMsgStore(ULONG_PTR, ULONG cbEntryID, const BYTE*, const IID* iid, ULONG, IMsgStore** store) override
    {
        if (!store)
            return MAPI_E_INVALID_PARAMETER;
        *store = nullptr;
        if (loggedOff_)
            return MAPI_E_END_OF_SESSION;
        if (!IsPlainInterfaceRequest(iid))
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        // The device has its default store only; no identifier names another.
        if (cbEntryID != 0)
            return MAPI_E_INVALID_ENTRYID;
        auto file = StoreFile::OpenDefault(Database::Mode::ReadWrite);
        if (!file)
            return file.code();
        *store = NewMsgStore(std::move(*file));
        return S_OK;
    }

    HRESULT Logoff(ULONG_PTR, ULONG, ULONG) override
    {
        loggedOff_ = true;
        return S_OK;
    }

private:
    bool loggedOff_ = false;
};

}  // namespace

}  // namespace messaging

HRESULT MAPIInitialize(void* init)
{
    if (init)
        return MAPI_E_INVALID_PARAMETER;
    if (!CoIsInitializedOnThread())
        return CO_E_NOTINITIALIZED;
    ++messaging::thread_mapi_count;
    return S_OK;
}

void MAPIUninitialize()
{
    if (messaging::thread_mapi_count > 0)
        --messaging::thread_mapi_count;
}

HRESULT MAPILogonEx(ULONG_PTR, LPWSTR, LPWSTR, ULONG, IMAPISession** session)
{
    if (!session)
        return MAPI_E_INVALID_PARAMETER;
    *session = nullptr;
    if (messaging::thread_mapi_count == 0)
        return MAPI_E_NOT_INITIALIZED;
    *session = new messaging::Session();
    return S_OK;
}
