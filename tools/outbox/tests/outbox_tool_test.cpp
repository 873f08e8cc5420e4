// sendwick-outbox run as its own process: the listing, mails that an
// independent MIME parser reads back to what was sent, repeat exports that
// change nothing, and errors as one line with the store left alone.
#include "platform/messaging/tests/store_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace messaging::testing {
namespace {

struct ProgramRun {
    int exitCode;
    std::string out;
    std::string err;
    long peakKiB;
};

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class OutboxToolTest : public DeviceRootTest {
protected:
    ProgramRun RunProgram(std::vector<std::string> args)
    {
        const auto outPath = root() / "stdout.txt";
        const auto errPath = root() / "stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ProgramRun run{-1, "", "", 0};
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
            int status = 0;
            rusage usage{};
            wait4(pid, &status, 0, &usage);
            run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
            run.peakKiB = usage.ru_maxrss;
        }
        posix_spawn_file_actions_destroy(&actions);
        run.out = ReadText(outPath);
        run.err = ReadText(errPath);
        return run;
    }

    ProgramRun Tool(std::vector<std::string> args)
    {
        args.insert(args.begin(), OUTBOX_TOOL);
        return RunProgram(std::move(args));
    }

    std::filesystem::path ExportDir()
    {
        const auto dir = root() / "export";
        std::filesystem::create_directories(dir);
        return dir;
    }

