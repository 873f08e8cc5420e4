// Processes started with posix_spawn, their output captured in files.
#include "tools/outbox/tests/tool_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

// Runs each program as a child process whose output goes to two fixed files under the test's root,
// then gathers those files, the exit status and the peak memory into one ProgramRun. The sqlite3
// shell that edits the store and the Python script that reads exported mail take the same path as
// the tool itself. Starting any program truncates both files, so a test that starts one by hand
// must finish it before running another, including through Sql or Parse.
extern char** environ;

namespace messaging::testing {

std::string TagText(ULONG tag)
{
    return std::to_string(tag);
}

std::string TextLiteral(const std::u16string& text)
{
    std::string literal = "X'";
    char hex[8];
    for (char16_t unit : text) {
        // Low byte first, as UTF-16LE needs: U+0041 gives 4100, and "Hi" as a whole gives
        // X'48006900'. Hex digits also leave no quotes to escape in the SQL.
        std::snprintf(hex, sizeof hex, "%02X%02X", unit & 0xFF, unit >> 8);
        literal += hex;
    }
    return literal + "'";
}

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

pid_t OutboxToolTest::Start(std::vector<std::string> args)
{
    const auto outPath = root() / "stdout.txt";
    const auto errPath = root() / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which this function owns, so they stay valid
    // until the spawn call has returned.
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns an error number instead of setting errno. The -1 stored on failure is
    // what Finish recognises as a program that never started.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

pid_t OutboxToolTest::StartTool(std::vector<std::string> args)
{
    args.insert(args.begin(), OUTBOX_TOOL);
    return Start(std::move(args));
}

void OutboxToolTest::SetUp()
{
    DeviceRootTest::SetUp();
    // The device root's own name holds spaces, which an address must not.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root().parent_path() / "no-bus").string()).c_str(), 1);
}

ProgramRun OutboxToolTest::Finish(pid_t pid, int hangAfterSeconds)
{
    ProgramRun run{-1, "", "", 0};
    // A failed start yields exit code -1 and empty output. Returning here also keeps kill and
    // wait4 from getting 0 or -1, which address groups of processes, not one child.
    if (pid <= 0)
        return run;
    int status = 0;
    rusage usage{};
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(hangAfterSeconds);
    // With WNOHANG, wait4 returns 0 while the child still runs, so the loop polls about every 10
    // ms until it ends or the deadline passes.
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        if (std::chrono::steady_clock::now() > giveUp) {
            ADD_FAILURE() << "the program hung";
            kill(pid, SIGKILL);
            // This wait blocks until the killed child is reaped and fills in status, so a hang is
            // reported as 128 + 9 = 137.
            wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.peakKiB = usage.ru_maxrss;
    run.out = ReadText(root() / "stdout.txt");
    run.err = ReadText(root() / "stderr.txt");
    return run;
}

ProgramRun OutboxToolTest::RunProgram(std::vector<std::string> args, int hangAfterSeconds)
{
    return Finish(Start(std::move(args)), hangAfterSeconds);
}

ProgramRun OutboxToolTest::Tool(std::vector<std::string> args, int hangAfterSeconds)
{
    return Finish(StartTool(std::move(args)), hangAfterSeconds);
}

void OutboxToolTest::Sql(const std::string& statements)
{
    const ProgramRun run = RunProgram({"sqlite3", StorePath().string(), statements});
    // A fatal assertion leaves only this function; the calling test carries on unless it checks
    // for the failure itself.
    ASSERT_EQ(run.exitCode, 0) << statements << "\n" << run.err;
}

void OutboxToolTest::SetSubject(std::int64_t message, const std::u16string& subject)
{
    // The UPDATE only alters an existing subject row; it adds none to a message without one.
    Sql("UPDATE message_props SET value = " + TextLiteral(subject) + " WHERE message = " + std::to_string(message) +
        " AND tag = " + TagText(PR_SUBJECT_W) + ";");
}

std::filesystem::path OutboxToolTest::ExportDir()
{
    const auto dir = root() / "export";
    std::filesystem::create_directories(dir);
    return dir;
}

std::vector<std::filesystem::path> OutboxToolTest::Exported()
{
    std::vector<std::filesystem::path> files;
    // The iterator throws if the folder does not exist, so ExportDir or the program under test has
    // to create it first.
    for (const auto& entry : std::filesystem::directory_iterator(root() / "export"))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    // Directory order is unspecified; sorting lets tests pick files by index.
    std::sort(files.begin(), files.end());
    return files;
}

std::string OutboxToolTest::Parse(const std::filesystem::path& eml, const std::filesystem::path& payload)
{
    const ProgramRun run = RunProgram({"/usr/bin/python3", PARSE_EML, eml.string(), payload.string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.out;
}

std::vector<BYTE> Pattern(std::uint64_t size)
{
    std::vector<BYTE> bytes(size);
    for (std::uint64_t i = 0; i < size; ++i)
        bytes[i] = PatternByte(i);
    return bytes;
}

}  // namespace messaging::testing
