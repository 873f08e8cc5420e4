// The shared test fixture, and sends through the program's own code.
#include "store_fixture.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>

#include "dispatch/score_mail.h"
#include "platform/device_root.h"

namespace messaging::testing {

// Makes the tests' attachment data, sends it and reads the results back. SendScoreMail fills a
// staged file from PatternByte and submits it, so a test can recompute any byte it later reads
// without keeping a copy. ReadAll, ReadToEnd and MessagesIn go through StoreReader, while
// SqlAnswer and RunSql open the database with SQLite directly.
BYTE PatternByte(std::uint64_t offset)
{
    // The product is 64-bit and the cast keeps its bits 13 to 20, so offset 1 gives 187. The
    // pattern repeats every 2 MiB, so data misplaced by exactly that much would still match.
    return static_cast<BYTE>((offset * 2654435761u) >> 13);
}

HRESULT SendScoreMail(std::uint64_t length, const char16_t* fileName)
{
    // A name of its own per send: tests send from several processes and
    // threads at once.
    static std::atomic<int> sends{0};
    // Forked children inherit the same counter value, so only the process id keeps their names
    // apart; the atomic counter does so for threads.
    const std::string name = "staged-" + std::to_string(getpid()) + "-" + std::to_string(sends++) + ".bin";
    const std::filesystem::path staged = device::DeviceRoot() / "My Documents" / name;
    std::filesystem::create_directories(staged.parent_path());
    {
        std::ofstream out(staged, std::ios::binary | std::ios::trunc);
        std::vector<char> chunk(1 << 16);
        for (std::uint64_t offset = 0; offset < length; offset += chunk.size()) {
            // The last chunk may be short: 70000 bytes go out as 65536 and then 4464. Length 0
            // skips the loop and stages an empty file.
            const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), length - offset));
            for (std::size_t i = 0; i < count; ++i)
                chunk[i] = static_cast<char>(PatternByte(offset + i));
            out.write(chunk.data(), static_cast<std::streamsize>(count));
        }
        // An earlier failed write leaves the stream failed, so this one check covers the whole
        // loop as well as bytes still buffered.
        if (!out.flush()) {
            ADD_FAILURE() << "cannot stage " << staged;
            return E_FAIL;
        }
    }
    // Widening char by char is enough because the name is plain ASCII.
    const std::u16string devicePath = u"\\My Documents\\" + std::u16string(name.begin(), name.end());
    const HRESULT status = SubmitScoreMail(devicePath.c_str(), fileName);
    std::filesystem::remove(staged);
    return status;
}

std::vector<BYTE> ReadAll(StoreReader& reader, const StoredAttachment& attachment)
{
    std::vector<BYTE> bytes;
    AttachmentData data = reader.OpenData(attachment);
    BYTE buffer[3000];
    for (;;) {
        auto got = data.Read(buffer, sizeof buffer);
        // The expectation doesn't stop the function, so a failed read returns the bytes gathered
        // so far.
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
    // A failed read also gives an empty list; the recorded failure tells it from an empty folder.
    return messages.ok() ? *messages : std::vector<StoredMessage>{};
}

std::vector<BYTE> FileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string SqlAnswer(const std::filesystem::path& store, const char* sql)
{
    sqlite3* db = nullptr;
    std::string answer = "cannot open";
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // From here an empty answer means no row or a NULL, not a failed open.
        answer.clear();
        sqlite3_exec(
            db, sql,
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) = values[0] ? values[0] : "";
                return 0;
            },
            &answer, nullptr);
    }
    // SQLite can hand back a handle even when opening fails, so the close is unconditional.
    sqlite3_close(db);
    return answer;
}

void RunSql(const std::filesystem::path& store, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

Result<std::vector<BYTE>> ReadToEnd(StoreReader& reader, const StoredAttachment& attachment)
{
    AttachmentData data = reader.OpenData(attachment);
    std::vector<BYTE> bytes;
    BYTE buffer[7000];
    for (;;) {
        STORE_TRY_ASSIGN(got, data.Read(buffer, sizeof buffer));
        if (got == 0)
            return bytes;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
}

std::vector<BYTE> PatternBytes(std::uint64_t size)
{
    std::vector<BYTE> bytes(size);
    for (std::uint64_t i = 0; i < size; ++i)
        bytes[i] = PatternByte(i);
    return bytes;
}

}  // namespace messaging::testing
