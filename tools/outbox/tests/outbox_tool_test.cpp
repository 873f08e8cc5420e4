// sendwick-outbox run as its own process: the listing, mails that an
// independent MIME parser reads back to what was sent, repeat exports that
// change nothing, the command line's conventions, the export folder, and
// exports stopped part-way.
#include "platform/testing/small_disk.h"
#include "tools/outbox/tests/tool_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace messaging::testing {
namespace {

// Nearly every test here puts mails into a fresh store with SendScoreMail, runs the tool as a
// child process through Tool, and judges it by exit code, output and the files it leaves. Where a
// command may only read, the store file's bytes are taken before the run and compared afterwards.
// Loops that need a clean start delete the store and export folders under root() between passes.
// The interrupted exports use StartTool and Finish instead of Tool, so that the test can signal
// the child while it is still writing.
TEST_F(OutboxToolTest, ListShowsEachMessageOfTheFolder)
{
    ASSERT_EQ(SendScoreMail(5000), S_OK);
    const ProgramRun run = Tool({"list"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The attachment line carries two different numbers, 5000 content bytes and a stored size
    // property of 5016, so a listing that mixed up the two would fail here.
    for (const char* line :
         {"Outbox: 1 message\n", "submitted, waiting to be sent\n", "  To: scores@korvane-zarq.example (SMTP)\n",
          "  Subject: Korvane Zarq score data\n", "  Flags: 0x28\n",
          "  Attachment: Korvane_Zarq_gamepos_best.bin, 5000 bytes, size property 5016\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin:\n" << run.out;

    // A folder without mails is a success: exit 0, and the count line is the whole output.
    const ProgramRun drafts = Tool({"list", "Drafts"});
    EXPECT_EQ(drafts.exitCode, 0);
    EXPECT_EQ(drafts.out, "Drafts: 0 messages\n");
}

TEST_F(OutboxToolTest, ExportedMailReadsBackToWhatWasSent)
{
    // The UTF-16 fields are what goes into the store; the UTF-8 fields are what the parser must
    // give back for them.
    struct Case {
        std::uint64_t size;
        const char16_t* subject;
        const char16_t* fileName;
        const char* subjectUtf8;
        const char* fileNameUtf8;
    };
    const Case cases[] = {
        {0, kSubject, kFileName, "Korvane Zarq score data", "Korvane_Zarq_gamepos_best.bin"},
        {8192, kSubject, kFileName, "Korvane Zarq score data", "Korvane_Zarq_gamepos_best.bin"},
        {5000, u"Punktestand f\u00fcr Zarq \u2013 \u6570\u636e", u"Sp\u00e4lst\u00e4nd \u6570.bin",
         "Punktestand für Zarq – 数据", "Spälständ 数.bin"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(SendScoreMail(c.size, c.fileName), S_OK);
        // SendScoreMail takes a file name but no subject, so a different subject is written into
        // the store afterwards, to the mail just sent, which is the last one in the Outbox.
        if (std::u16string_view(c.subject) != kSubject) {
            ASSERT_NO_FATAL_FAILURE(SetSubject(MessagesIn(kOutbox).back().id, c.subject));
        }
    }
    // Taken after the subject edits, so that any difference found later comes from the export
    // itself.
    const auto storeBefore = FileBytes(StorePath());

    const ProgramRun run = Tool({"export", ExportDir().string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(FileBytes(StorePath()), storeBefore);

    // The checks below pair outbox[i] with cases[i], which relies on the Outbox listing mails in
    // the order they were sent.
    const auto outbox = MessagesIn(kOutbox);
    ASSERT_EQ(outbox.size(), std::size(cases));
    ASSERT_EQ(Exported().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.fileNameUtf8);
        // Copying code unit by code unit into a narrow string is correct only because a Message-ID
        // here is plain ASCII.
        const std::u16string wideId = *outbox[i].messageId();
        const std::string id(wideId.begin(), wideId.end());
        const auto eml = root() / "export" / (id.substr(1, id.size() - 2) + ".eml");
        ASSERT_TRUE(std::filesystem::exists(eml));
        const auto payload = root() / "payload.bin";
        const std::string parsed = Parse(eml, payload);
        EXPECT_NE(parsed.find("\"to\": [\"scores@korvane-zarq.example\"]"), std::string::npos) << parsed;
        // The search text includes the closing quote, so a value that merely begins with the
        // expected subject does not pass.
        EXPECT_NE(parsed.find(std::string("\"subject\": \"") + c.subjectUtf8 + "\""), std::string::npos) << parsed;
        EXPECT_NE(parsed.find(std::string("\"filename\": \"") + c.fileNameUtf8 + "\""), std::string::npos) << parsed;
        EXPECT_NE(parsed.find("\"message_id\": \"" + id + "\""), std::string::npos) << parsed;
        EXPECT_NE(parsed.find("\"mime_version\": \"1.0\""), std::string::npos) << parsed;
        EXPECT_NE(parsed.find("\"date\": \""), std::string::npos) << parsed;
        EXPECT_NE(parsed.find("\"encoding\": \"base64\""), std::string::npos) << parsed;
        EXPECT_NE(parsed.find("\"defects\": 0"), std::string::npos) << parsed;
        EXPECT_EQ(FileBytes(payload), Pattern(c.size));
    }

    // The non-ASCII name travels as RFC 2231 filename*, with a plain name for older readers.
    const std::u16string wideId = *outbox[2].messageId();
    const std::string id(wideId.begin(), wideId.end());
    const std::string raw = ReadText(root() / "export" / (id.substr(1, id.size() - 2) + ".eml"));
    // The value is percent-encoded UTF-8: ä is the two bytes C3 A4, the space is 20, and 数 is the
    // three bytes E6 95 B0.
    EXPECT_NE(raw.find("filename*=UTF-8''Sp%C3%A4lst%C3%A4nd%20%E6%95%B0.bin"), std::string::npos)
        << raw.substr(0, 900);
    // The plain name has one underscore per character, not per UTF-8 byte: ä and 数 each become a
    // single _, while the space stays.
    EXPECT_NE(raw.find("name=\"Sp_lst_nd _.bin\""), std::string::npos) << raw.substr(0, 900);
    // The leading ASCII word stays readable, and the encoded word starts only where it is needed.
    EXPECT_NE(raw.find("Subject: Punktestand =?UTF-8?"), std::string::npos) << raw.substr(0, 900);
}

TEST_F(OutboxToolTest, ExportingAgainChangesNothing)
{
    ASSERT_EQ(SendScoreMail(3000), S_OK);
    ASSERT_EQ(SendScoreMail(20), S_OK);
    ASSERT_EQ(Tool({"export", ExportDir().string()}).exitCode, 0);
    const auto first = Exported();
    ASSERT_EQ(first.size(), 2u);
    std::vector<std::vector<BYTE>> contents;
    // Equal bytes alone would not show a rewrite. A file replaced by an identical new one gets
    // another inode number, so the inode is recorded too.
    std::vector<ino_t> inodes;
    for (const auto& file : first) {
        contents.push_back(FileBytes(file));
        struct stat info {};
        stat(file.c_str(), &info);
        inodes.push_back(info.st_ino);
    }

    ASSERT_EQ(Tool({"export", ExportDir().string()}).exitCode, 0);
    // Comparing the whole list first also makes sure that index i below means the same file as in
    // the first export.
    ASSERT_EQ(Exported(), first);
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(FileBytes(first[i]), contents[i]);
        struct stat info {};
        stat(first[i].c_str(), &info);
        EXPECT_EQ(info.st_ino, inodes[i]) << "an identical file is left in place";
    }
}

// The attachment is encoded in blocks of whole lines: sizes around a line
// (57 bytes in, 76 out), around a block and across several blocks must give
// exactly what an independent encoder writes, line breaks and padding alike.
TEST_F(OutboxToolTest, ExportedAttachmentIsTheBase64OfAnIndependentEncoder)
{
    // 57 * 4599 is 262143, the largest multiple of 57 that fits in 256 KiB. It is also a multiple
    // of 3, so a full block ends without padding. Sizes 1, 2 and 3 give two, one and no padding
    // characters. The last size, 3145730, is twelve full blocks and 14 bytes more.
    const std::uint64_t sizes[] = {
        0, 1, 2, 3, 56, 57, 58, 76, 114, 57 * 4599 - 1, 57 * 4599, 57 * 4599 + 1, (3ull << 20) + 2};
    for (const std::uint64_t size : sizes) {
        SCOPED_TRACE(size);
        // Each size starts without a store and without earlier exports, so that exactly one file
        // exists and front() is the right one.
        std::filesystem::remove_all(root() / "Messaging");
        std::filesystem::remove_all(root() / "export");
        ASSERT_EQ(SendScoreMail(size), S_OK);
        ASSERT_EQ(Tool({"export", ExportDir().string()}).exitCode, 0);
        ASSERT_EQ(Exported().size(), 1u);
        const std::string raw = ReadText(Exported().front());

        const std::string partHeader = "Content-Transfer-Encoding: base64\n";
        const auto header = raw.find(partHeader);
        ASSERT_NE(header, std::string::npos);
        // The blank line after the encoding header ends the part's headers, whichever others stand
        // between them.
        const auto bodyStart = raw.find("\n\n", header);
        // The line break just before a MIME boundary belongs to the boundary, so it is left out of
        // the body. The body keeps the line break that ends its last base64 line, which
        // encodebytes writes as well. For size 0 both sides are empty.
        const auto bodyEnd = raw.find("\n--=-sendwick-", bodyStart);
        ASSERT_NE(bodyEnd, std::string::npos);
        const std::string body = raw.substr(bodyStart + 2, bodyEnd - (bodyStart + 2));

        const auto data = root() / "data.bin";
        const std::vector<BYTE> pattern = Pattern(size);
        // The stream is a temporary, closed at the end of this statement, so the data is on disk
        // before Python opens the file.
        std::ofstream(data, std::ios::binary)
            .write(reinterpret_cast<const char*>(pattern.data()), static_cast<std::streamsize>(pattern.size()));
        // encodebytes breaks after 76 characters and ends the last line too. Writing to
        // stdout.buffer passes the bytes on without text conversion.
        const ProgramRun python = RunProgram(
            {"/usr/bin/python3", "-c",
             "import base64, sys; sys.stdout.buffer.write(base64.encodebytes(open(sys.argv[1], 'rb').read()))",
             data.string()});
        ASSERT_EQ(python.exitCode, 0) << python.err;
        // A plain == inside EXPECT_TRUE keeps a failure down to the two sizes; EXPECT_EQ would
        // print texts of up to about 4 MiB.
        EXPECT_TRUE(body == python.out) << body.size() << " bytes against " << python.out.size();
    }
}

TEST_F(OutboxToolTest, ExportMemoryStaysFlatAsTheAttachmentGrows)
{
    // The lambda returns a value, so it has to use EXPECT: a failing ASSERT does a bare return,
    // which compiles only in a void function.
    const auto peakFor = [&](std::uint64_t size) {
        std::filesystem::remove_all(root() / "Messaging");
        std::filesystem::remove_all(root() / "export");
        EXPECT_EQ(SendScoreMail(size), S_OK);
        const ProgramRun run = Tool({"export", ExportDir().string()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return run.peakKiB;
    };
    const long small = peakFor(1ull << 20);
    const long large = peakFor(128ull << 20);
    // The attachment grows by 127 MiB and the peak may grow by less than 8 MiB, so holding the
    // content or its encoding in memory fails clearly, while ordinary variation between runs
    // passes.
    EXPECT_LT(large - small, 8 * 1024) << "small " << small << " KiB, large " << large << " KiB";
}

// Mails are read and written one at a time, each holding its content files
// open only for its turn: an Outbox of more of them than the process may
// have descriptors still exports whole.
TEST_F(OutboxToolTest, OutboxOfMoreContentFilesThanTheStartingDescriptorsExports)
{
    constexpr int kMails = 48;
    for (int i = 0; i < kMails; ++i)
        ASSERT_EQ(SendScoreMail(70000), S_OK);
    // The entries of /proc/self/fd are this process's open descriptors, including the one the
    // iterator itself uses while counting.
    const auto opened =
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max < static_cast<rlim_t>(opened + 2 * kMails))
        GTEST_SKIP() << "the hard descriptor limit here is too low to tell";
    rlimit low = saved;
    // The child inherits this limit. It leaves room for about 24 more descriptors against 48
    // mails, so keeping one open per mail would exceed it. Only the soft limit is lowered, because
    // an unprivileged process could not raise the hard one again.
    low.rlim_cur = static_cast<rlim_t>(opened + kMails / 2);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const ProgramRun run = Tool({"export", ExportDir().string()});
    // Restored before any check, so that Exported() and the tests that follow run under the normal
    // limit.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(Exported().size(), static_cast<std::size_t>(kMails));
}

TEST_F(OutboxToolTest, CommandLineFollowsTheConventions)
{
    constexpr std::string_view kUsageStart = "Usage:\n  sendwick-outbox [OPTION";
    ASSERT_EQ(SendScoreMail(1), S_OK);
    const auto before = FileBytes(StorePath());
    // usageOnStdout marks the rows where help was asked for. Rows with exit code 2 must print the
    // same usage text to stderr instead, and rows with 66 or 78 print no usage there.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        bool usageOnStdout;
        const char* errorPart;
    };
    // The rows keep apart an option no command knows (--all) and a known one given to the wrong
    // command (--due with list). After a bare -- the word --help is an operand, so list looks for
    // a folder of that name. --config is tried both with = and as a separate argument.
    const Case cases[] = {
        {{"--help"}, 0, true, ""},
        {{"-h"}, 0, true, ""},
        {{"list", "--help"}, 0, true, ""},
        {{"export", "-h"}, 0, true, ""},
        {{}, 2, false, "no command"},
        {{"frobnicate"}, 2, false, "unknown command frobnicate"},
        {{"--frobnicate"}, 2, false, "Unknown option --frobnicate"},
        {{"list", "--all"}, 2, false, "Unknown option --all"},
        {{"send", "--all"}, 2, false, "Unknown option --all"},
        {{"list", "Inbox", "Outbox"}, 2, false, "wrong number of operands"},
        {{"export"}, 2, false, "wrong number of operands"},
        {{"send", "now"}, 2, false, "wrong number of operands for send"},
        {{"list", "--due"}, 2, false, "options of send only"},
        {{"status", "--config=x.conf"}, 2, false, "--config is not an option of status"},
        {{"list", "--", "--help"}, 66, false, "no folder named \"--help\""},
        {{"list", "Nowhere"}, 66, false, "no folder named \"Nowhere\""},
        {{"send", "--config=/nonexistent/a.conf"}, 78, false, "/nonexistent/a.conf"},
        {{"check", "--config", "/nonexistent/b.conf", "--"}, 78, false, "/nonexistent/b.conf"},
    };
    for (const Case& c : cases) {
        const ProgramRun run = Tool(c.args);
        // Set after the run, so that a failing check shows what this command line printed.
        SCOPED_TRACE(run.out + run.err);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.out.starts_with(kUsageStart), c.usageOnStdout);
        EXPECT_EQ(run.err.find(kUsageStart) != std::string::npos, c.exitCode == 2);
        EXPECT_NE(run.err.find(c.errorPart), std::string::npos);
        if (c.usageOnStdout) {
            EXPECT_EQ(run.err, "");
        }
    }
    // The help is made from the option table: every command and option, with its argument.
    const ProgramRun help = Tool({"--help"});
    for (const char* part : {"export DIR", "setup ADDRESS", "--config=FILE", "--retry-held", "--server=URL",
                             "--auth=KIND", "--no-check", "--version"})
        EXPECT_NE(help.out.find(part), std::string::npos) << part;
    const ProgramRun version = Tool({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_TRUE(version.out.starts_with("sendwick-outbox 1.")) << version.out;
    EXPECT_EQ(FileBytes(StorePath()), before);
}

// A store of the first layout has no delivery records: status reads it as
// list does, every mail waiting, and changes nothing.
TEST_F(OutboxToolTest, StatusReadsAFirstLayoutStoreAsListDoes)
{
    ASSERT_EQ(SendScoreMail(10), S_OK);
    // With the DELETE journal mode, committed data is in the main file and not in a separate log,
    // so the byte comparison below covers the whole store.
    ASSERT_NO_FATAL_FAILURE(Sql("PRAGMA journal_mode = DELETE; DROP TABLE deliveries; DROP TABLE attachment_content; "
                                "PRAGMA user_version = 1;"));
    const auto before = FileBytes(StorePath());
    const ProgramRun list = Tool({"list"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    const ProgramRun status = Tool({"status"});
    EXPECT_EQ(status.exitCode, 0) << status.err;
    // The leading line break ties the 1 to the start of a row, so the digit cannot match somewhere
    // inside another column.
    EXPECT_NE(status.out.find("\n1        waiting "), std::string::npos) << status.out;
    EXPECT_EQ(FileBytes(StorePath()), before);
}

TEST_F(OutboxToolTest, MissingStoreIsOneLineAndNothingIsCreated)
{
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"list"}, {"export", (root() / "out").string()}, {"status"}}) {
        const ProgramRun run = Tool(args);
        EXPECT_EQ(run.exitCode, 66);
        // Comparing the full text, not searching in it, is what proves that there is just one
        // line.
        EXPECT_EQ(run.err, "sendwick-outbox: no message store at " + StorePath().string() + "\n");
    }
    // Neither the store's folder nor the export folder may appear, so export has to find the store
    // missing before it creates its target.
    EXPECT_FALSE(std::filesystem::exists(StorePath().parent_path()));
    EXPECT_FALSE(std::filesystem::exists(root() / "out"));
}

TEST_F(OutboxToolTest, StoreThatIsNotARegularFileIsRefusedAtOnce)
{
    std::filesystem::create_directories(StorePath().parent_path());
    // An ordinary open of a FIFO for reading waits for a writer, and none comes here, so a tool
    // that simply opened the store would hang.
    const auto fifo = [&] { ASSERT_EQ(mkfifo(StorePath().c_str(), 0600), 0); };
    const auto folder = [&] { std::filesystem::create_directory(StorePath()); };
    for (const std::function<void()>& make : {std::function<void()>(fifo), std::function<void()>(folder)}) {
        // Clears what the previous pass made. On the first pass nothing is there, which remove
        // reports without an error.
        std::filesystem::remove(StorePath());
        make();
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"list"}, {"export", ExportDir().string()}}) {
            const ProgramRun run = Tool(args, 30);
            EXPECT_EQ(run.exitCode, 74);
            EXPECT_EQ(run.err, "sendwick-outbox: " + StorePath().string() + " is not a regular file\n");
        }
    }
}

TEST_F(OutboxToolTest, ExportCreatesItsFolderAndRefusesOneItCannotUse)
{
    ASSERT_EQ(SendScoreMail(10), S_OK);
    const auto nested = root() / "a" / "b" / "c";
    const ProgramRun created = Tool({"export", nested.string()});
    EXPECT_EQ(created.exitCode, 0) << created.err;
    // The iterator also returns hidden names, so a count of 1 means the mail alone, with no lock
    // or temporary file left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(nested), std::filesystem::directory_iterator()), 1);

    const auto file = root() / "a-file";
    std::ofstream(file) << "not a folder";
    const ProgramRun onFile = Tool({"export", file.string()});
    EXPECT_EQ(onFile.exitCode, 74);
    EXPECT_EQ(onFile.err, "sendwick-outbox: " + file.string() + " is not a folder\n");

    // The export guards its folder with a lock on the folder itself. Holding that lock here stands
    // in for a second export, and the tool must give up at once instead of waiting for it.
    const int held = open(nested.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const ProgramRun busy = Tool({"export", nested.string()});
    close(held);
    EXPECT_EQ(busy.exitCode, 75);
    EXPECT_NE(busy.err.find("another export into " + nested.string() + " is running"), std::string::npos) << busy.err;
}

TEST_F(OutboxToolTest, ListEscapesStoredTextAndNamesCcAndBcc)
{
    // The name holds a carriage return and U+009B, a control character outside ASCII, so escaping
    // only the ASCII controls would not be enough.
    ASSERT_EQ(SendScoreMail(10, u"a\rb\u009b.bin"), S_OK);
    ASSERT_EQ(SendScoreMail(10), S_OK);
    const auto sent = MessagesIn(kOutbox);
    // The subject holds an escape sequence, a line break followed by text that looks like a
    // listing line, and a final backslash.
    ASSERT_NO_FATAL_FAILURE(SetSubject(sent[0].id, u"\x1b[2J\nmessage 99: submitted\\"));
    // Both mails were sent with a To recipient. Their recipient types are rewritten in the store,
    // Cc for the first mail and Bcc for the second.
    ASSERT_NO_FATAL_FAILURE(Sql(
        "UPDATE recipient_props SET value = " + std::to_string(MAPI_CC) + " WHERE tag = " + TagText(PR_RECIPIENT_TYPE) +
        " AND recipient IN (SELECT id FROM recipients WHERE message = " + std::to_string(sent[0].id) + ");" +
        "UPDATE recipient_props SET value = " + std::to_string(MAPI_BCC) +
        " WHERE tag = " + TagText(PR_RECIPIENT_TYPE) +
        " AND recipient IN (SELECT id FROM recipients WHERE message = " + std::to_string(sent[1].id) + ");"));
    const ProgramRun run = Tool({"list"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // A stored backslash is printed doubled, so that an escape made by the listing can be told
    // from the same characters in the stored text.
    for (const char* line :
         {"  Subject: \\x1b[2J\\nmessage 99: submitted\\\\\n", "  Attachment: a\\rb\\u009b.bin, 10 bytes",
          "  Cc: scores@korvane-zarq.example (SMTP)\n", "  Bcc: scores@korvane-zarq.example (SMTP)\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin:\n" << run.out;
    EXPECT_EQ(run.out.find_first_of("\x1b\r"), std::string::npos);
    // C2 9B is the UTF-8 form of U+009B. It is searched for as a pair, because either byte may be
    // part of another character.
    EXPECT_EQ(run.out.find("\xc2\x9b"), std::string::npos);
    EXPECT_EQ(run.out.find("\nmessage 99"), std::string::npos);
}

// The hidden temporary files an export writes into its folder.
std::vector<std::filesystem::path> Temporaries(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> found;
    // The folder has to exist already, since this form of directory_iterator throws when it cannot
    // open it.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".sendwick-export-"))
            found.push_back(entry.path());
    return found;
}

TEST_F(OutboxToolTest, StoppedExportLeavesNoPartialFileBehind)
{
    // 64 MiB keeps the export busy long enough for the polling below to catch it between its first
    // and last write.
    ASSERT_EQ(SendScoreMail(64ull << 20), S_OK);
    const auto folder = ExportDir();
    // Stops the export once it has written part of its file, then sends it the signal.
    const auto stopPartWay = [&](int signal) {
        const pid_t pid = StartTool({"export", folder.string()});
        bool partWay = false;
        // Polls every millisecond, for a minute or a little more, until exactly one temporary file
        // is there and has grown past 1 MiB.
        for (int i = 0; i < 60000 && !partWay; ++i) {
            const auto found = Temporaries(folder);
            std::error_code ec;
            partWay = found.size() == 1 && std::filesystem::file_size(found[0], ec) > (1u << 20);
            if (!partWay)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Freezing the child first keeps it from finishing between the last poll and the signal.
        // SIGINT and SIGTERM then stay pending until SIGCONT lets it run, while SIGKILL works on a
        // stopped process too.
        kill(pid, SIGSTOP);
        EXPECT_TRUE(partWay) << "the export was never seen part-way";
        kill(pid, signal);
        kill(pid, SIGCONT);
        return Finish(pid);
    };
    // These two come before SIGKILL because each must leave the folder empty. The polling counts
    // on a single temporary file, which a leftover one would upset.
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        // The exit code is 128 plus the signal number: 130 for SIGINT and 143 for SIGTERM.
        EXPECT_EQ(stopPartWay(signal).exitCode, 128 + signal);
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }

    // Killed outright it cannot clean up; the next export does.
    EXPECT_EQ(stopPartWay(SIGKILL).exitCode, 128 + SIGKILL);
    // Shows that there really is a leftover; without it, the next export's cleanup would prove
    // nothing.
    EXPECT_EQ(Temporaries(folder).size(), 1u);
    const ProgramRun next = Tool({"export", folder.string()});
    EXPECT_EQ(next.exitCode, 0) << next.err;
    EXPECT_TRUE(Temporaries(folder).empty());
    EXPECT_EQ(Exported().size(), 1u);
}

TEST_F(OutboxToolTest, ExportingAnUpToDateFolderAgainNeedsNoFreeSpace)
{
    SmallDisk disk(ExportDir(), "2m");
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a tmpfs needs root";
    ASSERT_EQ(SendScoreMail(400 * 1024), S_OK);
    ASSERT_EQ(Tool({"export", ExportDir().string()}).exitCode, 0);
    const auto first = Exported();
    ASSERT_EQ(first.size(), 1u);
    const auto contents = FileBytes(first[0]);
    // The exported mail takes about 540 KiB, as base64 adds a third and the line ends. With 64 KiB
    // free, an export that first wrote a new copy and then compared it would run out of space.
    disk.FillLeaving(64 * 1024);

    const ProgramRun again = Tool({"export", ExportDir().string()});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(FileBytes(first[0]), contents);

    // A mail that does not fit fails alone, naming the reason, and leaves nothing behind.
    ASSERT_EQ(SendScoreMail(400 * 1024), S_OK);
    const ProgramRun full = Tool({"export", ExportDir().string()});
    // One mail failing gives exit code 1 for the run, while the mail already exported stays as it
    // was.
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
    EXPECT_EQ(FileBytes(first[0]), contents);
    EXPECT_TRUE(Temporaries(ExportDir()).empty());
}

}  // namespace
}  // namespace messaging::testing
