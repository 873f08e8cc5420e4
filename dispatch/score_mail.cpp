// The score mail, composed in the order the message store expects: COM and
// MAPI, the session and default store, the composition folder the store
// names, a message with its recipient, flags and subject, then the staged
// file streamed into one attachment in 4096-byte chunks, and submission.
// The caller tells the user; nothing here shows anything.
//
// Every status counts as success only when it is exactly 0 (the copy loop
// stops only on a negative one); the first that is not stops the send and
// is its answer. A mail that is not submitted leaves nothing in the store.
#include "dispatch/score_mail.h"

#include <cstring>
#include <limits>
#include <optional>

#include "dispatch/score_mail_definition.h"
#include "platform/afx/file.h"
#include "platform/core/error.h"
#include "platform/messaging/mapi/mapi.h"
#include "platform/messaging/mapi/store_upkeep.h"

namespace {

constexpr HRESULT kOk = 0;

template <class Interface> struct Held {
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

// One send, as the steps the store expects. What a step acquires is a member,
// declared in the order of acquisition, so whatever was acquired is given
// back in reverse order on every path, the escaping file error's included.
// A step answers the status that stopped the send, noted in failure.
class ScoreMailSend {
public:
    explicit ScoreMailSend(ScoreMailFailure* failure) : failure_(failure) {}

    HRESULT StartMessaging();
    HRESULT OpenCompositionFolder();
    HRESULT CreateAddressedMessage();
    HRESULT AttachStagedFile(const CString& sourcePath, const CString& attachmentName);
    HRESULT Submit();

private:
    HRESULT Stop(const char* step, HRESULT status, DWORD lastError = 0)
    {
        if (failure_ && status != kOk)
            *failure_ = {step, status, lastError};
        return status;
    }

    ScoreMailFailure* failure_;
    std::optional<ComInitialized> com_;
    std::optional<MapiInitialized> mapi_;
    Held<IMAPISession> session_;
    Held<IMsgStore> store_;
    // A warning still hands back the array: it is freed on every path.
    MapiBuffer folderId_;
    Held<IMAPIFolder> folder_;
    Held<IMessage> message_;
    MapiBuffer recipients_;
    MapiBuffer recipientValues_;
    CFile file_;
    Held<IAttach> attachment_;
    Held<IStream> stream_;
    ULONGLONG length_ = 0;
};

HRESULT ScoreMailSend::StartMessaging()
{
    if (const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED); hr != kOk)
        return Stop("starting COM", hr);
    com_.emplace();
    if (const HRESULT hr = MAPIInitialize(nullptr); hr != kOk)
        return Stop("starting MAPI", hr);
    mapi_.emplace();
    if (const HRESULT hr = MAPILogonEx(0, nullptr, nullptr, 0, &session_.object); hr != kOk)
        return Stop("logging on to the message store", hr);
    return Stop("opening the message store", session_.object->OpenMsgStore(0, 0, nullptr, nullptr, 0, &store_.object));
}

HRESULT ScoreMailSend::OpenCompositionFolder()
{
    SizedSPropTagArray<1> folderTag{1, {PR_CE_IPM_DRAFTS_ENTRYID}};
    ULONG count = 0;
    SPropValue* folderId = nullptr;
    const HRESULT got =
        store_.object->GetProps(reinterpret_cast<SPropTagArray*>(&folderTag), MAPI_UNICODE, &count, &folderId);
    folderId_.buffer = folderId;
    if (got != kOk)
        return Stop("reading the store's drafts folder property", got);
    if (!folderId || folderId->ulPropTag != PR_CE_IPM_DRAFTS_ENTRYID)
        return Stop("reading the store's drafts folder property", MAPI_E_NOT_FOUND);
    IUnknown* opened = nullptr;
    const HRESULT hr = store_.object->OpenEntry(folderId->Value.bin.cb, folderId->Value.bin.lpb, nullptr, MAPI_MODIFY,
                                                nullptr, &opened);
    folder_.object = static_cast<IMAPIFolder*>(opened);
    return Stop("opening the drafts folder", hr);
}

HRESULT ScoreMailSend::CreateAddressedMessage()
{
    if (const HRESULT hr = folder_.object->CreateMessage(nullptr, 0, &message_.object); hr != kOk)
        return Stop("creating the message", hr);

    if (const HRESULT hr = MAPIAllocateBuffer(CbNewADRLIST(1), &recipients_.buffer); hr != kOk)
        return Stop("allocating the recipient list", hr);
    auto* list = static_cast<ADRLIST*>(recipients_.buffer);
    std::memset(list, 0, CbNewADRLIST(1));
    if (const HRESULT hr = MAPIAllocateBuffer(3 * sizeof(SPropValue), &recipientValues_.buffer); hr != kOk)
        return Stop("allocating the recipient list", hr);
    auto* values = static_cast<SPropValue*>(recipientValues_.buffer);
    std::memset(values, 0, 3 * sizeof(SPropValue));
    values[0] = LongValue(PR_RECIPIENT_TYPE, ScoreMailSpec::kRecipientType);
    values[1] = TextValue(PR_ADDRTYPE_W, ScoreMailSpec::kAddressType);
    values[2] = TextValue(PR_EMAIL_ADDRESS_W, ScoreMailSpec::kRecipientAddress);
    list->aEntries[0].rgPropVals = values;
    list->aEntries[0].cValues = 3;
    list->cEntries++;
    if (const HRESULT hr = message_.object->ModifyRecipients(MODRECIP_ADD, list); hr != kOk)
        return Stop("adding the recipient", hr);

    const SPropValue messageProperties[2] = {LongValue(PR_MESSAGE_FLAGS, ScoreMailSpec::kMessageFlags),
                                             TextValue(PR_SUBJECT_W, ScoreMailSpec::kSubject)};
    return Stop("setting the message's flags and subject", message_.object->SetProps(2, messageProperties, nullptr));
}

HRESULT ScoreMailSend::AttachStagedFile(const CString& sourcePath, const CString& attachmentName)
{
    if (!file_.Open(sourcePath, 0))
        return Stop("opening the game's file", E_FAIL, GetLastError());

    ULONG attachmentNumber = 0;
    if (const HRESULT hr = message_.object->CreateAttach(nullptr, 0, &attachmentNumber, &attachment_.object); hr != kOk)
        return Stop("creating the attachment", hr);
    SPropValue attachmentProperties[3] = {
        LongValue(PR_ATTACH_METHOD, ScoreMailSpec::kAttachMethod), {}, TextValue(PR_ATTACH_FILENAME_W, attachmentName)};
    attachmentProperties[1].ulPropTag = PR_ATTACH_DATA_BIN;  // count 0, no bytes yet
    if (const HRESULT hr = attachment_.object->SetProps(3, attachmentProperties, nullptr); hr != kOk)
        return Stop("setting the attachment's properties", hr);
    IUnknown* data = nullptr;
    if (const HRESULT hr =
            attachment_.object->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY, &data);
        hr != kOk)
        return Stop("opening the attachment's data stream", hr);
    stream_.object = static_cast<IStream*>(data);

