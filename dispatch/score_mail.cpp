// The score mail, composed in the order the message store expects: COM and
// MAPI, the session and default store, the composition folder the store
// names, a message with its recipient, flags and subject, then the staged
// file streamed into one attachment in 4096-byte chunks, and submission.
// The caller tells the user; nothing here shows anything.
//
// Every status counts as success only when it is exactly 0 (the copy loop
// stops only on a negative one); the first that is not stops the send and
// is its answer. Whatever was acquired is given back in
// reverse order on every path, the escaping file error's included, by the
// holders below; a mail that is not submitted leaves nothing in the store.
#include "dispatch/score_mail.h"

#include <cstring>
#include <limits>

#include "dispatch/score_mail_definition.h"
#include "platform/afx/file.h"
#include "platform/core/error.h"
#include "platform/messaging/mapi.h"

namespace {

constexpr HRESULT kOk = 0;

template <class Interface>
struct Held {
    Interface* object = nullptr;
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held()
    {
        if (object)
            object->Release();
    }
};

struct MapiBuffer {
    void* buffer = nullptr;
    MapiBuffer() = default;
    explicit MapiBuffer(void* owned) : buffer(owned) {}
    MapiBuffer(const MapiBuffer&) = delete;
    MapiBuffer& operator=(const MapiBuffer&) = delete;
    ~MapiBuffer()
    {
        if (buffer)
            MAPIFreeBuffer(buffer);
    }
};

struct ComInitialized {
    ~ComInitialized() { CoUninitialize(); }
};

struct MapiInitialized {
    ~MapiInitialized() { MAPIUninitialize(); }
};

SPropValue LongValue(ULONG tag, LONG value)
{
    SPropValue property{};
    property.ulPropTag = tag;
    property.Value.l = value;
    return property;
}

SPropValue TextValue(ULONG tag, const WCHAR* text)
{
    SPropValue property{};
    property.ulPropTag = tag;
    // The store copies what it keeps; it never writes through this pointer.
    property.Value.lpszW = const_cast<WCHAR*>(text);
    return property;
}

// Streams the file into the attachment: S_OK, or the status of the write
// that failed, which leaves the attachment incomplete, so the mail must not
// be sent.
HRESULT CopyFileToStream(CFile& file, IStream& stream)
{
    BYTE buffer[ScoreMailSpec::kCopyChunk];
    for (;;) {
        const UINT read = file.Read(buffer, sizeof(buffer));
        if (read > 0) {
            ULONG written = 0;
            if (const HRESULT wrote = stream.Write(buffer, read, &written); wrote < 0)
                return wrote;
        }
        if (read < sizeof(buffer))
            return kOk;
    }
}

// The answer of a step, noted as the one that stopped the send when it failed.
HRESULT Stop(ScoreMailFailure* failure, const char* step, HRESULT status, DWORD lastError = 0)
{
    if (failure && status != kOk)
        *failure = {step, status, lastError};
    return status;
}

}  // namespace

