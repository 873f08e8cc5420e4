// The API's own rules: COM and MAPI start and stop per thread, buffers,
// GetProps answers for present and absent values, and what a message
// leaves behind when it is released unsubmitted or saved.
#include "store_fixture.h"

#include "platform/messaging/engine/message_draft.h"

#include <cstring>
#include <thread>

namespace messaging::testing {
namespace {

// Drives the COM and MAPI entry points directly and checks their return codes, then reads the
// folders back to see what was really stored. The first three tests use no store; those that start
// COM stop it as often as they started it, because the tests share a thread and MapiStart expects
// to find COM stopped. The others build on OpenStoreTest, which brings up COM, MAPI, a session and
// the store in that order and takes them down in reverse. They reach messages through OpenDrafts
// and release what they opened before the fixture closes the store.
TEST(ComStart, CountsPerThreadAndRefusesAModelChange)
{
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // S_FALSE still counts as a start and needs its own CoUninitialize; the refused call after it
    // does not count. Hence two stops follow below, not three.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
    // The new thread begins without COM although this one has it, and may therefore choose the
    // other threading model.
    std::thread([] {
        EXPECT_FALSE(CoIsInitializedOnThread());
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        CoUninitialize();
    }).join();
    // The first of two stops brings the count from 2 to 1, so COM stays up on this thread.
    CoUninitialize();
    EXPECT_TRUE(CoIsInitializedOnThread());
    CoUninitialize();
    EXPECT_FALSE(CoIsInitializedOnThread());
    // S_OK rather than S_FALSE shows that the count really went back to zero.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
}

TEST(MapiStart, NeedsComAndGatesLogOn)
{
    // Not null on purpose: the check for nullptr below then proves that a failed logon clears the
    // pointer. It must not be dereferenced.
    IMAPISession* session = reinterpret_cast<IMAPISession*>(0x1);
    EXPECT_EQ(MAPIInitialize(nullptr), CO_E_NOTINITIALIZED);
    EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, 0, &session), MAPI_E_NOT_INITIALIZED);
    EXPECT_EQ(session, nullptr);

    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, 0, &session), S_OK);
    // A count of 0 shows that the logon handed out the session's one reference.
    EXPECT_EQ(session->Release(), 0u);
    MAPIUninitialize();
    EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, 0, &session), MAPI_E_NOT_INITIALIZED);
    CoUninitialize();
}

TEST(MapiBuffers, LinkedAllocationsGoWithTheirBuffer)
{
    void* buffer = nullptr;
    ASSERT_EQ(MAPIAllocateBuffer(16, &buffer), S_OK);
    // Writing the full size lets a memory checker notice an allocation that is too small.
    std::memset(buffer, 0xAB, 16);
    void* more = nullptr;
    ASSERT_EQ(MAPIAllocateMore(48, buffer, &more), S_OK);
    std::memset(more, 0xCD, 48);
    void* linkedToLinked = nullptr;
    // More memory can be linked to a buffer from MAPIAllocateBuffer, but not to a block that is
    // itself linked.
    EXPECT_EQ(MAPIAllocateMore(8, more, &linkedToLinked), MAPI_E_INVALID_PARAMETER);
    // Frees the linked block as well, so more must not be freed on its own or used after this.
    EXPECT_EQ(MAPIFreeBuffer(buffer), static_cast<ULONG>(S_OK));
    EXPECT_EQ(MAPIFreeBuffer(nullptr), static_cast<ULONG>(S_OK));
    EXPECT_EQ(MAPIAllocateBuffer(16, nullptr), MAPI_E_INVALID_PARAMETER);
}

// A logged-on session with the default store open, for the object tests.
class OpenStoreTest : public DeviceRootTest {
protected:
    // Each step needs the one before it. When an assertion fails here, the test body is skipped
    // but TearDown still runs, which is why it checks both pointers for null.
    void SetUp() override
    {
        DeviceRootTest::SetUp();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
        ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, 0, &session_), S_OK);
        ASSERT_EQ(session_->OpenMsgStore(0, 0, nullptr, nullptr, 0, &store_), S_OK);
    }

    void TearDown() override
    {
        if (store_)
            store_->Release();
        if (session_)
            session_->Release();
        MAPIUninitialize();
        CoUninitialize();
        DeviceRootTest::TearDown();
    }

    // Asks the store for the folder's entry ID and opens the folder by it. The caller owns the
    // returned reference and has to release it.
    IMAPIFolder* OpenDrafts()
    {
        SizedSPropTagArray<1> tags{1, {PR_CE_IPM_DRAFTS_ENTRYID}};
        ULONG count = 0;
        SPropValue* values = nullptr;
        EXPECT_EQ(store_->GetProps(reinterpret_cast<SPropTagArray*>(&tags), MAPI_UNICODE, &count, &values), S_OK);
        IUnknown* folder = nullptr;
        EXPECT_EQ(
            store_->OpenEntry(values[0].Value.bin.cb, values[0].Value.bin.lpb, nullptr, MAPI_MODIFY, nullptr, &folder),
            S_OK);
        // Freed only now, because the entry ID passed to OpenEntry lies in this memory.
        MAPIFreeBuffer(values);
        // The casts add no reference; the one from OpenEntry passes to the caller.
        return static_cast<IMAPIFolder*>(static_cast<IMAPIProp*>(folder));
    }

    IMAPISession* session_ = nullptr;
    IMsgStore* store_ = nullptr;
};

