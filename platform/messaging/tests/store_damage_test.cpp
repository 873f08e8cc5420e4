// The store against a damaged or hostile device folder: data that cannot be
// read whole, or is not what was committed, is refused with its mail named;
// a damaged store is never written to; readers change nothing; the store
// file is whole between runs; nothing is followed through a link, nothing
// blocks on a FIFO; the store's files are private.
#include "store_fixture.h"

#include "platform/digest/sha256.h"
#include "platform/messaging/engine/content_file.h"
#include "platform/messaging/engine/draft_content.h"
#include "platform/messaging/engine/sound_mark.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <set>

namespace messaging::testing {
namespace {

namespace fs = std::filesystem;

// A hang fails the test instead of holding the run until its timeout.
class HangGuard {
public:
    explicit HangGuard(unsigned seconds = 60) { ::alarm(seconds); }
    ~HangGuard() { ::alarm(0); }
};

class StoreDamageTest : public DeviceRootTest {
protected:
    fs::path Folder() const { return StorePath().parent_path(); }
    fs::path Sibling(const char* suffix) const { return StorePath().string() + suffix; }

    // Mail 1 keeps its data inline, mail 2 in a content file.
    void SendTwoMails()
    {
        ASSERT_EQ(SendScoreMail(5000), S_OK);
        ASSERT_EQ(SendScoreMail(kInlineLimit + 5000), S_OK);
        contentFile_ = ContentFolder(StorePath()) /
            SqlAnswer(StorePath(), "SELECT file FROM attachment_content WHERE attachment = 2");
        ASSERT_TRUE(fs::is_regular_file(contentFile_));
    }

    struct Arrangement {
        const char* name;
        std::function<void()> arrange;
    };
    // Runs check once per arrangement, each time on a fresh device folder
    // holding the two mails, arranged as it says.
    void ForEachArrangement(std::initializer_list<Arrangement> arrangements, const std::function<void()>& check)
    {
        for (const Arrangement& a : arrangements) {
            SCOPED_TRACE(a.name);
            TearDown();
            SetUp();
            SendTwoMails();
            a.arrange();
            check();
        }
    }

    // Runs check on a fresh device folder holding the two mails, first as a
    // writer left it, then with changes that only the log holds.
    void WithAndWithoutChangesInLog(const std::function<void(bool)>& check);

    // Every file of the device folder with its bytes, but for the log's
    // index (SQLite's connections keep their shared index in it), an empty
    // log, which holds nothing, and the note of how the store looked when
    // last known sound, which writers keep as a cache.
    std::map<std::string, std::vector<BYTE>> FolderContents() const
    {
        std::map<std::string, std::vector<BYTE>> contents;
        for (const auto& entry : fs::recursive_directory_iterator(Folder())) {
            const auto name = fs::relative(entry.path(), Folder()).string();
            const bool emptyLog = name == "store.db-wal" && entry.file_size() == 0;
            if (name != "store.db-shm" && name != "store.db-sound" && !emptyLog)
                contents[name] = entry.is_regular_file() ? FileBytes(entry.path()) : std::vector<BYTE>{};
        }
        return contents;
    }

    std::set<std::string> NamesInFolder() const
    {
        std::set<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(Folder()))
            names.insert(fs::relative(entry.path(), Folder()).string());
        return names;
    }

