// Opening the store: created whole on first use; a file that is not a sound
// store, or is held by another writer, fails the open and stays byte for
// byte as it was; the read side never creates anything.
#include "store_fixture.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>

namespace messaging::testing {
namespace {

// Puts a file in the store's place, or damages a store that a send has just made, and then checks
// how sends and readers answer. The fixture's helpers plant raw bytes or run SQL straight through
// SQLite, past the engine; the failure check then compares the store file and its folder before
// and after both open paths. One test forks a second process to hold a write lock. The tests share
// nothing but the store path, so each builds the state it needs first.
class StoreOpenTest : public DeviceRootTest {
protected:
    // Replaces whatever is at the store path, since the stream truncates on opening; an empty
    // vector therefore leaves a file of zero length, not a missing one.
    void WriteStoreFile(const std::vector<BYTE>& bytes)
    {
        std::filesystem::create_directories(StorePath().parent_path());
        std::ofstream(StorePath(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Hides the two-argument RunSql inside this fixture. sqlite3_open creates a missing database
    // but not its folder, so the folder must exist already.
    void RunSql(const char* sql)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(StorePath().c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    // Expects a send to stop at opening the store and the file to be untouched.
    // What lies beside the store, but for the log and its index, which
    // SQLite makes for any reader of a store in write-ahead-log mode.
    std::set<std::string> NamesBesideTheStore() const
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(StorePath().parent_path()))
            names.insert(entry.path().filename().string());
        names.erase(StorePath().filename().string() + "-wal");
        names.erase(StorePath().filename().string() + "-shm");
        return names;
    }

    // Both snapshots must come before the send, the first call that could change anything. The
    // write path and the read path are each tried before the comparison, so a change made by
    // either one shows.
    void ExpectOpenFailsLeavingFile(HRESULT expected)
    {
        const std::vector<BYTE> before = FileBytes(StorePath());
        const std::set<std::string> namesBefore = NamesBesideTheStore();
        EXPECT_EQ(SendScoreMail(100), expected);
        EXPECT_FALSE(StoreReader::OpenDefault().ok());
        EXPECT_EQ(FileBytes(StorePath()), before);
        EXPECT_EQ(NamesBesideTheStore(), namesBefore) << "nothing is added beside the store";
    }
};

TEST_F(StoreOpenTest, FirstUseCreatesThePrivateStoreWithItsFolders)
{
    ASSERT_EQ(SendScoreMail(1), S_OK);
    // The mask keeps just the nine permission bits; they must equal 0700, with nothing for group
    // or others.
    EXPECT_EQ(std::filesystem::status(StorePath().parent_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    auto reader = StoreReader::OpenDefault();
    ASSERT_TRUE(reader.ok());
    std::vector<std::string> names;
    for (const auto& folder : reader->Folders())
        names.push_back(folder.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Inbox", "Outbox", "Drafts", "Sent Items", "Deleted Items"}));
    // The property must hold the entry id of the very folder named Drafts, so the loop below
    // compares the id as well as the name.
    const auto drafts = reader->StoreProperties().find(PR_CE_IPM_DRAFTS_ENTRYID);
    ASSERT_NE(drafts, reader->StoreProperties().end());
    bool namesDrafts = false;
    for (const auto& folder : reader->Folders())
        namesDrafts |= folder.name == "Drafts" && PropValue(folder.entryId) == drafts->second;
    EXPECT_TRUE(namesDrafts);
}

TEST_F(StoreOpenTest, ReadSideNeverCreatesAStore)
{
    auto reader = StoreReader::OpenDefault();
    ASSERT_FALSE(reader.ok());
    EXPECT_EQ(reader.error().code, MAPI_E_NOT_FOUND);
    EXPECT_NE(reader.error().message.find(StorePath().string()), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(StorePath().parent_path()));
}

TEST_F(StoreOpenTest, StoreWithoutCompositionFolderStopsTheSendAtGetProps)
{
    ASSERT_EQ(SendScoreMail(1), S_OK);
    RunSql("DELETE FROM store_props WHERE tag = 2164523266");
    // MAPI_W_ERRORS_RETURNED is a warning, which SUCCEEDED would accept, so the exact code is
    // compared. The count below shows that the Outbox still holds just the first mail.
    EXPECT_EQ(SendScoreMail(1), MAPI_W_ERRORS_RETURNED);
    EXPECT_EQ(MessagesIn(kOutbox).size(), 1u);
}

TEST_F(StoreOpenTest, FilesThatAreNoSoundStoreFailTheOpenUntouched)
{
    std::vector<BYTE> garbage(8192);
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = PatternByte(i);
    std::vector<BYTE> foreignHeader(4096, 0);
    const char magic[] = "SQLite format 3";
    // sizeof counts the terminating zero, so 16 bytes are copied: the full header string of an
    // SQLite file. The other 4080 bytes stay zero.
    std::copy(magic, magic + sizeof magic, foreignHeader.begin());
    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"garbage", [&] { WriteStoreFile(garbage); }},
        {"empty file", [&] { WriteStoreFile({}); }},
        {"header only", [&] { WriteStoreFile(foreignHeader); }},
        {"another application's database",
         [&] { RunSql("CREATE TABLE notes(text); INSERT INTO notes VALUES('keep me')"); }},
        {"a layout from a later version",
         [&] {
             ASSERT_EQ(SendScoreMail(1), S_OK);
             RunSql("PRAGMA user_version = 3");
         }},
        {"a truncated store",
         [&] {
             ASSERT_EQ(SendScoreMail(256 * 1024), S_OK);
             // Moves the log's pages into the store file and empties the log, so the cut below
             // removes real pages that no log can supply again.
             RunSql("PRAGMA wal_checkpoint(TRUNCATE)");
             std::filesystem::resize_file(StorePath(), std::filesystem::file_size(StorePath()) / 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the log and index of the previous case too, which SQLite could otherwise take for
        // the next file's own.
        std::filesystem::remove_all(StorePath().parent_path());
        std::filesystem::create_directories(StorePath().parent_path());
        c.make();
        ExpectOpenFailsLeavingFile(MAPI_E_CORRUPT_STORE);
    }
}

TEST_F(StoreOpenTest, StoreHeldByAnotherWriterFailsTheSubmitAfterTheBusyTimeout)
{
    ASSERT_EQ(SendScoreMail(1), S_OK);
    // The child reports on the first pipe whether it holds the lock; the parent ends the hold by
    // closing the second, which the child sees as end of file.
    int locked[2], release[2];
    ASSERT_EQ(pipe(locked), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Without this the child's own copy of the write end would keep its read below from ever
        // seeing end of file.
        close(release[1]);
        sqlite3* db = nullptr;
        const bool held = sqlite3_open(StorePath().c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
        const char state = held ? 'L' : 'E';
        (void)!write(locked[1], &state, 1);
        char done;
        (void)!read(release[0], &done, 1);
        // Leaving the process drops the lock with the transaction still open, so nothing of it is
        // committed.
        _exit(held ? 0 : 1);
    }
    // With the parent's copy closed, a child that dies before writing gives a read of 0 bytes
    // instead of a hang.
    close(locked[1]);
    close(release[0]);
    char state = 0;
    const auto got = read(locked[0], &state, 1);
    close(locked[0]);
    if (got != 1 || state != 'L') {
        close(release[1]);
        waitpid(child, nullptr, 0);
        FAIL() << "the other writer could not take the store";
    }

    // Opening and composing never wait for a writer; the commit does.
    EXPECT_EQ(SendScoreMail(1), MAPI_E_BUSY);

    close(release[1]);
    int status = 0;
    // Reaping the child first makes sure its lock is gone before the last send. The count of 1
    // shows the busy send left no mail behind.
    waitpid(child, &status, 0);
    EXPECT_EQ(MessagesIn(kOutbox).size(), 1u);
    EXPECT_EQ(SendScoreMail(1), S_OK);
}

}  // namespace
}  // namespace messaging::testing