TEST_F(OpenStoreTest, GetPropsAnswersMissingValuesAsErrorsWithAWarning)
{
    SizedSPropTagArray<2> tags{2, {PR_CE_IPM_DRAFTS_ENTRYID, PR_SUBJECT_W}};
    ULONG count = 0;
    SPropValue* values = nullptr;
    // The warning is a success code: the values are returned, in the order asked for, and have to
    // be freed.
    ASSERT_EQ(store_->GetProps(reinterpret_cast<SPropTagArray*>(&tags), MAPI_UNICODE, &count, &values),
              MAPI_W_ERRORS_RETURNED);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(values[0].ulPropTag, PR_CE_IPM_DRAFTS_ENTRYID);
    EXPECT_EQ(values[0].Value.bin.cb, 24u);
    // A missing value keeps its property ID but has its type replaced by PT_ERROR, and the reason
    // stands in Value.err.
    EXPECT_EQ(values[1].ulPropTag, PROP_TAG(PT_ERROR, PROP_ID(PR_SUBJECT_W)));
    EXPECT_EQ(values[1].Value.err, MAPI_E_NOT_FOUND);
    MAPIFreeBuffer(values);
}

TEST_F(OpenStoreTest, CompositionFolderIsDraftsAndReturnsAsTheFolderItself)
{
    IMAPIFolder* drafts = OpenDrafts();
    ASSERT_NE(drafts, nullptr);
    SizedSPropTagArray<2> tags{2, {PR_DISPLAY_NAME_W, PR_OBJECT_TYPE}};
    ULONG count = 0;
    SPropValue* values = nullptr;
    ASSERT_EQ(drafts->GetProps(reinterpret_cast<SPropTagArray*>(&tags), MAPI_UNICODE, &count, &values), S_OK);
    EXPECT_EQ(std::u16string(values[0].Value.lpszW), u"Drafts");
    EXPECT_EQ(values[1].Value.l, static_cast<LONG>(MAPI_FOLDER));
    MAPIFreeBuffer(values);
    // The reference from OpenDrafts was the last one, so GetProps has left none behind.
    EXPECT_EQ(drafts->Release(), 0u);
}

TEST_F(OpenStoreTest, OpenEntryRejectsUnknownIdentifiers)
{
    IUnknown* out = nullptr;
    // As long as the entry ID checked above, 24 bytes, so it is refused as unknown rather than as
    // malformed; the empty one below gets the other error.
    const BYTE unknown[24] = {};
    EXPECT_EQ(store_->OpenEntry(sizeof unknown, unknown, nullptr, MAPI_MODIFY, nullptr, &out), MAPI_E_NOT_FOUND);
    EXPECT_EQ(store_->OpenEntry(0, nullptr, nullptr, MAPI_MODIFY, nullptr, &out), MAPI_E_INVALID_ENTRYID);
    EXPECT_EQ(out, nullptr);
}