    fs::path contentFile_;
};

// The outcome of reading attachment `index` of the Outbox whole.
Result<std::vector<BYTE>> ReadOutboxAttachment(std::size_t index)
{
    STORE_TRY_ASSIGN(reader, StoreReader::OpenDefault());
    STORE_TRY_ASSIGN(outbox, reader.Messages(kOutbox));
    if (outbox.size() <= index)
        return StoreError{MAPI_E_NOT_FOUND, "mail missing from the Outbox"};
    return ReadToEnd(reader, outbox[index].attachments.at(0));
}

void OverwriteByte(const fs::path& path, off_t offset)
{
    const int fd = ::open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    BYTE byte = 0;
    ASSERT_EQ(::pread(fd, &byte, 1, offset), 1);
    byte ^= 0x5A;
    ASSERT_EQ(::pwrite(fd, &byte, 1, offset), 1);
    ::close(fd);
}

TEST_F(StoreDamageTest, DataNotReadWholeOrNotAsCommittedIsRefusedWithItsMailNamed)
{
    SendTwoMails();
    struct Case {
        const char* name;
        std::size_t mail;
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"inline data without its record", 0,
         [&] { RunSql(StorePath(), "DELETE FROM attachment_content WHERE attachment = 1"); }},
        {"a content file without its record", 1,
         [&] { RunSql(StorePath(), "DELETE FROM attachment_content WHERE attachment = 2"); }},
        {"a byte of a chunk changed", 0,
         [&] {
             RunSql(StorePath(), "UPDATE attachment_data SET bytes = x'FF' || substr(bytes, 2) WHERE attachment = 1");
         }},
        {"a byte of a content file changed", 1, [&] { OverwriteByte(contentFile_, 4321); }},
        {"another mail's digest", 0,
         [&] {
             RunSql(StorePath(),
                    "UPDATE attachment_content SET sha256 = (SELECT sha256 FROM attachment_content WHERE attachment = "
                    "2) WHERE attachment = 1");
         }},
        {"a digest of the wrong size", 1,
         [&] { RunSql(StorePath(), "UPDATE attachment_content SET sha256 = x'00' WHERE attachment = 2"); }},
        {"a length of the wrong type", 0,
         [&] { RunSql(StorePath(), "UPDATE attachment_content SET length = 'five thousand' WHERE attachment = 1"); }},
        {"a negative length", 0,
         [&] { RunSql(StorePath(), "UPDATE attachment_content SET length = -1 WHERE attachment = 1"); }},
    };
    const auto pristine = root() / "pristine";
    fs::copy(Folder(), pristine, fs::copy_options::recursive);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Folder());
        fs::copy(pristine, Folder(), fs::copy_options::recursive);
        c.damage();
        auto read = ReadOutboxAttachment(c.mail);
        ASSERT_FALSE(read.ok()) << "read " << read->size() << " bytes";
        EXPECT_EQ(read.error().code, MAPI_E_CORRUPT_DATA) << read.error().message;
        EXPECT_NE(read.error().message.find("mail " + std::to_string(c.mail + 1)), std::string::npos)
            << read.error().message;
        auto other = ReadOutboxAttachment(1 - c.mail);
        EXPECT_TRUE(other.ok()) << "the other mail is still read whole";
        // A writer that cannot tell which file a lost record named sweeps none.
        ASSERT_EQ(SendScoreMail(10), S_OK);
        EXPECT_TRUE(fs::exists(contentFile_));
    }
}

// Data of many blocks is hashed on a second thread as it is written and as
// it is read: the digest recorded is the data's own, and a byte changed
// past the first blocks is still found before the data's end is handed out.
TEST_F(StoreDamageTest, LargeDataIsHashedWholeOnTheWayInAndOut)
{
    constexpr std::uint64_t kSize = (3u << 20) + 12345;
    ASSERT_EQ(SendScoreMail(kSize), S_OK);
    const std::vector<BYTE> expected = PatternBytes(kSize);
    EXPECT_EQ(SqlAnswer(StorePath(), "SELECT lower(hex(sha256)) FROM attachment_content WHERE attachment = 1"),
              digest::Sha256Hex(expected.data(), expected.size()));
    auto read = ReadOutboxAttachment(0);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_TRUE(*read == expected);

    const fs::path file =
        ContentFolder(StorePath()) / SqlAnswer(StorePath(), "SELECT file FROM attachment_content WHERE attachment = 1");
    OverwriteByte(file, static_cast<off_t>(kSize - (1u << 20)));
    read = ReadOutboxAttachment(0);
    ASSERT_FALSE(read.ok()) << "read " << read->size() << " bytes";
    EXPECT_EQ(read.error().code, MAPI_E_CORRUPT_DATA) << read.error().message;
}

