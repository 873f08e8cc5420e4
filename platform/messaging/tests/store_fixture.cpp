// The shared test fixture and the send sequence.
#include "store_fixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace messaging::testing {

BYTE PatternByte(std::uint64_t offset)
{
    return static_cast<BYTE>((offset * 2654435761u) >> 13);
}

SendResult SendScoreMail(std::uint64_t length, const char16_t* subject, const char16_t* fileName)
{
    SendResult result{SendOutcome::StoppedEarly, S_OK, S_OK};
    const auto stop = [&](HRESULT hr) {
        result.failure = hr;
        return hr == S_OK;
    };

    if (!stop(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return result;
    IMAPISession* session = nullptr;
    IMsgStore* store = nullptr;
    IMAPIFolder* folder = nullptr;
    IMessage* message = nullptr;
    IAttach* attach = nullptr;
    SPropValue* drafts = nullptr;
    ADRLIST* recipients = nullptr;
    ULONG count = 0;
    SizedSPropTagArray<1> tags{1, {PR_CE_IPM_DRAFTS_ENTRYID}};

    if (stop(MAPIInitialize(nullptr))) {
        if (stop(MAPILogonEx(0, nullptr, nullptr, 0, &session)) &&
            stop(session->OpenMsgStore(0, 0, nullptr, nullptr, 0, &store)) &&
            stop(store->GetProps(reinterpret_cast<SPropTagArray*>(&tags), MAPI_UNICODE, &count, &drafts)) &&
            stop(drafts[0].ulPropTag == PR_CE_IPM_DRAFTS_ENTRYID ? S_OK : MAPI_E_NOT_FOUND) &&
            stop(store->OpenEntry(drafts[0].Value.bin.cb, drafts[0].Value.bin.lpb, nullptr, MAPI_MODIFY, nullptr,
                                  reinterpret_cast<IUnknown**>(&folder))) &&
            stop(folder->CreateMessage(nullptr, 0, &message)) &&
            stop(MAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<void**>(&recipients)))) {
            std::memset(recipients, 0, CbNewADRLIST(1));
            if (stop(MAPIAllocateBuffer(3 * sizeof(SPropValue), reinterpret_cast<void**>(&recipients->aEntries[0].rgPropVals)))) {
                SPropValue* values = recipients->aEntries[0].rgPropVals;
                std::memset(values, 0, 3 * sizeof(SPropValue));
                values[0].ulPropTag = PR_RECIPIENT_TYPE;
                values[0].Value.l = MAPI_TO;
                values[1].ulPropTag = PR_ADDRTYPE_W;
                values[1].Value.lpszW = const_cast<WCHAR*>(u"SMTP");
                values[2].ulPropTag = PR_EMAIL_ADDRESS_W;
                values[2].Value.lpszW = const_cast<WCHAR*>(kMailbox);
                recipients->aEntries[0].cValues = 3;
                recipients->cEntries = 1;

                SPropValue messageProps[2] = {};
                messageProps[0].ulPropTag = PR_MESSAGE_FLAGS;
                messageProps[0].Value.l = MSGFLAG_UNSENT | MSGFLAG_FROMME;
                messageProps[1].ulPropTag = PR_SUBJECT_W;
                messageProps[1].Value.lpszW = const_cast<WCHAR*>(subject);

                SPropValue attachProps[3] = {};
                attachProps[0].ulPropTag = PR_ATTACH_METHOD;
                attachProps[0].Value.l = ATTACH_BY_VALUE;
                attachProps[1].ulPropTag = PR_ATTACH_DATA_BIN;
                attachProps[2].ulPropTag = PR_ATTACH_FILENAME_W;
                attachProps[2].Value.lpszW = const_cast<WCHAR*>(fileName);

                IStream* stream = nullptr;
                ULONG attachNum = 0;
                if (stop(message->ModifyRecipients(MODRECIP_ADD, recipients)) &&
                    stop(message->SetProps(2, messageProps, nullptr)) &&
                    stop(message->CreateAttach(nullptr, 0, &attachNum, &attach)) &&
                    stop(attach->SetProps(3, attachProps, nullptr)) &&
                    stop(attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY,
                                              reinterpret_cast<IUnknown**>(&stream)))) {
                    BYTE buffer[4096];
                    std::uint64_t offset = 0;
                    result.outcome = SendOutcome::Submitted;
                    for (;;) {
                        const auto read = static_cast<ULONG>(std::min<std::uint64_t>(sizeof buffer, length - offset));
                        for (ULONG i = 0; i < read; ++i)
                            buffer[i] = PatternByte(offset + i);
                        offset += read;
                        if (read > 0) {
                            ULONG written = 0;
                            const HRESULT hr = stream->Write(buffer, read, &written);
                            if (FAILED(hr)) {
                                result.outcome = SendOutcome::WriteFailed;
                                result.failure = hr;
                                break;
                            }
                        }
                        if (read < sizeof buffer)
                            break;
                    }
                    stream->Commit(0);
                    stream->Release();
                    attachProps[0].ulPropTag = PR_ATTACH_SIZE;
                    attachProps[0].Value.l = static_cast<LONG>(length + 16);
                    attach->SetProps(1, attachProps, nullptr);
                    result.submit = message->SubmitMessage(0);
                }
                MAPIFreeBuffer(values);
            }
            MAPIFreeBuffer(recipients);
        }
        if (attach)
            attach->Release();
        if (message)
            message->Release();
        if (folder)
            folder->Release();
        MAPIFreeBuffer(drafts);
        if (store)
            store->Release();
        if (session)
            session->Release();
        MAPIUninitialize();
    }
    CoUninitialize();
    return result;
}

std::vector<BYTE> ReadAll(StoreReader& reader, const StoredAttachment& attachment)
{
    std::vector<BYTE> bytes;
    AttachmentData data = reader.OpenData(attachment);
    BYTE buffer[3000];
    for (;;) {
        auto got = data.Read(buffer, sizeof buffer);
        EXPECT_TRUE(got.ok()) << (got.ok() ? "" : got.error().message);
        if (!got.ok() || *got == 0)
            return bytes;
        bytes.insert(bytes.end(), buffer, buffer + *got);
    }
}

std::vector<StoredMessage> MessagesIn(const std::string& folder)
{
    auto reader = StoreReader::OpenDefault();
    EXPECT_TRUE(reader.ok()) << (reader.ok() ? "" : reader.error().message);
    if (!reader)
        return {};
    auto messages = reader->Messages(folder);
    EXPECT_TRUE(messages.ok()) << (messages.ok() ? "" : messages.error().message);
    return messages.ok() ? *messages : std::vector<StoredMessage>{};
}

std::vector<BYTE> FileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace messaging::testing
