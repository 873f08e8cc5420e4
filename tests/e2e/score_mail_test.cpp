// One press with the best run present: the "Success." box, then exactly one
// mail in the Outbox, addressed, flagged and carrying the file's bytes, in
// the store and in the .eml the Outbox exports to.
#include <gtest/gtest.h>

#include "tests/e2e/harness/eml_export.h"
#include "tests/e2e/harness/sendwick.h"
#include "tests/e2e/harness/store_query.h"

namespace e2e {
namespace {

class ScoreMail : public testing::TestWithParam<std::size_t> {};

TEST_P(ScoreMail, OnePressLeavesOneWholeMailInTheOutbox)
{
    Device device;
    const Bytes best = PatternBytes(GetParam(), 6);
    WriteFile(device.bestRunPath(), best);
    XDisplay display;
    Sendwick program(device, display);

    const Outcome outcome = program.SendAndFinish();

    ASSERT_EQ(outcome.boxes.size(), 1u);
    EXPECT_EQ(outcome.boxes[0].title, "Success.");
    EXPECT_TRUE(outcome.boxes[0].ownedByDialog);
    EXPECT_TRUE(outcome.exitStatus.has_value()) << "the program did not end";

    const StoreQuery store(device.storePath());
    EXPECT_EQ(store.MessageCount(), 1);
    const auto outbox = store.MailIn("Outbox");
    ASSERT_EQ(outbox.size(), 1u);
    const StoredMail& mail = outbox[0];
    EXPECT_EQ(mail.subject, "Korvane Zarq score data");
    EXPECT_EQ(mail.flags, 0x28);
    ASSERT_EQ(mail.recipients.size(), 1u);
    EXPECT_EQ(mail.recipients[0].type, 1);
    EXPECT_EQ(mail.recipients[0].addressType, "SMTP");
    EXPECT_EQ(mail.recipients[0].address, SENDWICK_MAILBOX);
    ASSERT_EQ(mail.attachments.size(), 1u);
    const StoredAttachment& attachment = mail.attachments[0];
    EXPECT_EQ(attachment.fileName, "Korvane_Zarq_gamepos_best.bin");
    EXPECT_EQ(attachment.method, 1);
    EXPECT_EQ(attachment.size, static_cast<std::int64_t>(best.size()) + 16);
    EXPECT_TRUE(attachment.data == best) << "the attachment holds " << attachment.data.size()
                                         << " bytes that differ from the file's " << best.size();
    EXPECT_EQ(ReadFile(device.previousCopyPath()), best);

    const auto exported = ExportOutbox(device.root(), device.scratch() / "exported mail");
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0].to, SENDWICK_MAILBOX);
    EXPECT_EQ(exported[0].subject, "Korvane Zarq score data");
    ASSERT_EQ(exported[0].attachments.size(), 1u);
    EXPECT_EQ(exported[0].attachments[0].first, "Korvane_Zarq_gamepos_best.bin");
    EXPECT_TRUE(exported[0].attachments[0].second == best) << "the exported attachment differs from the file";
}

// Empty, one chunk and a part, and exactly two chunks of the copy buffer.
INSTANTIATE_TEST_SUITE_P(FileSizes, ScoreMail, testing::Values(0, 5000, 8192),
                         [](const auto& test) { return "Bytes" + std::to_string(test.param); });

}  // namespace
}  // namespace e2e
