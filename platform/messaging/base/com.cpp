// COM's start and stop, counted per thread, and the interface identifiers.
#include "platform/messaging/base/com.h"

#include <cstring>

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

bool operator==(const GUID& a, const GUID& b)
{
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
        std::memcmp(a.Data4, b.Data4, sizeof(a.Data4)) == 0;
}

namespace {

// Each thread has its own copy, so one thread's start does not count for another. The model means
// something only while count is above zero.
struct ThreadCom {
    unsigned count = 0;
    DWORD model = 0;
};

thread_local ThreadCom thread_com;

}  // namespace

HRESULT CoInitializeEx(void* reserved, DWORD coInit)
{
    if (reserved)
        return E_INVALIDARG;
    if (coInit != COINIT_MULTITHREADED && coInit != COINIT_APARTMENTTHREADED)
        return E_INVALIDARG;
    // At zero the thread may choose either model afresh. After two starts with 0x2 the count is 2,
    // and asking for 0x0 then fails and leaves it at 2.
    if (thread_com.count == 0) {
        thread_com.model = coInit;
        thread_com.count = 1;
        return S_OK;
    }
    if (thread_com.model != coInit)
        return RPC_E_CHANGED_MODE;
    ++thread_com.count;
    return S_FALSE;
}

void CoUninitialize()
{
    // A surplus call is ignored, as the unsigned count would otherwise wrap and read as started.
    if (thread_com.count > 0)
        --thread_com.count;
}

bool CoIsInitializedOnThread()
{
    return thread_com.count > 0;
}
