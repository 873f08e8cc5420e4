// The store shared as SQLite shares it: our presses and readers beside each
// other and beside the sqlite3 shell as a second client. Verdicts: every
// mail is read whole and as it stood at one moment, or the read fails
// clearly; never a mix; a press while any reader is stopped goes through;
// every state SQLite reads as sound is read; a mail is never handed out
// with fewer attachments than it was composed with, or with another's.
#include "store_fixture.h"

#include "platform/messaging/engine/draft_content.h"

#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <random>

namespace messaging::testing {
namespace {

namespace fs = std::filesystem;

// A hang fails the test instead of holding the run until its timeout.
class HangGuard {
public:
    HangGuard() { ::alarm(120); }
    ~HangGuard() { ::alarm(0); }
};

// The sqlite3 shell run on the store, as a player's SQLite browser or backup
// tool would: its exit status, 124 when it outran its time limit.
int Shell(const fs::path& store, const std::string& sql)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::execlp("timeout", "timeout", "30", "sqlite3", "-bail", store.c_str(), sql.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// A program's exit status, its output dropped.
int RunProgram(std::vector<std::string> argv)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        std::vector<char*> args;
        for (std::string& arg : argv)
            args.push_back(arg.data());
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// 0 when every Outbox mail reads whole: one attachment each, its bytes the
// pattern of its length.
int ReadEveryMailWhole(StoreReader& reader)
{
    auto outbox = reader.Messages(kOutbox);
    if (!outbox)
        return 2;
    for (const StoredMessage& mail : *outbox) {
        if (mail.damage || mail.attachments.size() != 1)
            return 3;
        auto bytes = ReadToEnd(reader, mail.attachments[0]);
        if (!bytes || *bytes != PatternBytes(mail.attachments[0].dataLength))
            return 4;
    }
    return 0;
}

class StoreSharingTest : public DeviceRootTest {
protected:
    fs::path Sibling(const char* suffix) const { return StorePath().string() + suffix; }

    // Mail 1 keeps its data in the store, mail 2 in a content file.
    void SendTwoMails()
    {
        ASSERT_EQ(SendScoreMail(5000), S_OK);
        ASSERT_EQ(SendScoreMail(kInlineLimit + 5000), S_OK);
    }

    // A child that reads mail 2's content file a block at a time and stops
    // after the first; once continued it reads both mails to the end, and
    // the Outbox again, which must now hold `later` mails.
    pid_t StoppedMidAttachment(std::size_t later)
    {
        const pid_t child = ::fork();
        if (child == 0) {
            auto reader = StoreReader::OpenDefault();
            if (!reader)
                ::_exit(1);
            auto outbox = reader->Messages(kOutbox);
            if (!outbox || outbox->size() != 2)
                ::_exit(1);
            BYTE buffer[1000];
            AttachmentData data = reader->OpenData(outbox->at(1).attachments.at(0), sizeof buffer);
            if (!data.Read(buffer, sizeof buffer))
                ::_exit(1);
            ::raise(SIGSTOP);
            for (const StoredMessage& mail : *outbox) {
                auto bytes = ReadToEnd(*reader, mail.attachments.at(0));
                if (!bytes || *bytes != PatternBytes(mail.attachments[0].dataLength))
                    ::_exit(2);
            }
            auto again = reader->Messages(kOutbox);
            ::_exit(again && again->size() == later ? 0 : 3);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, WUNTRACED), child);
        EXPECT_TRUE(WIFSTOPPED(status));
        return child;
    }

    // A connection of another program stopped inside a read transaction:
    // it holds one read mark of the log, as our reader stopped mid-mail does.
    pid_t StoppedHoldingAReadMark()
    {
        const pid_t child = ::fork();
        if (child == 0) {
            sqlite3* db = nullptr;
            if (sqlite3_open_v2(StorePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
                sqlite3_exec(db, "BEGIN; SELECT count(*) FROM messages", nullptr, nullptr, nullptr) != SQLITE_OK)
                ::_exit(1);
            ::raise(SIGSTOP);
            ::_exit(0);
        }
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, WUNTRACED), child);
        EXPECT_TRUE(WIFSTOPPED(status));
        return child;
    }

