// The MAPI objects a client walks from log-on to a submitted mail: session,
// store, folder, message, attachment. Each is reference counted through
// IUnknown, and an object handed out as IUnknown* is the same address as
// its own interface pointer, so callers may cast it as MAPI programs do.
#pragma once

#include "platform/messaging/base/com.h"
#include "platform/messaging/base/mapi_props.h"

inline constexpr ULONG MAPI_MODIFY = 0x00000001;
inline constexpr ULONG MAPI_CREATE = 0x00000002;
inline constexpr ULONG MAPI_UNICODE = 0x80000000;

inline constexpr ULONG MODRECIP_ADD = 0x00000002;

inline constexpr ULONG KEEP_OPEN_READONLY = 0x00000001;
inline constexpr ULONG KEEP_OPEN_READWRITE = 0x00000002;
inline constexpr ULONG FORCE_SAVE = 0x00000004;

class IMAPIProp : public IUnknown {
public:
    // With tags null, every property of the object. Values the object lacks
    // come back typed PT_ERROR with MAPI_E_NOT_FOUND, and the call answers
    // MAPI_W_ERRORS_RETURNED. Free *values with MAPIFreeBuffer.
    virtual HRESULT GetProps(const SPropTagArray* tags, ULONG flags, ULONG* count, SPropValue** values) = 0;
    // Values are copied; the caller keeps ownership of its strings and bytes.
    virtual HRESULT SetProps(ULONG count, const SPropValue* values, SPropProblemArray** problems) = 0;
    virtual HRESULT OpenProperty(ULONG tag, const IID* iid, ULONG interfaceOptions, ULONG flags, IUnknown** out) = 0;
    virtual HRESULT SaveChanges(ULONG flags) = 0;

protected:
    ~IMAPIProp() = default;
};

class IAttach : public IMAPIProp {
protected:
    ~IAttach() = default;
};

class IMessage : public IMAPIProp {
public:
    // Adds the entries' property values as new recipient rows.
    virtual HRESULT ModifyRecipients(ULONG flags, const ADRLIST* mods) = 0;
    virtual HRESULT CreateAttach(const IID* iid, ULONG flags, ULONG* attachmentNum, IAttach** attach) = 0;
    // Saves the message into the Outbox, marked for sending, in one durable
    // commit together with every attachment's data.
    virtual HRESULT SubmitMessage(ULONG flags) = 0;

protected:
    ~IMessage() = default;
};

class IMAPIFolder : public IMAPIProp {
public:
    virtual HRESULT CreateMessage(const IID* iid, ULONG flags, IMessage** message) = 0;

protected:
    ~IMAPIFolder() = default;
};

class IMsgStore : public IMAPIProp {
public:
    // Opens a folder of this store by its entry identifier (PR_ENTRYID).
    virtual HRESULT OpenEntry(ULONG cbEntryID, const BYTE* entryID, const IID* iid, ULONG flags, ULONG* objType,
                              IUnknown** out) = 0;

protected:
    ~IMsgStore() = default;
};

class IMAPISession : public IUnknown {
public:
    // cbEntryID 0 opens the device's default store.
    virtual HRESULT OpenMsgStore(ULONG_PTR uiParam, ULONG cbEntryID, const BYTE* entryID, const IID* iid, ULONG flags,
                                 IMsgStore** store) = 0;
    virtual HRESULT Logoff(ULONG_PTR uiParam, ULONG flags, ULONG reserved) = 0;

protected:
    ~IMAPISession() = default;
};