TEST_F(OpenStoreTest, ReleasedBeforeSubmitLeavesNoTrace)
{
    IMAPIFolder* drafts = OpenDrafts();
    IMessage* message = nullptr;
    ASSERT_EQ(drafts->CreateMessage(nullptr, 0, &message), S_OK);
    SPropValue subject{};
    subject.ulPropTag = PR_SUBJECT_W;
    subject.Value.lpszW = const_cast<WCHAR*>(u"never sent");
    ASSERT_EQ(message->SetProps(1, &subject, nullptr), S_OK);
    IAttach* attach = nullptr;
    ASSERT_EQ(message->CreateAttach(nullptr, 0, nullptr, &attach), S_OK);
    IStream* stream = nullptr;
    ASSERT_EQ(attach->OpenProperty(PR_ATTACH_DATA_BIN, &IID_IStream, 0, MAPI_CREATE | MAPI_MODIFY,
                                   reinterpret_cast<IUnknown**>(&stream)),
              S_OK);
    // Three times kWriteBuffer, so the data cannot all wait in one buffer of that size when the
    // message is released.
    std::vector<BYTE> data(3 * kWriteBuffer, 0x5A);
    ASSERT_EQ(stream->Write(data.data(), static_cast<ULONG>(data.size()), nullptr), S_OK);
    ASSERT_EQ(stream->Commit(0), S_OK);
    stream->Release();
    // The attachment outlives the message, as the program leaves it.
    message->Release();
    drafts->Release();

    for (const char* folder : {kDrafts, kOutbox})
        EXPECT_TRUE(MessagesIn(folder).empty()) << folder;
    EXPECT_TRUE(std::filesystem::is_empty(ContentFolder(StorePath()))) << "its content file went with it";
    // The write lock went with the message: a send on another thread, with
    // its own COM start and store connection, goes through.
    std::thread([] { EXPECT_EQ(SendScoreMail(10), S_OK); }).join();
    // The attachment holds its own reference, so the object is still there to answer, with an
    // error, after its message is gone.
    EXPECT_EQ(attach->SetProps(1, &subject, nullptr), MAPI_E_OBJECT_DELETED);
    attach->Release();
}

TEST_F(OpenStoreTest, SaveChangesKeepsTheMessageInItsFolderUnsubmitted)
{
    IMAPIFolder* drafts = OpenDrafts();
    IMessage* message = nullptr;
    ASSERT_EQ(drafts->CreateMessage(nullptr, 0, &message), S_OK);
    SPropValue values[2] = {};
    values[0].ulPropTag = PR_SUBJECT_W;
    // The last character lies outside the basic plane and takes two UTF-16 units, so the
    // comparison below also covers surrogate pairs.
    values[0].Value.lpszW = const_cast<WCHAR*>(u"Entwurf \u00e4\U0001F600");
    values[1].ulPropTag = PROP_TAG(PT_BINARY, 0x6001);
    // An empty binary value has to come back as present and empty; were it dropped, at() below
    // would throw.
    values[1].Value.bin = SBinary{0, nullptr};
    ASSERT_EQ(message->SetProps(2, values, nullptr), S_OK);
    ASSERT_EQ(message->SaveChanges(KEEP_OPEN_READWRITE), S_OK);
    message->Release();
    drafts->Release();

    const auto saved = MessagesIn(kDrafts);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].state, MessageState::Saved);
    EXPECT_EQ(TextOf(saved[0].properties, PR_SUBJECT_W), std::u16string(values[0].Value.lpszW));
    EXPECT_EQ(saved[0].properties.at(PROP_TAG(PT_BINARY, 0x6001)), PropValue(std::vector<BYTE>{}));
    // Saving alone gives the message no message ID.
    EXPECT_FALSE(saved[0].messageId());
    EXPECT_TRUE(MessagesIn(kOutbox).empty());
}

TEST_F(OpenStoreTest, SetPropsReportsValuesItCannotKeep)
{
    IMAPIFolder* drafts = OpenDrafts();
    IMessage* message = nullptr;
    ASSERT_EQ(drafts->CreateMessage(nullptr, 0, &message), S_OK);
    SPropValue values[2] = {};
    values[0].ulPropTag = PROP_TAG(0x0048, 0x6002);  // a CLSID value: not kept
    values[1].ulPropTag = PR_MESSAGE_FLAGS;
    values[1].Value.l = 0x28;
    SPropProblemArray* problems = nullptr;
    // S_OK although one value is refused: the refusal is reported through the problem array, and
    // the other value is still set.
    ASSERT_EQ(message->SetProps(2, values, &problems), S_OK);
    ASSERT_NE(problems, nullptr);
    ASSERT_EQ(problems->cProblem, 1u);
    // The index is the place in the array passed to SetProps, here the first value.
    EXPECT_EQ(problems->aProblem[0].ulIndex, 0u);
    EXPECT_EQ(problems->aProblem[0].scode, MAPI_E_INVALID_TYPE);
    MAPIFreeBuffer(problems);

    ULONG count = 0;
    SPropValue* read = nullptr;
    // A null tag array asks for all properties. A count of 1 shows that the refused value left
    // nothing behind.
    ASSERT_EQ(message->GetProps(nullptr, MAPI_UNICODE, &count, &read), S_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(read[0].ulPropTag, PR_MESSAGE_FLAGS);
    EXPECT_EQ(read[0].Value.l, 0x28);
    MAPIFreeBuffer(read);
    message->Release();
    drafts->Release();
}

}  // namespace
}  // namespace messaging::testing
