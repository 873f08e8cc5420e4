// The send sequence against a real store: what lands in the Outbox, tag by
// tag and byte for byte, and what does not land when the message is given
// up before it is submitted.
#include "store_fixture.h"

#include "platform/messaging/engine/message_draft.h"

#include <set>

namespace messaging::testing {
namespace {

// Sends mails through SendScoreMail and reads them back from the store, by MessagesIn for whole
// folders and by StoreReader where attachment data is streamed. The checks cover the stored
// properties, the attachment bytes on either side of each buffer and storage limit, and the id and
// time that submission gives a mail. Attachment contents are compared with PatternByte, which
// yields the expected byte for an offset, so no copy of the data sent is kept.
class SendPathTest : public DeviceRootTest {};

TEST_F(SendPathTest, OneSendLeavesOneWholeMailInTheOutbox)
{
    const HRESULT sent = SendScoreMail(5000);
    ASSERT_EQ(sent, S_OK) << std::hex << sent;

    const auto outbox = MessagesIn(kOutbox);
    ASSERT_EQ(outbox.size(), 1u);
    const StoredMessage& mail = outbox[0];
    EXPECT_EQ(mail.state, MessageState::Submitted);
    EXPECT_EQ(IntegerOf(mail.properties, PR_MESSAGE_FLAGS), 0x28);
    EXPECT_EQ(TextOf(mail.properties, PR_SUBJECT_W), kSubject);

    ASSERT_EQ(mail.recipients.size(), 1u);
    // Compared as a whole map, so a property too many fails just as a missing or wrong one does.
    const Properties expectedRecipient = {
        {PR_RECIPIENT_TYPE, std::int64_t{MAPI_TO}},
        {PR_ADDRTYPE_W, std::u16string(u"SMTP")},
        {PR_EMAIL_ADDRESS_W, std::u16string(kMailbox)},
    };
    EXPECT_EQ(mail.recipients[0], expectedRecipient);

    ASSERT_EQ(mail.attachments.size(), 1u);
    const StoredAttachment& attachment = mail.attachments[0];
    // The size property counts 16 bytes more than the data: 5000 bytes give 5016, while dataLength
    // below stays at 5000.
    const Properties expectedAttachment = {
        {PR_ATTACH_METHOD, std::int64_t{ATTACH_BY_VALUE}},
        {PR_ATTACH_FILENAME_W, std::u16string(kFileName)},
        {PR_ATTACH_SIZE, std::int64_t{5016}},
    };
    EXPECT_EQ(attachment.properties, expectedAttachment);
    EXPECT_EQ(attachment.dataLength, 5000u);

    // Every message property is one the program set, or one submission adds.
    std::set<ULONG> tags;
    for (const auto& entry : mail.properties)
        tags.insert(entry.first);
    EXPECT_EQ(tags, (std::set<ULONG>{PR_MESSAGE_FLAGS, PR_SUBJECT_W, PR_INTERNET_MESSAGE_ID_W, PR_CLIENT_SUBMIT_TIME}));

    // The mail must be in the Outbox alone, with no draft of it left behind.
    EXPECT_TRUE(MessagesIn(kDrafts).empty());
}

TEST_F(SendPathTest, AttachmentBytesRoundTripAtChunkEdges)
{
    // Empty, one partial copy buffer, exact copy buffers, both sides of the
    // move from inline data to a content file, and around its write buffer.
    const std::uint64_t sizes[] = {0, 5000, 8192, kInlineLimit, kInlineLimit + 1, kWriteBuffer, 3 * kWriteBuffer + 904};
    for (std::uint64_t size : sizes) {
        SCOPED_TRACE(size);
        ASSERT_EQ(SendScoreMail(size), S_OK);
    }
    auto reader = StoreReader::OpenDefault();
    ASSERT_TRUE(reader.ok());
    auto outbox = reader->Messages(kOutbox);
    ASSERT_TRUE(outbox.ok());
    // Checked before the loop because sizes and mails are paired by index, which also relies on
    // Messages listing them in the order they were sent.
    ASSERT_EQ(outbox->size(), std::size(sizes));
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(sizes[i]);
        const StoredAttachment& attachment = (*outbox)[i].attachments.at(0);
        EXPECT_EQ(attachment.dataLength, sizes[i]);
        EXPECT_EQ(IntegerOf(attachment.properties, PR_ATTACH_SIZE), static_cast<std::int64_t>(sizes[i] + 16));
        const std::vector<BYTE> bytes = ReadAll(*reader, attachment);
        ASSERT_EQ(bytes.size(), sizes[i]);
        // Mismatches are counted and checked once, so damaged data gives one failure and not one
        // for each byte.
        std::uint64_t mismatches = 0;
        for (std::uint64_t at = 0; at < bytes.size(); ++at)
            mismatches += bytes[at] != PatternByte(at);
        EXPECT_EQ(mismatches, 0u);
    }
}

TEST_F(SendPathTest, LargeAttachmentRoundTrips)
{
    // 64 MiB, or 67,108,864 bytes, read through a buffer of 65,536, so at least 1024 reads are
    // needed before the one that returns 0.
    constexpr std::uint64_t size = 64ull << 20;
    ASSERT_EQ(SendScoreMail(size), S_OK);
    auto reader = StoreReader::OpenDefault();
    ASSERT_TRUE(reader.ok());
    auto outbox = reader->Messages(kOutbox);
    ASSERT_TRUE(outbox.ok());
    ASSERT_EQ(outbox->size(), 1u);
    AttachmentData data = reader->OpenData((*outbox)[0].attachments.at(0));
    std::vector<BYTE> buffer(1 << 16);
    std::uint64_t offset = 0, mismatches = 0;
    for (;;) {
        auto got = data.Read(buffer.data(), buffer.size());
        ASSERT_TRUE(got.ok());
        if (*got == 0)
            break;
        // Only the first *got bytes are this read's; the rest of the buffer may be left from an
        // earlier one. Adding offset keeps the pattern in step across reads, even short ones.
        for (std::size_t i = 0; i < *got; ++i)
            mismatches += buffer[i] != PatternByte(offset + i);
        offset += *got;
    }
    // Data cut short would show no mismatches, so the total length is checked as well.
    EXPECT_EQ(offset, size);
    EXPECT_EQ(mismatches, 0u);
}

TEST_F(SendPathTest, EachSubmissionGetsItsOwnMessageIdAndSubmitTime)
{
    // Two sends of the same size, so the ids cannot differ merely because the attachments do.
    ASSERT_EQ(SendScoreMail(10), S_OK);
    ASSERT_EQ(SendScoreMail(10), S_OK);
    const auto outbox = MessagesIn(kOutbox);
    ASSERT_EQ(outbox.size(), 2u);
    for (const auto& mail : outbox) {
        ASSERT_TRUE(mail.messageId());
        const std::u16string id = *mail.messageId();
        EXPECT_EQ(id.front(), u'<');
        EXPECT_EQ(id.back(), u'>');
        EXPECT_NE(id.find(u'@'), std::u16string::npos);
        ASSERT_TRUE(mail.submitTime());
        EXPECT_GT(*mail.submitTime(), 0);
    }
    // Only the ids must differ; the submit times need only be present and above zero, as two quick
    // sends may share one.
    EXPECT_NE(outbox[0].messageId(), outbox[1].messageId());
}

}  // namespace
}  // namespace messaging::testing
