// The store under pressure: a disk that fills part-way through a send, two
// processes sending at once, sends killed part-way, readers stopped
// mid-read, and memory that must not grow with the file.
#include "store_fixture.h"

#include "platform/messaging/engine/content_file.h"
#include "platform/messaging/engine/message_draft.h"
#include "platform/testing/small_disk.h"

#include <functional>
#include <optional>
#include <set>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace messaging::testing {
namespace {

// Runs body in a child process and answers its exit status; the child's
// failures show as a non-zero status, not in this process.
int InChild(const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

std::string IntegrityOf(const std::filesystem::path& store)
{
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            db, "PRAGMA integrity_check",
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) = values[0] ? values[0] : "";
                return 0;
            },
            &result, nullptr);
    }
    sqlite3_close(db);
    return result;
}

class FullDiskTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        DeviceRootTest::SetUp();
        // A real file system that runs out of room.
        disk_.emplace(StorePath().parent_path(), "2m");
        if (!disk_->mounted())
            GTEST_SKIP() << "needs root to mount a small file system";
    }

    void TearDown() override
    {
        disk_.reset();
        DeviceRootTest::TearDown();
    }

private:
    std::optional<SmallDisk> disk_;
};

TEST_F(FullDiskTest, SendThatFillsTheDiskLeavesNoMessageAndASoundStore)
{
    ASSERT_EQ(SendScoreMail(100), S_OK);

    EXPECT_EQ(SendScoreMail(8ull << 20), STG_E_MEDIUMFULL);
    EXPECT_EQ(MessagesIn(kOutbox).size(), 1u);
    EXPECT_EQ(IntegrityOf(StorePath()), "ok");
    // The failed send gave its room back.
    ASSERT_EQ(SendScoreMail(100), S_OK);

    // Around the room that is left the disk may run out in a chunk write,
    // in the final flush or in the commit; whichever, the mail is whole or
    // absent.
    const auto room = static_cast<std::int64_t>(std::filesystem::space(StorePath().parent_path()).available);
    for (std::int64_t slack : {65536, 0, -16384, -65536, -262144}) {
        const auto size = static_cast<std::uint64_t>(room + slack);
        SCOPED_TRACE(size);
        const std::size_t before = MessagesIn(kOutbox).size();
        const HRESULT sent = SendScoreMail(size);
        const auto after = MessagesIn(kOutbox);
        if (sent == S_OK) {
            ASSERT_EQ(after.size(), before + 1);
            EXPECT_EQ(after.back().attachments.at(0).dataLength, size);
        } else {
            EXPECT_LT(sent, 0);
            EXPECT_EQ(after.size(), before);
        }
        EXPECT_EQ(IntegrityOf(StorePath()), "ok");
    }
}

class StoreLoadTest : public DeviceRootTest {};

