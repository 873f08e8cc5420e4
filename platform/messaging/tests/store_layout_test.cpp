// How the store keeps attachment data and carries older stores forward:
// a store of the first layout opens, is read and migrates with its mail;
// data whose stored bytes do not add up to its stored length is never read
// back short; the orphan sweep takes only files nothing names or holds.
#include "store_fixture.h"

#include "platform/messaging/engine/content_file.h"
#include "platform/messaging/engine/draft_content.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <map>

namespace messaging::testing {
namespace {

class StoreLayoutTest : public DeviceRootTest {};

// A store exactly as the first layout wrote it: 64 KiB pages, the rollback
// journal, one submitted mail whose data is two chunks.
void WriteFirstLayoutStore(const std::filesystem::path& store)
{
    std::filesystem::create_directories(store.parent_path());
    RunSql(store, R"sql(
PRAGMA page_size = 65536;
BEGIN;
CREATE TABLE store_props(tag INTEGER PRIMARY KEY, value);
CREATE TABLE folders(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, entry_id BLOB NOT NULL UNIQUE);
CREATE TABLE messages(id INTEGER PRIMARY KEY, folder INTEGER NOT NULL REFERENCES folders(id), state INTEGER NOT NULL);
CREATE INDEX messages_by_folder ON messages(folder, id);
CREATE TABLE message_props(message INTEGER NOT NULL, tag INTEGER NOT NULL, value, PRIMARY KEY(message, tag)) WITHOUT ROWID;
CREATE TABLE recipients(id INTEGER PRIMARY KEY, message INTEGER NOT NULL, row INTEGER NOT NULL, UNIQUE(message, row));
CREATE TABLE recipient_props(recipient INTEGER NOT NULL, tag INTEGER NOT NULL, value, PRIMARY KEY(recipient, tag)) WITHOUT ROWID;
CREATE TABLE attachments(id INTEGER PRIMARY KEY, message INTEGER NOT NULL, num INTEGER NOT NULL, UNIQUE(message, num));
CREATE TABLE attachment_props(attachment INTEGER NOT NULL, tag INTEGER NOT NULL, value, PRIMARY KEY(attachment, tag)) WITHOUT ROWID;
CREATE TABLE attachment_data(id INTEGER PRIMARY KEY, attachment INTEGER NOT NULL, seq INTEGER NOT NULL, bytes BLOB NOT NULL, UNIQUE(attachment, seq));
PRAGMA application_id = 1398230355; PRAGMA user_version = 1;
INSERT INTO folders VALUES(1, 'Inbox', x'0000000001'), (2, 'Outbox', x'0000000002'), (3, 'Drafts', x'0000000003'),
  (4, 'Sent Items', x'0000000004'), (5, 'Deleted Items', x'0000000005');
INSERT INTO store_props VALUES(2164523266, x'0000000003');
INSERT INTO messages VALUES(1, 2, 2);
INSERT INTO message_props VALUES(1, 3604511, x'6F006C006400');
INSERT INTO attachments VALUES(1, 1, 0);
INSERT INTO attachment_props VALUES(1, 236978179, 70016);
COMMIT;
)sql");
    // Two chunks of the pattern, as the first layout cut them.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store.c_str(), &db), SQLITE_OK);
    const std::vector<BYTE> bytes = PatternBytes(70000);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO attachment_data(attachment, seq, bytes) VALUES(1, ?, ?)", -1, &insert, nullptr);
    for (int seq = 0; seq < 2; ++seq) {
        sqlite3_bind_int(insert, 1, seq);
        sqlite3_bind_blob(insert, 2, bytes.data() + seq * 40000, seq == 0 ? 40000 : 30000, SQLITE_STATIC);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

TEST_F(StoreLayoutTest, FirstLayoutStoreIsReadAsItIsThenMigratesKeepingItsMail)
{
    WriteFirstLayoutStore(StorePath());
    const auto expectOldMail = [&] {
        auto reader = StoreReader::OpenDefault();
        ASSERT_TRUE(reader.ok()) << reader.error().message;
        auto outbox = reader->Messages(kOutbox);
        ASSERT_TRUE(outbox.ok()) << outbox.error().message;
        ASSERT_GE(outbox->size(), 1u);
        const StoredAttachment& attachment = outbox->front().attachments.at(0);
        EXPECT_EQ(attachment.dataLength, 70000u);
        auto bytes = ReadToEnd(*reader, attachment);
        ASSERT_TRUE(bytes.ok()) << bytes.error().message;
        EXPECT_EQ(*bytes, PatternBytes(70000));
    };

    // Reading changes nothing, not even the layout.
    const std::vector<BYTE> before = FileBytes(StorePath());
    expectOldMail();
    EXPECT_EQ(FileBytes(StorePath()), before);

    ASSERT_EQ(SendScoreMail(200000), S_OK);
    EXPECT_EQ(SqlAnswer(StorePath(), "PRAGMA user_version"), "2");
    EXPECT_EQ(SqlAnswer(StorePath(), "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(SqlAnswer(StorePath(), "SELECT count(*) FROM deliveries"), "0");
    EXPECT_EQ(SqlAnswer(StorePath(), "PRAGMA integrity_check"), "ok");
    expectOldMail();
    const auto outbox = MessagesIn(kOutbox);
    ASSERT_EQ(outbox.size(), 2u);
    auto reader = StoreReader::OpenDefault();
    ASSERT_TRUE(reader.ok());
    EXPECT_EQ(ReadAll(*reader, outbox[1].attachments.at(0)), PatternBytes(200000));
}

// Readers of a first-layout store take none of its locks, so one stopped
// half-way through the old mail's data keeps no press from migrating the
// store and adding a mail; it then reads on in the store as it began.
TEST_F(StoreLayoutTest, ReaderStoppedInAFirstLayoutStoreHoldsUpNoPress)
{
    WriteFirstLayoutStore(StorePath());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto reader = StoreReader::OpenDefault();
        if (!reader)
            _exit(1);
        auto outbox = reader->Messages(kOutbox);
        if (!outbox || outbox->size() != 1)
            _exit(1);
        // Blocks of the buffer's size, so the store is left mid-read.
        BYTE buffer[1000];
        AttachmentData data = reader->OpenData(outbox->front().attachments.at(0), sizeof buffer);
        std::vector<BYTE> bytes;
        for (;;) {
            auto got = data.Read(buffer, sizeof buffer);
            if (!got)
                _exit(1);
            if (*got == 0)
                break;
            // Stopped once the first piece is in.
            if (bytes.empty())
                raise(SIGSTOP);
            bytes.insert(bytes.end(), buffer, buffer + *got);
        }
        _exit(bytes == PatternBytes(70000) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));

    EXPECT_EQ(SendScoreMail(5000), S_OK);
    EXPECT_EQ(SqlAnswer(StorePath(), "PRAGMA user_version"), "2");
    EXPECT_EQ(MessagesIn(kOutbox).size(), 2u);

    kill(child, SIGCONT);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(StoreLayoutTest, DataThatDoesNotAddUpToItsLengthFailsTheRead)
{
    // Message 1 keeps its data inline, message 2 in a content file.
    ASSERT_EQ(SendScoreMail(5000), S_OK);
    ASSERT_EQ(SendScoreMail(kInlineLimit + 5000), S_OK);
    const std::string file = SqlAnswer(StorePath(), "SELECT file FROM attachment_content WHERE attachment = 2");
    ASSERT_TRUE(IsContentFileName(file));
    const auto contentPath = ContentFolder(StorePath()) / file;

    struct Case {
        const char* name;
        std::size_t message;
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"a gap between chunks", 0,
         [&] {
             RunSql(StorePath(),
                    "INSERT INTO attachment_data(attachment, seq, bytes) SELECT 1, 2, substr(bytes, 4001) FROM "
                    "attachment_data WHERE attachment = 1;"
                    "UPDATE attachment_data SET bytes = substr(bytes, 1, 4000) WHERE attachment = 1 AND seq = 0");
         }},
        {"chunks not starting at 0", 0,
         [&] { RunSql(StorePath(), "UPDATE attachment_data SET seq = 1 WHERE attachment = 1"); }},
        {"chunks shorter than the length", 0,
         [&] { RunSql(StorePath(), "UPDATE attachment_content SET length = 5001 WHERE attachment = 1"); }},
        {"chunks longer than the length", 0,
         [&] { RunSql(StorePath(), "UPDATE attachment_content SET length = 4999 WHERE attachment = 1"); }},
        {"a missing content file", 1, [&] { std::filesystem::remove(contentPath); }},
        {"a short content file", 1, [&] { std::filesystem::resize_file(contentPath, kInlineLimit); }},
        {"a long content file", 1, [&] { std::ofstream(contentPath, std::ios::app) << "x"; }},
        {"a file name outside the content folder", 1,
         [&] { RunSql(StorePath(), "UPDATE attachment_content SET file = '../store.db' WHERE attachment = 2"); }},
    };
    const auto pristine = root() / "pristine";
    std::filesystem::copy(StorePath().parent_path(), pristine, std::filesystem::copy_options::recursive);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(StorePath().parent_path());
        std::filesystem::copy(pristine, StorePath().parent_path(), std::filesystem::copy_options::recursive);
        c.damage();
        auto reader = StoreReader::OpenDefault();
        ASSERT_TRUE(reader.ok()) << reader.error().message;
        auto outbox = reader->Messages(kOutbox);
        ASSERT_TRUE(outbox.ok()) << outbox.error().message;
        ASSERT_EQ(outbox->size(), 2u);
        auto read = ReadToEnd(*reader, (*outbox)[c.message].attachments.at(0));
        ASSERT_FALSE(read.ok()) << "read " << read->size() << " bytes";
        EXPECT_EQ(read.error().code, MAPI_E_CORRUPT_DATA) << read.error().message;
        // The other mail is still read whole.
        auto other = ReadToEnd(*reader, (*outbox)[1 - c.message].attachments.at(0));
        EXPECT_TRUE(other.ok());
    }
}

TEST_F(StoreLayoutTest, OrphanSweepTakesOnlyFilesNothingNamesOrHolds)
{
    ASSERT_EQ(SendScoreMail(kInlineLimit + 1), S_OK);
    const auto folder = ContentFolder(StorePath());
    const std::string named = SqlAnswer(StorePath(), "SELECT file FROM attachment_content WHERE file IS NOT NULL");

    // A writer still writing: its file is created and locked, not yet named.
    auto live = ContentFile::Create(folder);
    ASSERT_TRUE(live.ok());
    const BYTE some[3] = {1, 2, 3};
    ASSERT_TRUE((*live)->Write(some, sizeof some).ok());
    // Left by a writer that died before its commit: nobody holds it.
    const std::string orphan(32, 'a');
    std::ofstream(folder / orphan) << "left behind";
    // Not a name this store gives: not ours to judge.
    std::ofstream(folder / "notes.txt") << "someone else's";

    ASSERT_EQ(SendScoreMail(10), S_OK);
    EXPECT_TRUE(std::filesystem::exists(folder / named));
    EXPECT_TRUE(std::filesystem::exists(folder / (*live)->name()));
    EXPECT_FALSE(std::filesystem::exists(folder / orphan));
    EXPECT_TRUE(std::filesystem::exists(folder / "notes.txt"));

    // Dropped unnamed, the writer's file goes at once.
    const std::string liveName = (*live)->name();
    live->reset();
    EXPECT_FALSE(std::filesystem::exists(folder / liveName));
}

// A row may name its file in any spelling another client wrote: the file is
// named all the same, and no sweep takes it.
TEST_F(StoreLayoutTest, FileNamedInAnotherSpellingIsKeptBySweeps)
{
    ASSERT_EQ(SendScoreMail(kInlineLimit + 1), S_OK);
    const auto folder = ContentFolder(StorePath());
    const std::string named = SqlAnswer(StorePath(), "SELECT file FROM attachment_content WHERE file IS NOT NULL");
    const char* const spellings[] = {
        "UPDATE attachment_content SET file = upper(file) WHERE file IS NOT NULL",
        "UPDATE attachment_content SET file = CAST(file AS BLOB) WHERE file IS NOT NULL",
    };
    for (const char* spelling : spellings) {
        SCOPED_TRACE(spelling);
        RunSql(StorePath(), spelling);
        ASSERT_EQ(SendScoreMail(10), S_OK);
        EXPECT_TRUE(std::filesystem::exists(folder / named));
    }
}

// Files of the content folder that no attachment names, with their sizes.
std::map<std::string, std::uintmax_t> UnnamedContent(const std::filesystem::path& store)
{
    std::map<std::string, std::uintmax_t> unnamed;
    for (const auto& entry : std::filesystem::directory_iterator(ContentFolder(store))) {
        const std::string name = entry.path().filename().string();
        const std::string sql = "SELECT count(*) FROM attachment_content WHERE file = '" + name + "'";
        if (SqlAnswer(store, sql.c_str()) == "0")
            unnamed[name] = std::filesystem::is_regular_file(std::filesystem::symlink_status(entry.path()))
                ? std::filesystem::file_size(entry.path())
                : 0;
    }
    return unnamed;
}

TEST_F(StoreLayoutTest, NextContentFileGoesIntoTheSpareALastWriterLeftAndNeverIntoAPlantedOne)
{
    ASSERT_EQ(SendScoreMail(kInlineLimit + 5000), S_OK);
    const auto folder = ContentFolder(StorePath());
    auto spares = UnnamedContent(StorePath());
    ASSERT_EQ(spares.size(), 1u);
    const std::string spare = spares.begin()->first;
    EXPECT_EQ(spares.begin()->second, 1u) << "a spare holds its one byte";

    ASSERT_EQ(SendScoreMail(kInlineLimit + 7000), S_OK);
    EXPECT_EQ(SqlAnswer(StorePath(), "SELECT file FROM attachment_content WHERE attachment = 2"), spare);
    {
        auto reader = StoreReader::OpenDefault();
        ASSERT_TRUE(reader.ok()) << reader.error().message;
        auto outbox = reader->Messages(kOutbox);
        ASSERT_TRUE(outbox.ok()) << outbox.error().message;
        ASSERT_EQ(outbox->size(), 2u);
        auto read = ReadToEnd(*reader, (*outbox)[1].attachments.at(0));
        ASSERT_TRUE(read.ok()) << read.error().message;
        EXPECT_EQ(*read, PatternBytes(kInlineLimit + 7000));
    }
    spares = UnnamedContent(StorePath());
    ASSERT_EQ(spares.size(), 1u);
    EXPECT_NE(spares.begin()->first, spare);

    // In the spare's place, things that are not one: each is left unwritten
    // and the next file is a new one.
    const auto outside = root() / "outside.txt";
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> plant;
        bool swept;
    };
    const Case cases[] = {
        {"a second link to a file elsewhere", [&](const auto& at) { std::filesystem::create_hard_link(outside, at); },
         true},
        {"a symbolic link", [&](const auto& at) { std::filesystem::create_symlink(outside, at); }, false},
        {"a FIFO", [](const auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, false},
        {"a file a stopped writer left", [](const auto& at) { std::ofstream(at) << "xy"; }, true},
        {"an empty file a stopped writer left", [](const auto& at) { std::ofstream{at}; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(outside, std::ios::trunc) << "x";
        const std::string current = UnnamedContent(StorePath()).begin()->first;
        std::filesystem::remove(folder / current);
        c.plant(folder / current);
        ASSERT_EQ(SendScoreMail(kInlineLimit + 9000), S_OK);
        const std::string taken = SqlAnswer(
            StorePath(),
            "SELECT file FROM attachment_content WHERE attachment = (SELECT max(attachment) FROM attachment_content)");
        EXPECT_NE(taken, current);
        std::string kept;
        std::getline(std::ifstream(outside), kept);
        EXPECT_EQ(kept, "x");
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(folder / current)), !c.swept);
        std::filesystem::remove(folder / current);
    }
}

}  // namespace
}  // namespace messaging::testing
