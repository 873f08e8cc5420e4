// The send spool in-process: it fills as it is read, a second reading gives
// the same bytes, what it hands out is the mail as rendered whole, and a
// mail whose attachment the store refuses part-way never reaches its end.
#include "platform/messaging/outbox/outbox_delivery.h"
#include "platform/messaging/tests/store_fixture.h"
#include "tools/outbox/delivery/spool.h"
#include "tools/outbox/render/owned.h"
#include "tools/outbox/render/render_message.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace messaging::testing {
namespace {

class SpoolTest : public DeviceRootTest {
protected:
    static void SetUpTestSuite() { g_mime_init(); }

    void SetUp() override
    {
        DeviceRootTest::SetUp();
        ASSERT_EQ(SendScoreMail(kSize), S_OK);
        OpenReader();
    }

    // A reader sees the store as it was when it opened.
    void OpenReader()
    {
        reader_.reset();
        auto reader = StoreReader::OpenDefault();
        ASSERT_TRUE(reader);
        reader_.emplace(std::move(*reader));
        auto messages = reader_->Messages(kOutbox);
        ASSERT_TRUE(messages);
        ASSERT_EQ(messages->size(), 1u);
        message_ = messages->front();
    }

    OutboxResult<Spool> Open()
    {
        return Spool::Open(root(), *reader_, [this](GMimeStream* stream, const BodyLeftOut& leftOut) {
            return RenderMessage(*reader_, message_, RenderOptions{std::nullopt, true, leftOut}, stream);
        });
    }

    std::string Whole()
    {
        GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new());
        EXPECT_TRUE(RenderMessage(*reader_, message_, RenderOptions{std::nullopt, true}, stream.get()));
        GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
        return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
    }

    // Reads as a transport does, in `piece`-byte reads, until the end or a failure.
    static std::string ReadAll(const SpoolFile& file, std::size_t piece, bool& failed)
    {
        std::string text;
        std::vector<char> buffer(piece);
        failed = false;
        for (;;) {
            const ssize_t got = file.read(text.size(), buffer.data(), buffer.size());
            if (got <= 0) {
                failed = got < 0;
                return text;
            }
            text.append(buffer.data(), static_cast<std::size_t>(got));
        }
    }

    static constexpr std::uint64_t kSize = 3ull << 20;
    std::optional<StoreReader> reader_;
    StoredMessage message_;
};

TEST_F(SpoolTest, FillsAsItIsReadAndReadsTheSameBytesAgain)
{
    auto spool = Open();
    ASSERT_TRUE(spool) << spool.error().message;
    const SpoolFile& file = spool->file();
    const std::string whole = Whole();
    EXPECT_EQ(file.size, whole.size());

    char first[4096];
    ASSERT_GT(file.read(0, first, sizeof first), 0);
    struct stat status {};
    ASSERT_EQ(fstat(file.fd, &status), 0);
    EXPECT_LT(static_cast<std::uint64_t>(status.st_size), file.size / 2)
        << "the first bytes wait for no more than they need";

    bool failed = false;
    EXPECT_TRUE(ReadAll(file, 65536, failed) == whole);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(ReadAll(file, 1000, failed) == whole) << "a second attempt reads the same bytes back";
    ASSERT_EQ(fstat(file.fd, &status), 0);
    EXPECT_EQ(static_cast<std::uint64_t>(status.st_size), file.size);
    EXPECT_FALSE(spool->failure());
}

TEST_F(SpoolTest, RefusedAttachmentNeverReachesTheMailsEnd)
{
    // A mail of an older store, with no record of what it was composed
    // with, whose data is not what its digest says: refused only at the end.
    RunSql(StorePath(),
           "UPDATE attachment_content SET sha256 = zeroblob(32); "
           "UPDATE messages SET attachment_digests = NULL");
    OpenReader();
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "completed at once" : "read as a transport reads");
        auto spool = Open();
        ASSERT_TRUE(spool) << spool.error().message;
        bool failed = false;
        if (whole)
            EXPECT_FALSE(spool->file().complete());
        else
            EXPECT_LT(ReadAll(spool->file(), 65536, failed).size(), spool->file().size);
        EXPECT_EQ(failed, !whole);
        ASSERT_TRUE(spool->failure());
        EXPECT_NE(spool->failure()->message.find("digest"), std::string::npos) << spool->failure()->message;
        char byte;
        EXPECT_EQ(spool->file().read(spool->file().size - 1, &byte, 1), -1);
    }
}

}  // namespace
}  // namespace messaging::testing