TEST_F(StoreLoadTest, TwoProcessesSendingAtOnceBothLeaveWholeMails)
{
    // Created first so both children open the same existing file.
    ASSERT_EQ(SendScoreMail(1), S_OK);
    constexpr std::uint64_t size = 3 * kWriteBuffer + 17;
    pid_t children[2];
    for (pid_t& child : children) {
        child = fork();
        if (child == 0)
            _exit(SendScoreMail(size) == S_OK ? 0 : 1);
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto reader = StoreReader::OpenDefault();
    ASSERT_TRUE(reader.ok());
    auto outbox = reader->Messages(kOutbox);
    ASSERT_TRUE(outbox.ok());
    ASSERT_EQ(outbox->size(), 3u);
    for (std::size_t i = 1; i < 3; ++i) {
        const auto bytes = ReadAll(*reader, (*outbox)[i].attachments.at(0));
        ASSERT_EQ(bytes.size(), size);
        EXPECT_EQ(bytes[size - 1], PatternByte(size - 1));
    }
}

TEST_F(StoreLoadTest, SendKilledAtAnyPointLeavesAStoreReadAtOnceWithNoPartialMail)
{
    ASSERT_EQ(SendScoreMail(100), S_OK);
    constexpr std::uint64_t size = 32ull << 20;
    const auto startSend = [] {
        const pid_t child = fork();
        if (child == 0)
            _exit(SendScoreMail(size) == S_OK ? 0 : 1);
        return child;
    };
    const auto clock = std::chrono::steady_clock::now;
    const auto started = clock();
    int status = 0;
    waitpid(startSend(), &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto span = clock() - started;

    // Kills spread from the start to a little past a clean send's end.
    for (int tenth = 1; tenth <= 12; ++tenth) {
        SCOPED_TRACE(tenth);
        const std::size_t before = MessagesIn(kOutbox).size();
        const pid_t child = startSend();
        std::this_thread::sleep_for(span * tenth / 10);
        kill(child, SIGKILL);
        waitpid(child, &status, 0);

        // Read-only, before any writer has touched the store again.
        auto reader = StoreReader::OpenDefault();
        ASSERT_TRUE(reader.ok()) << reader.error().message;
        auto outbox = reader->Messages(kOutbox);
        ASSERT_TRUE(outbox.ok()) << outbox.error().message;
        ASSERT_TRUE(outbox->size() == before || outbox->size() == before + 1);
        if (outbox->size() == before + 1) {
            const auto bytes = ReadAll(*reader, outbox->back().attachments.at(0));
            ASSERT_EQ(bytes.size(), size);
            EXPECT_EQ(bytes[size - 1], PatternByte(size - 1));
        }
        EXPECT_EQ(IntegrityOf(StorePath()), "ok");
    }

    // The next writer's open clears what the killed ones left unnamed.
    ASSERT_EQ(SendScoreMail(100), S_OK);
    auto reader = StoreReader::OpenDefault();
    ASSERT_TRUE(reader.ok());
    auto outbox = reader->Messages(kOutbox);
    ASSERT_TRUE(outbox.ok());
    std::set<std::string> named;
    for (const auto& message : *outbox)
        if (!message.attachments.at(0).contentFile.empty())
            named.insert(message.attachments.at(0).contentFile);
    std::set<std::string> present;
    std::size_t spares = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ContentFolder(StorePath()))) {
        const std::string name = entry.path().filename().string();
        // Beside them, at most the one-byte spare a writer leaves the next.
        if (!named.count(name) && entry.file_size() == 1)
            ++spares;
        else
            present.insert(name);
    }
    EXPECT_LE(spares, 1u);
    EXPECT_EQ(present, named);
}

TEST_F(StoreLoadTest, ReaderStoppedMidReadNeverHoldsUpASend)
{
    // One mail whose data is inline (read through the store) and one whose
    // data is a content file.
    ASSERT_EQ(SendScoreMail(40000), S_OK);
    ASSERT_EQ(SendScoreMail(kInlineLimit * 4), S_OK);
    for (std::size_t which : {0u, 1u}) {
        SCOPED_TRACE(which);
        const pid_t child = fork();
        if (child == 0) {
            auto reader = StoreReader::OpenDefault();
            if (!reader)
                _exit(1);
            auto outbox = reader->Messages(kOutbox);
            if (!outbox)
                _exit(1);
            // Blocks of the buffer's size, so the store is left mid-read.
            BYTE buffer[1000];
            AttachmentData data = reader->OpenData((*outbox)[which].attachments.at(0), sizeof buffer);
            if (!data.Read(buffer, sizeof buffer))
                _exit(1);
            // Stopped mid-read, as a terminal's Ctrl-Z stops an export.
            raise(SIGSTOP);
            _exit(data.Read(buffer, sizeof buffer).ok() ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
        ASSERT_TRUE(WIFSTOPPED(status));

        const std::size_t before = MessagesIn(kOutbox).size();
        EXPECT_EQ(SendScoreMail(5000), S_OK);
        EXPECT_EQ(SendScoreMail(kInlineLimit * 2), S_OK);
        EXPECT_EQ(MessagesIn(kOutbox).size(), before + 2);

        kill(child, SIGCONT);
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader goes on where it stopped";
    }
}

TEST_F(StoreLoadTest, MemoryStaysFlatAsTheAttachmentGrows)
{
    // Peak resident size of a child that sends one file, in KiB.
    const auto peakFor = [](std::uint64_t size) {
        int pipeFds[2];
        EXPECT_EQ(pipe(pipeFds), 0);
        const int status = InChild([&] {
            if (SendScoreMail(size) != S_OK)
                return 1;
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            const long peak = usage.ru_maxrss;
            return write(pipeFds[1], &peak, sizeof peak) == sizeof peak ? 0 : 1;
        });
        long peak = -1;
        EXPECT_EQ(status, 0);
        EXPECT_EQ(read(pipeFds[0], &peak, sizeof peak), static_cast<ssize_t>(sizeof peak));
        close(pipeFds[0]);
        close(pipeFds[1]);
        return peak;
    };
    const long small = peakFor(4ull << 20);
    const long large = peakFor(256ull << 20);
    EXPECT_LT(large - small, 8 * 1024) << "small " << small << " KiB, large " << large << " KiB";
}

}  // namespace
}  // namespace messaging::testing