    static int Finish(pid_t child)
    {
        ::kill(child, SIGCONT);
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
};

// Whatever the shell does while our reader is stopped half-way through an
// attachment, the reader goes on to read every mail whole, and a press in
// the meantime goes through.
TEST_F(StoreSharingTest, ShellBesideAStoppedReaderTearsNoRead)
{
    HangGuard hang;
    struct Case {
        const char* name;
        const char* sql;
    };
    const Case cases[] = {
        {"an update and its auto-checkpoint", "PRAGMA wal_autocheckpoint = 1; UPDATE message_props SET value = value"},
        {"a TRUNCATE checkpoint", "UPDATE message_props SET value = value; PRAGMA wal_checkpoint(TRUNCATE)"},
        {"a VACUUM", "VACUUM"},
        {"a read-only query that closes last", "SELECT count(*) FROM messages"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        SendTwoMails();
        const pid_t reader = StoppedMidAttachment(3);
        EXPECT_EQ(Shell(StorePath(), c.sql), 0);
        EXPECT_EQ(SendScoreMail(300), S_OK);
        EXPECT_EQ(Shell(StorePath(), c.sql), 0);
        EXPECT_EQ(Finish(reader), 0);
    }
}

// A reader stopped holding its read mark holds up no press, ours or the
// shell's; only the log's restart waits, and the shell's checkpoint, which
// must wait for it, fails busy rather than fold pages the reader still
// needs.
TEST_F(StoreSharingTest, ReadMarkHeldByAStoppedReaderHoldsUpNoPress)
{
    HangGuard hang;
    SendTwoMails();
    const pid_t reader = StoppedHoldingAReadMark();
    for (int press = 0; press < 40; ++press)
        ASSERT_EQ(SendScoreMail(press % 2 ? 300 : kInlineLimit + 300), S_OK);
    EXPECT_EQ(Shell(StorePath(), "UPDATE store_props SET value = value"), 0);
    EXPECT_NE(Shell(StorePath(), "PRAGMA busy_timeout = 0; PRAGMA wal_checkpoint(TRUNCATE)"), 124);
    EXPECT_EQ(Finish(reader), 0);
    auto read = StoreReader::OpenDefault();
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(ReadEveryMailWhole(*read), 0);
    EXPECT_EQ(MessagesIn(kOutbox).size(), 42u);
}

// Readers stopped at whatever point a random moment finds them (opening,
// mid-rows, mid-attachment, between mails), again and again, while presses
// go on: each press goes through while the reader is stopped, and each
// read finds every mail whole.
TEST_F(StoreSharingTest, ReadersStoppedAtAnyPointReadWholeMailsAndHoldUpNoPress)
{
    HangGuard hang;
    SendTwoMails();
    // The reader reads round after round until the presses are done, so
    // that every press stops it somewhere, however fast either runs.
    int pressesDone[2];
    ASSERT_EQ(::pipe(pressesDone), 0);
    const pid_t reader = ::fork();
    if (reader == 0) {
        // Never left stopped behind a test that ended early.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(pressesDone[1]);
        for (pollfd done{pressesDone[0], POLLIN, 0}; ::poll(&done, 1, 0) == 0;) {
            auto store = StoreReader::OpenDefault();
            if (!store)
                ::_exit(1);
            if (const int read = ReadEveryMailWhole(*store); read != 0)
                ::_exit(read);
        }
        ::_exit(0);
    }
    ::close(pressesDone[0]);
    // Another connection open throughout, as a player's own SQLite program
    // may hold one, so the reader never opens the store first and rebuilds
    // the log's index: stopped in that, it holds every writer off (wal.html;
    // StoreDamageTest stops a rebuild on purpose), each press then waiting
    // out the busy timeout, and how often a stop landed there followed the
    // machine's load, as did the test's time.
    auto other = StoreReader::OpenDefault();
    ASSERT_TRUE(other.ok()) << other.error().message;
    std::mt19937 random(20261218);
    int status = 0;
    bool stoppedEveryTime = true;
    for (int press = 0; press < 40; ++press) {
        ::usleep(std::uniform_int_distribution<useconds_t>(0, 20000)(random));
        int stopped = 0;
        if (::kill(reader, SIGSTOP) != 0 || ::waitpid(reader, &stopped, WUNTRACED) != reader || !WIFSTOPPED(stopped)) {
            status = stopped;
            stoppedEveryTime = false;
            break;
        }
        EXPECT_EQ(SendScoreMail(press % 3 ? 700 : kInlineLimit + 700), S_OK);
        ::kill(reader, SIGCONT);
    }
    ::close(pressesDone[1]);
    if (stoppedEveryTime) {
        ASSERT_EQ(::waitpid(reader, &status, 0), reader);
    }
    ASSERT_TRUE(WIFEXITED(status)) << "reader ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Two presses at once, again and again, beside a reader: every state the
// store passes through is one SQLite reads, and so do we; the store ends
// whole, with every mail.
TEST_F(StoreSharingTest, TwoPressesAtOnceNeverLeaveAStoreAnyProgramRefuses)
{
    HangGuard hang;
    ASSERT_EQ(SendScoreMail(100), S_OK);
    constexpr int kPresses = 25;
    pid_t lanes[2];
    for (pid_t& lane : lanes) {
        lane = ::fork();
        if (lane == 0) {
            for (int press = 0; press < kPresses; ++press)
                if (SendScoreMail(press % 2 ? 900 : kInlineLimit + 900) != S_OK)
                    ::_exit(1);
            ::_exit(0);
        }
    }
    int running = 2;
    while (running > 0) {
        auto reader = StoreReader::OpenDefault();
        if (reader) {
            EXPECT_EQ(ReadEveryMailWhole(*reader), 0);
        } else
            EXPECT_EQ(reader.error().code, MAPI_E_BUSY) << reader.error().message;
        for (pid_t& lane : lanes) {
            int status = 0;
            if (lane > 0 && ::waitpid(lane, &status, WNOHANG) == lane) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                lane = 0;
                --running;
            }
        }
    }
    EXPECT_EQ(SqlAnswer(StorePath(), "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(MessagesIn(kOutbox).size(), 1u + 2 * kPresses);
    EXPECT_EQ(SendScoreMail(100), S_OK);
}

// A log that holds the store's latest commit, as a writer killed after it
// leaves it.
void LeaveChangeInLog(const fs::path& store, const char* sql)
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

// The log's last frame of page 1, copied into the store file, as a fold
// cut short after its first page leaves it: the header then counts pages
// that only the log holds.
void FoldOnlyFirstPage(const fs::path& store)
{
    const auto log = FileBytes(store.string() + "-wal");
    ASSERT_GE(log.size(), 32u);
    const auto bigEndian = [&](std::size_t at) {
        return std::uint32_t{log[at]} << 24 | std::uint32_t{log[at + 1]} << 16 | std::uint32_t{log[at + 2]} << 8 |
            log[at + 3];
    };
    const std::size_t pageSize = bigEndian(8);
    std::size_t lastFirstPage = 0;
    for (std::size_t frame = 32; frame + 24 + pageSize <= log.size(); frame += 24 + pageSize)
        if (bigEndian(frame) == 1)
            lastFirstPage = frame + 24;
    ASSERT_NE(lastFirstPage, 0u);
    const int fd = ::open(store.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, log.data() + lastFirstPage, pageSize, 0), static_cast<ssize_t>(pageSize));
    ::close(fd);
}

void SetHeaderByte(const fs::path& store, off_t at, BYTE value)
{
    const int fd = ::open(store.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, &value, 1, at), 1);
    ::close(fd);
}

// States SQLite reads as sound, with the latest mail in the log alone:
// readers see it, presses go on, and SQLite's own check agrees.
TEST_F(StoreSharingTest, EveryStateSqliteReadsIsReadWithTheLogsMail)
{
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> arrange;
    };
    const Case cases[] = {
        {"a fold cut short: the header counts pages the log holds", FoldOnlyFirstPage},
        {"write version 1 in the header", [](const fs::path& store) { SetHeaderByte(store, 18, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        SendTwoMails();
        // Grows the store by pages that only the log holds.
        LeaveChangeInLog(StorePath(),
                         "PRAGMA wal_autocheckpoint = 0; CREATE TABLE padding(bytes);"
                         "INSERT INTO padding VALUES(randomblob(200000));"
                         "UPDATE messages SET folder = (SELECT id FROM folders WHERE name = 'Sent Items') "
                         "WHERE id = 1");
        c.arrange(StorePath());
        EXPECT_EQ(SqlAnswer(StorePath(), "SELECT count(*) FROM messages WHERE folder = 2"), "1");
        EXPECT_EQ(MessagesIn(kOutbox).size(), 1u);
        EXPECT_EQ(MessagesIn(kSentItems).size(), 1u);
        EXPECT_EQ(SendScoreMail(300), S_OK);
        EXPECT_EQ(MessagesIn(kOutbox).size(), 2u);
        EXPECT_EQ(SqlAnswer(StorePath(), "PRAGMA integrity_check"), "ok");
    }
}

// The rows of a mail's attachments lost, added or swapped between mails:
// the mail is named damaged, and its data is never rendered as the mail's.
TEST_F(StoreSharingTest, MailWithoutTheAttachmentsItWasComposedWithIsNamedDamaged)
{
    struct Case {
        const char* name;
        const char* sql;
        std::vector<bool> damaged;
    };
    const Case cases[] = {
        {"an attachment row lost", "DELETE FROM attachments WHERE id = 2", {false, true}},
        {"rows swapped between mails",
         "UPDATE attachments SET message = message + 10; UPDATE attachments SET message = 13 - message",
         {true, true}},
        {"another mail's attachment moved over",
         "UPDATE attachments SET message = 2, num = num + 1 WHERE id = 1",
         {true, true}},
        {"a mail from before the record",
         "UPDATE messages SET attachment_digests = NULL WHERE id = 1; "
         "DELETE FROM attachments WHERE id = 1",
         {false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        SendTwoMails();
        RunSql(StorePath(), c.sql);
        const auto outbox = MessagesIn(kOutbox);
        ASSERT_EQ(outbox.size(), c.damaged.size());
        for (std::size_t i = 0; i < outbox.size(); ++i) {
            EXPECT_EQ(outbox[i].damage.has_value(), c.damaged[i]) << "mail " << outbox[i].id;
            if (outbox[i].damage) {
                EXPECT_NE(outbox[i].damage->find("attachment"), std::string::npos) << *outbox[i].damage;
            }
        }
    }
}

// Half the page of the attachments' unique index zeroed: the lookup by mail
// finds no attachment rows, and each mail is named damaged, or SQLite
// reports the damage; none reads as a mail without attachments.
TEST_F(StoreSharingTest, DamagedAttachmentIndexNeverYieldsAMailWithoutItsAttachment)
{
    SendTwoMails();
    ASSERT_EQ(SendScoreMail(7000), S_OK);
    const auto page = std::stoll(
        SqlAnswer(StorePath(), "SELECT rootpage FROM sqlite_schema WHERE name = 'sqlite_autoindex_attachments_1'"));
    ASSERT_EQ(Shell(StorePath(), "PRAGMA wal_checkpoint(TRUNCATE)"), 0);
    const int fd = ::open(StorePath().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::vector<BYTE> zeros(2048, 0);
    ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), (page - 1) * 4096 + 2048), 2048);
    ::close(fd);

    auto reader = StoreReader::OpenDefault();
    if (!reader) {
        EXPECT_EQ(reader.error().code, MAPI_E_CORRUPT_STORE) << reader.error().message;
        return;
    }
    auto outbox = reader->Messages(kOutbox);
    if (!outbox) {
        EXPECT_EQ(outbox.error().code, MAPI_E_CORRUPT_STORE) << outbox.error().message;
        return;
    }
    for (const StoredMessage& mail : *outbox)
        EXPECT_TRUE(mail.damage || mail.attachments.size() == 1) << "mail " << mail.id;
}

// The first line a program prints, or nothing when it fails.
std::string OutputOf(const std::string& command)
{
    std::string line;
    if (FILE* out = ::popen(command.c_str(), "r")) {
        char buffer[256];
        if (std::fgets(buffer, sizeof buffer, out))
            line = buffer;
        if (::pclose(out) != 0)
            line.clear();
    }
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

// Storage cards and USB sticks: FAT and exFAT have no hard links, no modes
// and coarse times. The store is made there, pressed into and read: on the
// kernel's own FAT where it has one, else on exFAT through FUSE (fusefat
// cannot shorten a file, so no SQLite log can be kept on it).
TEST_F(StoreSharingTest, StoreIsMadeAndKeptOnFatOrExfat)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a FAT image";
    const fs::path image = root() / "card.img";
    const fs::path card = root() / "card";
    fs::create_directories(card);
    std::ofstream(image).close();
    fs::resize_file(image, 64ull << 20);
    std::string loop;
    ASSERT_EQ(RunProgram({"mkfs.vfat", image.string()}), 0) << "mkfs.vfat (dosfstools) is needed";
    if (RunProgram({"mount", "-t", "vfat", "-o", "loop", image.string(), card.string()}) != 0) {
        ASSERT_EQ(RunProgram({"mkfs.exfat", image.string()}), 0) << "mkfs.exfat (exfatprogs) is needed";
        loop = OutputOf("losetup -f --show '" + image.string() + "'");
        if (loop.empty())
            GTEST_SKIP() << "no FAT in this kernel and no loop device for exFAT through FUSE";
        if (RunProgram({"mount.exfat-fuse", loop, card.string()}) != 0) {
            RunProgram({"losetup", "-d", loop});
            GTEST_SKIP() << "no FAT in this kernel and exfat-fuse cannot mount here";
        }
    }
    {
        ScopedEnv device("SENDWICK_DEVICE_ROOT", card.c_str());
        EXPECT_EQ(SendScoreMail(5000), S_OK);
        EXPECT_EQ(SendScoreMail(kInlineLimit + 5000), S_OK);
        auto reader = StoreReader::OpenDefault();
        EXPECT_TRUE(reader.ok()) << (reader ? "" : reader.error().message);
        if (reader) {
            EXPECT_EQ(ReadEveryMailWhole(*reader), 0);
        }
        EXPECT_EQ(MessagesIn(kOutbox).size(), 2u);
    }
    EXPECT_EQ(::umount2(card.c_str(), 0), 0);
    if (!loop.empty())
        RunProgram({"losetup", "-d", loop});
}

}  // namespace
}  // namespace messaging::testing