TEST_F(StoreDamageTest, StoreWithoutDigestsReadsAndGainsThemAtTheNextWrite)
{
    SendTwoMails();
    RunSql(StorePath(), "ALTER TABLE attachment_content DROP COLUMN sha256");
    EXPECT_EQ(ReadOutboxAttachment(0).ok(), true);
    EXPECT_EQ(ReadOutboxAttachment(1).ok(), true);

    ASSERT_EQ(SendScoreMail(7000), S_OK);
    EXPECT_EQ(SqlAnswer(StorePath(), "SELECT count(sha256) FROM attachment_content"), "1");
    for (std::size_t mail = 0; mail < 3; ++mail)
        EXPECT_TRUE(ReadOutboxAttachment(mail).ok()) << "mail " << mail + 1;
    RunSql(StorePath(), "UPDATE attachment_data SET bytes = x'FF' || substr(bytes, 2) WHERE attachment = 3");
    EXPECT_FALSE(ReadOutboxAttachment(2).ok());
}

std::int64_t PageSize(const fs::path& store)
{
    return std::stoll(SqlAnswer(store, "PRAGMA page_size"));
}

TEST_F(StoreDamageTest, DamagedStoreIsNeverWrittenTo)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        bool readable;  // whether the read side still opens it
    };
    const Case cases[] = {
        {"half of the attachments page zeroed",
         [](const fs::path& store) {
             const std::int64_t page =
                 std::stoll(SqlAnswer(store, "SELECT rootpage FROM sqlite_schema WHERE name = 'attachments'"));
             const std::int64_t size = PageSize(store);
             std::fstream file(store, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp((page - 1) * size + size / 2);
             const std::vector<char> zeros(static_cast<std::size_t>(size / 2), 0);
             file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
         },
         true},
        {"messages rebuilt without its key",
         [](const fs::path& store) {
             RunSql(store,
                    "CREATE TABLE rebuilt(id INTEGER, folder INTEGER NOT NULL, state INTEGER NOT NULL, "
                    "attachment_digests BLOB);"
                    "INSERT INTO rebuilt SELECT * FROM messages; DROP TABLE messages; ALTER TABLE rebuilt RENAME TO "
                    "messages");
         },
         false},
        {"attachments without its uniqueness rule",
         [](const fs::path& store) {
             RunSql(store,
                    "CREATE TABLE rebuilt(id INTEGER PRIMARY KEY, message INTEGER NOT NULL, num INTEGER NOT NULL);"
                    "INSERT INTO rebuilt SELECT * FROM attachments; DROP TABLE attachments; ALTER TABLE rebuilt RENAME "
                    "TO attachments");
         },
         false},
        {"the newest attachment's row lost, its data rows left",
         [](const fs::path& store) { RunSql(store, "DELETE FROM attachments WHERE id = 2"); }, true},
        {"the newest mail's row lost, its rows left",
         [](const fs::path& store) { RunSql(store, "DELETE FROM messages WHERE id = 2"); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        SendTwoMails();
        c.damage(StorePath());
        const auto before = FolderContents();
        EXPECT_NE(SendScoreMail(300), S_OK);
        EXPECT_EQ(FolderContents(), before) << "the failed write changed nothing";
        EXPECT_EQ(StoreReader::OpenDefault().ok(), c.readable);
    }
}

// A writer's open skips SQLite's check only while the store file looks as
// a writer that knew it sound left it. Damage that a press never reads (an
// index of the folders) shows which way the open went: noted as it looks
// now, as no writer of ours would note it, the press goes through; with the
// note gone, or the file changed after it, the press is refused.
TEST_F(StoreDamageTest, StoreIsCheckedUnlessItLooksAsLastKnownSound)
{
    const auto zeroFolderIndex = [this] {
        const std::int64_t page = std::stoll(
            SqlAnswer(StorePath(), "SELECT rootpage FROM sqlite_schema WHERE name = 'sqlite_autoindex_folders_2'"));
        const std::int64_t size = PageSize(StorePath());
        std::fstream file(StorePath(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp((page - 1) * size);
        const std::vector<char> zeros(static_cast<std::size_t>(size), 0);
        file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    };
    SendTwoMails();
    const auto look = LookOf(StorePath());
    ASSERT_TRUE(look);
    EXPECT_TRUE(NotedSoundAsItLooks(StorePath(), *look)) << "the last writer noted the store as it left it";

    zeroFolderIndex();
    EXPECT_NE(SendScoreMail(300), S_OK) << "a file changed since it was noted is checked";

    NoteSound(StorePath(), *LookOf(StorePath()));
    EXPECT_EQ(SendScoreMail(300), S_OK) << "a file that looks as noted is not read whole";

    zeroFolderIndex();
    EXPECT_NE(SendScoreMail(300), S_OK);
    NoteSound(StorePath(), *LookOf(StorePath()));
    fs::remove(Sibling("-sound"));
    EXPECT_NE(SendScoreMail(300), S_OK) << "without the note the store is checked";
}

TEST_F(StoreDamageTest, ReadersChangeNothingBesideTheStore)
{
    const auto check = [this] {
        const auto before = FolderContents();
        const auto names = NamesInFolder();
        auto first = ReadOutboxAttachment(0);
        auto second = ReadOutboxAttachment(1);
        ASSERT_TRUE(first.ok()) << first.error().message;
        ASSERT_TRUE(second.ok()) << second.error().message;
        EXPECT_EQ(*first, PatternBytes(5000));
        EXPECT_EQ(*second, PatternBytes(kInlineLimit + 5000));
        EXPECT_EQ(FolderContents(), before);
        // Only what SQLite's locking needs, as every SQLite reader makes it.
        for (const std::string& name : NamesInFolder())
            if (!names.count(name)) {
                EXPECT_TRUE(name == "store.db-wal" || name == "store.db-shm") << name;
                EXPECT_EQ(fs::status(Folder() / name).permissions() & fs::perms::all,
                          fs::perms::owner_read | fs::perms::owner_write)
                    << name;
            }
    };
    ForEachArrangement({{"as a writer left it", [] {}},
                        {"without the log's index", [this] { fs::remove(Sibling("-shm")); }},
                        {"the store file alone",
                         [this] {
                             fs::remove(Sibling("-shm"));
                             fs::remove(Sibling("-wal"));
                         }}},
                       check);
}

// A log that holds the store's latest pages, as a writer killed after its
// commit leaves it.
void LeaveChangeInLog(const fs::path& store, const char* sql = "INSERT INTO deliveries(message, state) VALUES(1, 0)")
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3* db = nullptr;
        const bool changed = sqlite3_open(store.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
        ::_exit(changed ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(status, 0);
}

// Mail 1 leaves the Outbox in the log alone: a reader that sees one mail
// there has read the log.
constexpr const char* kSendFirstMail =
    "UPDATE messages SET folder = (SELECT id FROM folders WHERE name = 'Sent Items') WHERE id = 1";

void StoreDamageTest::WithAndWithoutChangesInLog(const std::function<void(bool)>& check)
{
    for (const bool changesInLog : {false, true}) {
        SCOPED_TRACE(changesInLog ? "the log holds changes" : "the log is empty");
        TearDown();
        SetUp();
        SendTwoMails();
        if (changesInLog)
            LeaveChangeInLog(StorePath(), kSendFirstMail);
        check(changesInLog);
    }
}

// Read-only media: a copy whose log is empty is read whole in SQLite's
// immutable form; one whose log holds changes is read through the log's
// index when the copy has it, and refused, saying why, when it has not.
// Nothing is created beside it.
TEST_F(StoreDamageTest, StoreOnReadOnlyMediaIsReadWholeOrRefusedSayingWhy)
{
    for (const bool withIndex : {true, false}) {
        WithAndWithoutChangesInLog([&](bool changesInLog) {
            SCOPED_TRACE(withIndex ? "with the log's index" : "without the log's index");
            if (!withIndex)
                fs::remove(Sibling("-shm"));
            const auto names = NamesInFolder();
            if (::mount(Folder().c_str(), Folder().c_str(), nullptr, MS_BIND, nullptr) != 0)
                GTEST_SKIP() << "needs root to mount the folder read-only";
            const bool readOnly =
                ::mount(nullptr, Folder().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
            if (readOnly && changesInLog && !withIndex) {
                auto reader = StoreReader::OpenDefault();
                EXPECT_FALSE(reader.ok());
                if (!reader) {
                    EXPECT_NE(reader.error().message.find("read-only media"), std::string::npos)
                        << reader.error().message;
                }
            } else if (readOnly) {
                EXPECT_EQ(MessagesIn(kOutbox).size(), changesInLog ? 1u : 2u);
                auto last = ReadOutboxAttachment(changesInLog ? 0 : 1);
                ASSERT_TRUE(last.ok()) << last.error().message;
                EXPECT_EQ(*last, PatternBytes(kInlineLimit + 5000));
            }
            if (readOnly) {
                EXPECT_NE(SendScoreMail(10), S_OK);
            }
            ::umount2(Folder().c_str(), MNT_DETACH);
            ASSERT_TRUE(readOnly) << "cannot make the bind mount read-only";
            EXPECT_EQ(NamesInFolder(), names) << "nothing is created on read-only media";
        });
    }
}

// Holds the log's index as a connection stopped while rebuilding it does:
// the index opened and cut short as the first opener cuts it, and the
// rebuild's bytes held alone.
pid_t StopWhileRebuildingIndex(const fs::path& index)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        // Never left stopped behind a test that ended early.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int fd = ::open(index.c_str(), O_RDWR | O_CREAT, 0600);
        const auto hold = [fd](short type, off_t start, off_t length) {
            struct flock lock {};
            lock.l_type = type;
            lock.l_whence = SEEK_SET;
            lock.l_start = start;
            lock.l_len = length;
            return ::fcntl(fd, F_SETLK, &lock) == 0;
        };
        const char held = fd >= 0 && ::ftruncate(fd, 3) == 0 && hold(F_RDLCK, 128, 1) && hold(F_WRLCK, 120, 3) ? 1 : 0;
        if (::write(ready[1], &held, 1) != 1 || !held)
            ::_exit(1);
        ::raise(SIGSTOP);
        ::_exit(0);
    }
    char held = 0;
    ::close(ready[1]);
    const bool ok = child > 0 && ::read(ready[0], &held, 1) == 1 && held == 1;
    ::close(ready[0]);
    return ok ? child : -1;
}

void EndChild(pid_t child)
{
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// Whatever state the files are in when a reader stops, even half-way
// through reading its attachment, the next press goes through at once and
// the reader goes on where it stopped.
TEST_F(StoreDamageTest, ReaderStoppedInAnyStateOfTheFilesHoldsUpNoWriter)
{
    HangGuard hang;
    const auto check = [this] {
        const std::size_t outbox = MessagesIn(kOutbox).size();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto reader = StoreReader::OpenDefault();
            if (!reader)
                ::_exit(1);
            auto mails = reader->Messages(kOutbox);
            if (!mails || mails->empty())
                ::_exit(1);
            // Blocks of the buffer's size, so the store is left mid-read.
            BYTE buffer[1000];
            AttachmentData data = reader->OpenData(mails->back().attachments.at(0), sizeof buffer);
            if (!data.Read(buffer, sizeof buffer))
                ::_exit(1);
            ::raise(SIGSTOP);
            ::_exit(data.Read(buffer, sizeof buffer).ok() && reader->Messages(kOutbox)->size() == outbox + 1 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
        ASSERT_TRUE(WIFSTOPPED(status));

        EXPECT_EQ(SendScoreMail(300), S_OK);
        EXPECT_EQ(MessagesIn(kOutbox).size(), outbox + 1);

        ::kill(child, SIGCONT);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the reader reads on what it began with, and its next read sees the press";
        ASSERT_EQ(SendScoreMail(300), S_OK);
        EXPECT_FALSE(fs::exists(Sibling("-wal")) && fs::file_size(Sibling("-wal")) > 0)
            << "the fold is done once the reader is gone";
    };
    ForEachArrangement({{"as a writer left it", [] {}},
                        {"with a log a killed writer left", [this] { LeaveChangeInLog(StorePath(), kSendFirstMail); }},
                        {"with that log and no index",
                         [this] {
                             LeaveChangeInLog(StorePath(), kSendFirstMail);
                             fs::remove(Sibling("-shm"));
                         }}},
                       check);
}

// A rebuild of the log's index stopped half-way: SQLite's readers wait for
// it, so ours fail busy after the busy timeout, saying so, rather than
// read without it or wait for ever.
TEST_F(StoreDamageTest, RebuildOfTheLogIndexStoppedHalfWayFailsReadersAsBusy)
{
    // SQLite's reader retries for seconds on its own before each busy wait
    // (walTryBeginRead), longer on a loaded machine: bounded, not short.
    HangGuard hang(240);
    WithAndWithoutChangesInLog([this](bool changesInLog) {
        const pid_t rebuilder = StopWhileRebuildingIndex(Sibling("-shm"));
        ASSERT_GT(rebuilder, 0);
        auto reader = StoreReader::OpenDefault();
        EXPECT_FALSE(reader.ok());
        if (!reader) {
            EXPECT_EQ(reader.error().code, MAPI_E_BUSY) << reader.error().message;
            EXPECT_NE(reader.error().message.find("try again"), std::string::npos) << reader.error().message;
        }
        EndChild(rebuilder);
        EXPECT_EQ(MessagesIn(kOutbox).size(), changesInLog ? 1u : 2u) << "read once the rebuilder is gone";
    });
}

TEST_F(StoreDamageTest, ReaderOfAnEmptiedStoreFailsKeepingItsLog)
{
    SendTwoMails();
    LeaveChangeInLog(StorePath());
    const auto log = FileBytes(Sibling("-wal"));
    ASSERT_FALSE(log.empty());
    fs::resize_file(StorePath(), 0);

    auto reader = StoreReader::OpenDefault();
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error().code, MAPI_E_CORRUPT_STORE) << reader.error().message;
    EXPECT_EQ(FileBytes(Sibling("-wal")), log);
    EXPECT_NE(SendScoreMail(10), S_OK);
    EXPECT_EQ(FileBytes(Sibling("-wal")), log);
}

// A press leaves its log to be folded when its process ends: ended, the
// store file alone holds the mail; killed before, the log holds it, readers
// find it there, and the next writer's close folds it.
TEST_F(StoreDamageTest, FoldLeftToTheProcessEndLosesNothingWhenTheProcessIsKilled)
{
    HangGuard hang;
    SendTwoMails();
    for (const bool killed : {false, true}) {
        const std::size_t outbox = MessagesIn(kOutbox).size();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Database::FoldLogsAtExit();
            if (SendScoreMail(kInlineLimit + 300) != S_OK || fs::file_size(Sibling("-wal")) == 0)
                ::_exit(1);
            if (killed)
                ::raise(SIGKILL);
            std::exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (killed) {
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            EXPECT_GT(fs::file_size(Sibling("-wal")), 0u);
        } else {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_EQ(fs::file_size(Sibling("-wal")), 0u) << "folded as the process ended";
        }
        ASSERT_EQ(MessagesIn(kOutbox).size(), outbox + 1);
        EXPECT_TRUE(ReadOutboxAttachment(outbox).ok());
    }
    ASSERT_EQ(SendScoreMail(300), S_OK);
    EXPECT_EQ(fs::file_size(Sibling("-wal")), 0u);
}

TEST_F(StoreDamageTest, StoreFileAloneHoldsEveryMailBetweenRuns)
{
    SendTwoMails();
    ASSERT_EQ(SendScoreMail(300), S_OK);
    EXPECT_EQ(fs::file_size(Sibling("-wal")), 0u);

    const auto copy = root() / "copy";
    fs::create_directories(copy / "Messaging");
    fs::copy_file(StorePath(), copy / "Messaging" / "store.db");
    fs::copy(ContentFolder(StorePath()), copy / "Messaging" / "store.db.content");
    ScopedEnv device("SENDWICK_DEVICE_ROOT", copy.c_str());
    const auto outbox = MessagesIn(kOutbox);
    ASSERT_EQ(outbox.size(), 3u);
    EXPECT_TRUE(ReadOutboxAttachment(2).ok());
}

TEST_F(StoreDamageTest, LinksAndFifosAreNeitherFollowedNorWaitedOn)
{
    struct Case {
        const char* name;
        std::function<void()> plant;
        bool readsMailTwo;
        bool writes;
    };
    const Case cases[] = {
        {"the content folder a link to a planted copy",
         [this] {
             const auto content = ContentFolder(StorePath());
             fs::rename(content, root() / "elsewhere");
             fs::create_directory_symlink(root() / "elsewhere", content);
         },
         false, true},
        {"a content file a link to a planted copy",
         [this] {
             fs::rename(contentFile_, root() / "planted");
             fs::create_symlink(root() / "planted", contentFile_);
         },
         false, true},
        {"the named content file a FIFO",
         [this] {
             fs::remove(contentFile_);
             ASSERT_EQ(::mkfifo(contentFile_.c_str(), 0600), 0);
         },
         false, true},
        {"a FIFO named like an unnamed content file",
         [this] { ASSERT_EQ(::mkfifo((ContentFolder(StorePath()) / std::string(32, 'b')).c_str(), 0600), 0); }, true,
         true},
        {"the log a FIFO",
         [this] {
             fs::remove(Sibling("-wal"));
             ASSERT_EQ(::mkfifo(Sibling("-wal").c_str(), 0600), 0);
         },
         false, false},
        {"the log's index a FIFO",
         [this] {
             fs::remove(Sibling("-shm"));
             ASSERT_EQ(::mkfifo(Sibling("-shm").c_str(), 0600), 0);
         },
         false, false},
        {"a journal that is a FIFO", [this] { ASSERT_EQ(::mkfifo(Sibling("-journal").c_str(), 0600), 0); }, false,
         false},
        {"the log a link",
         [this] {
             fs::rename(Sibling("-wal"), root() / "log");
             fs::create_symlink(root() / "log", Sibling("-wal"));
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        SendTwoMails();
        // Files outside the folder, named as content files are: never swept.
        fs::create_directories(root() / "outside");
        std::ofstream(root() / "outside" / std::string(32, 'c')) << "not the store's";
        c.plant();
        HangGuard guard;
        EXPECT_EQ(ReadOutboxAttachment(1).ok(), c.readsMailTwo);
        EXPECT_EQ(SendScoreMail(10) == S_OK, c.writes);
        EXPECT_TRUE(fs::exists(root() / "outside" / std::string(32, 'c')));
        if (fs::exists(root() / "elsewhere")) {
            EXPECT_FALSE(fs::is_empty(root() / "elsewhere")) << "nothing swept through the link";
        }
    }
}

TEST_F(StoreDamageTest, MessagingFolderThatIsALinkIsRefused)
{
    ASSERT_EQ(SendScoreMail(10), S_OK);
    fs::rename(Folder(), root() / "real");
    fs::create_directory_symlink(root() / "real", Folder());
    EXPECT_FALSE(StoreReader::OpenDefault().ok());
    EXPECT_NE(SendScoreMail(10), S_OK);
}

TEST_F(StoreDamageTest, StoreFilesArePrivateInAFolderThatIsNot)
{
    fs::create_directories(Folder());
    fs::permissions(Folder(),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec);
    const mode_t old = ::umask(022);
    const HRESULT sent = SendScoreMail(kInlineLimit + 10);
    ::umask(old);
    ASSERT_EQ(sent, S_OK);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        ASSERT_TRUE(fs::exists(Sibling(suffix)));
        EXPECT_EQ(fs::status(Sibling(suffix)).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    for (const auto& entry : fs::directory_iterator(ContentFolder(StorePath())))
        EXPECT_EQ(entry.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(StoreDamageTest, NewStoreLeftByAKilledWriterIsRemovedUnlessHeld)
{
    ASSERT_EQ(SendScoreMail(10), S_OK);
    const auto abandoned = Folder() / ("store.db.new-" + std::string(32, 'a'));
    const auto held = Folder() / ("store.db.new-" + std::string(32, 'b'));
    std::ofstream(abandoned) << "half a store";
    std::ofstream(abandoned.string() + "-journal") << "its journal";
    std::ofstream(held) << "being built";
    const int holder = ::open(held.c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    ASSERT_EQ(SendScoreMail(10), S_OK);
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_FALSE(fs::exists(abandoned.string() + "-journal"));
    EXPECT_TRUE(fs::exists(held));
    ::close(holder);
}

}  // namespace
}  // namespace messaging::testing
