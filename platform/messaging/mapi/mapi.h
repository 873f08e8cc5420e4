// The messaging API as a client sees it: start and stop, log-on, and the
// buffers MAPI hands out. Includes the property, status and object
// declarations so a client needs only this header.
#pragma once

#include "platform/messaging/base/com.h"
#include "platform/messaging/base/mapi_props.h"
#include "platform/messaging/base/mapi_status.h"
#include "platform/messaging/mapi/mapi_objects.h"

// Needs COM started on the calling thread. Counted per thread like COM.
HRESULT MAPIInitialize(void* init);
void MAPIUninitialize();

HRESULT MAPILogonEx(ULONG_PTR uiParam, LPWSTR profileName, LPWSTR password, ULONG flags, IMAPISession** session);

// A buffer the caller frees with MAPIFreeBuffer; MAPIAllocateMore adds
// memory that is freed together with the buffer it is linked to.
SCODE MAPIAllocateBuffer(ULONG size, void** buffer);
SCODE MAPIAllocateMore(ULONG size, void* link, void** buffer);
ULONG MAPIFreeBuffer(void* buffer);