    // The size property is a signed 32-bit value: a file whose size does not
    // fit it fails the send before anything is copied.
    length_ = file_.GetLength();
    if (length_ > static_cast<ULONGLONG>(std::numeric_limits<LONG>::max()) - ScoreMailSpec::kAttachSizeExtra)
        return Stop("the game's file is too large for an attachment", E_FAIL);
    const HRESULT copied = CopyFileToStream(file_, *stream_.object);
    file_.Close();
    if (copied != kOk)
        return Stop("copying the game's file into the attachment", copied);
    return Stop("committing the attachment's data", stream_.object->Commit(0));
}

HRESULT ScoreMailSend::Submit()
{
    const SPropValue size = LongValue(PR_ATTACH_SIZE, static_cast<LONG>(length_ + ScoreMailSpec::kAttachSizeExtra));
    if (const HRESULT hr = attachment_.object->SetProps(1, &size, nullptr); hr != kOk)
        return Stop("setting the attachment's size", hr);
    return Stop("submitting the message", message_.object->SubmitMessage(0));
}

}  // namespace

void LeaveStoreUpkeepToExit()
{
    messaging::FoldStoreLogsAtExit();
}

HRESULT SubmitScoreMail(const CString& sourcePath, const CString& attachmentName, ScoreMailFailure* failure)
{
    ScoreMailSend send(failure);
    HRESULT hr = send.StartMessaging();
    if (hr == kOk)
        hr = send.OpenCompositionFolder();
    if (hr == kOk)
        hr = send.CreateAddressedMessage();
    if (hr == kOk)
        hr = send.AttachStagedFile(sourcePath, attachmentName);
    if (hr == kOk)
        hr = send.Submit();
    return hr;
}
