// The renderer in-process: the mail handed to a peer is the exported mail
// with every line ended by CRLF instead of LF, byte for byte, at the sizes
// where base64 lines and the encoder's blocks end. The exported form
// itself is held to Python's encoder by outbox_tool_test.
#include "platform/messaging/tests/store_fixture.h"
#include "tools/outbox/render/owned.h"
#include "tools/outbox/render/render_message.h"

#include <gtest/gtest.h>

namespace messaging::testing {
namespace {

std::string Render(StoreReader& reader, const StoredMessage& message, bool crlf)
{
    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new());
    const OutboxStatus rendered = RenderMessage(reader, message, RenderOptions{std::nullopt, crlf}, stream.get());
    EXPECT_TRUE(rendered) << (rendered ? "" : rendered.error().message);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

std::string WithCrlf(const std::string& text)
{
    std::string result;
    for (const char c : text) {
        if (c == '\n')
            result += '\r';
        result += c;
    }
    return result;
}

class RenderTest : public DeviceRootTest {
protected:
    static void SetUpTestSuite() { g_mime_init(); }
};

TEST_F(RenderTest, SentMailIsTheExportedMailWithCrlfLineEnds)
{
    const std::uint64_t sizes[] = {0, 1, 2, 56, 57, 58, 57 * 4599 - 1, 57 * 4599, 57 * 4599 + 1, (1ull << 20) + 2};
    for (const std::uint64_t size : sizes) {
        SCOPED_TRACE(size);
        std::filesystem::remove_all(root() / "Messaging");
        ASSERT_EQ(SendScoreMail(size), S_OK);
        auto reader = StoreReader::OpenDefault();
        ASSERT_TRUE(reader);
        auto messages = reader->Messages(kOutbox);
        ASSERT_TRUE(messages);
        ASSERT_EQ(messages->size(), 1u);

        const std::string exported = Render(*reader, messages->front(), false);
        const std::string sent = Render(*reader, messages->front(), true);
        ASSERT_EQ(exported.find('\r'), std::string::npos);
        ASSERT_GT(exported.size(), size * 4 / 3);
        EXPECT_TRUE(sent == WithCrlf(exported)) << sent.size() << " bytes against " << exported.size() << " with LF";
    }
}

}  // namespace
}  // namespace messaging::testing