HRESULT SubmitScoreMail(const CString& sourcePath, const CString& attachmentName, ScoreMailFailure* failure)
{
    if (const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED); hr != kOk)
        return Stop(failure, "starting COM", hr);
    ComInitialized com;
    if (const HRESULT hr = MAPIInitialize(nullptr); hr != kOk)
        return Stop(failure, "starting MAPI", hr);
    MapiInitialized mapi;

    Held<IMAPISession> session;
    if (const HRESULT hr = MAPILogonEx(0, nullptr, nullptr, 0, &session.object); hr != kOk)
        return Stop(failure, "logging on to the message store", hr);
    Held<IMsgStore> store;
    if (const HRESULT hr = session.object->OpenMsgStore(0, 0, nullptr, nullptr, 0, &store.object); hr != kOk)
        return Stop(failure, "opening the message store", hr);
    SizedSPropTagArray<1> folderTag{1, {PR_CE_IPM_DRAFTS_ENTRYID}};
    ULONG count = 0;
    SPropValue* folderId = nullptr;
    const HRESULT got = store.object->GetProps(reinterpret_cast<SPropTagArray*>(&folderTag), MAPI_UNICODE, &count,
                                               &folderId);
    // A warning still hands back the array: it is freed on every path.
    MapiBuffer folderIdBuffer{folderId};
    if (got != kOk)
        return Stop(failure, "reading the store's drafts folder property", got);
    if (!folderId || folderId->ulPropTag != PR_CE_IPM_DRAFTS_ENTRYID)
        return Stop(failure, "reading the store's drafts folder property", MAPI_E_NOT_FOUND);

    Held<IMAPIFolder> folder;
    IUnknown* opened = nullptr;
    if (const HRESULT hr = store.object->OpenEntry(folderId->Value.bin.cb, folderId->Value.bin.lpb, nullptr,
                                                   MAPI_MODIFY, nullptr, &opened);
        hr != kOk)
        return Stop(failure, "opening the drafts folder", hr);
    folder.object = static_cast<IMAPIFolder*>(opened);
    Held<IMessage> message;
    if (const HRESULT hr = folder.object->CreateMessage(nullptr, 0, &message.object); hr != kOk)
        return Stop(failure, "creating the message", hr);

    MapiBuffer recipients;
    if (const HRESULT hr = MAPIAllocateBuffer(CbNewADRLIST(1), &recipients.buffer); hr != kOk)
        return Stop(failure, "allocating the recipient list", hr);
    auto* list = static_cast<ADRLIST*>(recipients.buffer);
    std::memset(list, 0, CbNewADRLIST(1));
    MapiBuffer recipientValues;
    if (const HRESULT hr = MAPIAllocateBuffer(3 * sizeof(SPropValue), &recipientValues.buffer); hr != kOk)
        return Stop(failure, "allocating the recipient list", hr);
    auto* values = static_cast<SPropValue*>(recipientValues.buffer);
    std::memset(values, 0, 3 * sizeof(SPropValue));
    values[0] = LongValue(PR_RECIPIENT_TYPE, ScoreMailSpec::kRecipientType);
    values[1] = TextValue(PR_ADDRTYPE_W, ScoreMailSpec::kAddressType);
    values[2] = TextValue(PR_EMAIL_ADDRESS_W, ScoreMailSpec::kRecipientAddress);
    list->aEntries[0].rgPropVals = values;
    list->aEntries[0].cValues = 3;
    list->cEntries++;
    if (const HRESULT hr = message.object->ModifyRecipients(MODRECIP_ADD, list); hr != kOk)
        return Stop(failure, "adding the recipient", hr);

    const SPropValue messageProperties[2] = {LongValue(PR_MESSAGE_FLAGS, ScoreMailSpec::kMessageFlags),
                                             TextValue(PR_SUBJECT_W, ScoreMailSpec::kSubject)};
    if (const HRESULT hr = message.object->SetProps(2, messageProperties, nullptr); hr != kOk)
        return Stop(failure, "setting the message's flags and subject", hr);

    CFile file;
    if (!file.Open(sourcePath, 0))
        return Stop(failure, "opening the game's file", E_FAIL, GetLastError());

    Held<IAttach> attachment;
    ULONG attachmentNumber = 0;
    if (const HRESULT hr = message.object->CreateAttach(nullptr, 0, &attachmentNumber, &attachment.object); hr != kOk)
        return Stop(failure, "creating the attachment", hr);
    SPropValue attachmentProperties[3] = {LongValue(PR_ATTACH_METHOD, ScoreMailSpec::kAttachMethod), {},
                                          TextValue(PR_ATTACH_FILENAME_W, attachmentName)};
    attachmentProperties[1].ulPropTag = PR_ATTACH_DATA_BIN;  // count 0, no bytes yet
    if (const HRESULT hr = attachment.object->SetProps(3, attachmentProperties, nullptr); hr != kOk)
        return Stop(failure, "setting the attachment's properties", hr);
    Held<IStream> stream;
    IUnknown* data = nullptr;
    if (const HRESULT hr =
            attachment.object->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, &data);
        hr != kOk)
        return Stop(failure, "opening the attachment's data stream", hr);
    stream.object = static_cast<IStream*>(data);

    // The size property is a signed 32-bit value: a file whose size does not
    // fit it fails the send before anything is copied.
    const ULONGLONG length = file.GetLength();
    if (length > static_cast<ULONGLONG>(std::numeric_limits<LONG>::max()) - ScoreMailSpec::kAttachSizeExtra)
        return Stop(failure, "the game's file is too large for an attachment", E_FAIL);
    const HRESULT copied = CopyFileToStream(file, *stream.object);
    file.Close();
    if (copied != kOk)
        return Stop(failure, "copying the game's file into the attachment", copied);
    if (const HRESULT hr = stream.object->Commit(0); hr != kOk)
        return Stop(failure, "committing the attachment's data", hr);

    attachmentProperties[0] = LongValue(PR_ATTACH_SIZE, static_cast<LONG>(length + ScoreMailSpec::kAttachSizeExtra));
    if (const HRESULT hr = attachment.object->SetProps(1, attachmentProperties, nullptr); hr != kOk)
        return Stop(failure, "setting the attachment's size", hr);
    return Stop(failure, "submitting the message", message.object->SubmitMessage(0));
}