    // Python's reading of one exported file, as "key": value JSON text.
    std::string Parse(const std::filesystem::path& eml, const std::filesystem::path& payload)
    {
        const ProgramRun run = RunProgram({"/usr/bin/python3", PARSE_EML, eml.string(), payload.string()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return run.out;
    }

    std::vector<std::filesystem::path> Exported()
    {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(root() / "export"))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }
};

std::vector<BYTE> Pattern(std::uint64_t size)
{
    std::vector<BYTE> bytes(size);
    for (std::uint64_t i = 0; i < size; ++i)
        bytes[i] = PatternByte(i);
    return bytes;
}

TEST_F(OutboxToolTest, ListShowsEachMessageOfTheFolder)
{
    ASSERT_EQ(SendScoreMail(5000).submit, S_OK);
    const ProgramRun run = Tool({"list"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (const char* line : {"Outbox: 1 message\n", "submitted, waiting to be sent\n",
                             "  To: scores@korvane-zarq.example (SMTP)\n", "  Subject: Korvane Zarq score data\n",
                             "  Flags: 0x28\n", "  Attachment: Korvane_Zarq_gamepos_best.bin, 5000 bytes, size property 5016\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\nin:\n" << run.out;

    const ProgramRun drafts = Tool({"list", "Drafts"});
    EXPECT_EQ(drafts.exitCode, 0);
    EXPECT_EQ(drafts.out, "Drafts: 0 messages\n");
}

TEST_F(OutboxToolTest, ExportedMailReadsBackToWhatWasSent)
{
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
    for (const Case& c : cases)
        ASSERT_EQ(SendScoreMail(c.size, c.subject, c.fileName).submit, S_OK);
    const auto storeBefore = FileBytes(StorePath());

    const ProgramRun run = Tool({"export", ExportDir().string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(FileBytes(StorePath()), storeBefore);

    const auto outbox = MessagesIn(kOutbox);
    ASSERT_EQ(outbox.size(), std::size(cases));
    ASSERT_EQ(Exported().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.fileNameUtf8);
        const std::u16string wideId = *outbox[i].messageId();
        const std::string id(wideId.begin(), wideId.end());
        const auto eml = root() / "export" / (id.substr(1, id.size() - 2) + ".eml");
        ASSERT_TRUE(std::filesystem::exists(eml));
        const auto payload = root() / "payload.bin";
        const std::string parsed = Parse(eml, payload);
        EXPECT_NE(parsed.find("\"to\": [\"scores@korvane-zarq.example\"]"), std::string::npos) << parsed;
        EXPECT_NE(parsed.find(std::string("\"subject\": \"") + c.subjectUtf8 + "\""), std::string::npos) << parsed;
        EXPECT_NE(parsed.find(std::string("\"filename\": \"") + c.fileNameUtf8 + "\""), std::string::npos) << parsed;
        EXPECT_NE(parsed.find("\"message_id\": \"" + id + "\""), std::string::npos) << parsed;
        EXPECT_NE(parsed.find("\"mime_version\": \"1.0\""), std::string::npos) << parsed;
        EXPECT_NE(parsed.find("\"date\": true"), std::string::npos) << parsed;
        EXPECT_NE(parsed.find("\"encoding\": \"base64\""), std::string::npos) << parsed;
        EXPECT_NE(parsed.find("\"defects\": 0"), std::string::npos) << parsed;
        EXPECT_EQ(FileBytes(payload), Pattern(c.size));
    }

    // The non-ASCII name travels as RFC 2231 filename*, with a plain name for older readers.
    const std::u16string wideId = *outbox[2].messageId();
    const std::string id(wideId.begin(), wideId.end());
    const std::string raw = ReadText(root() / "export" / (id.substr(1, id.size() - 2) + ".eml"));
    EXPECT_NE(raw.find("filename*=UTF-8''Sp%C3%A4lst%C3%A4nd%20%E6%95%B0.bin"), std::string::npos) << raw.substr(0, 900);
    EXPECT_NE(raw.find("name=\"Sp_lst_nd _.bin\""), std::string::npos) << raw.substr(0, 900);
    EXPECT_NE(raw.find("Subject: Punktestand =?UTF-8?"), std::string::npos) << raw.substr(0, 900);
}

TEST_F(OutboxToolTest, ExportingAgainChangesNothing)
{
    ASSERT_EQ(SendScoreMail(3000).submit, S_OK);
    ASSERT_EQ(SendScoreMail(20).submit, S_OK);
    ASSERT_EQ(Tool({"export", ExportDir().string()}).exitCode, 0);
    const auto first = Exported();
    ASSERT_EQ(first.size(), 2u);
    std::vector<std::vector<BYTE>> contents;
    std::vector<ino_t> inodes;
    for (const auto& file : first) {
        contents.push_back(FileBytes(file));
        struct stat info{};
        stat(file.c_str(), &info);
        inodes.push_back(info.st_ino);
    }

    ASSERT_EQ(Tool({"export", ExportDir().string()}).exitCode, 0);
    ASSERT_EQ(Exported(), first);
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(FileBytes(first[i]), contents[i]);
        struct stat info{};
        stat(first[i].c_str(), &info);
        EXPECT_EQ(info.st_ino, inodes[i]) << "an identical file is left in place";
    }
}

TEST_F(OutboxToolTest, ErrorsAreOneLineAndLeaveNoStoreBehind)
{
    const ProgramRun missing = Tool({"list"});
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;
    EXPECT_NE(missing.err.find("no message store"), std::string::npos) << missing.err;
    EXPECT_FALSE(std::filesystem::exists(StorePath().parent_path()));

    const ProgramRun exported = Tool({"export", ExportDir().string()});
    EXPECT_NE(exported.exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(StorePath()));

    ASSERT_EQ(SendScoreMail(1).submit, S_OK);
    const auto before = FileBytes(StorePath());
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"export", (root() / "no-such-folder").string()}, {"list", "Nowhere"}, {"frobnicate"}, {}}) {
        const ProgramRun run = Tool(args);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_EQ(FileBytes(StorePath()), before);
}

TEST_F(OutboxToolTest, ExportMemoryStaysFlatAsTheAttachmentGrows)
{
    const auto peakFor = [&](std::uint64_t size) {
        std::filesystem::remove_all(root() / "Messaging");
        std::filesystem::remove_all(root() / "export");
        EXPECT_EQ(SendScoreMail(size).submit, S_OK);
        const ProgramRun run = Tool({"export", ExportDir().string()});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return run.peakKiB;
    };
    const long small = peakFor(1ull << 20);
    const long large = peakFor(128ull << 20);
    EXPECT_LT(large - small, 8 * 1024) << "small " << small << " KiB, large " << large << " KiB";
}

}  // namespace
}  // namespace messaging::testing
