// Running sendwick-outbox as its own process against a fresh device root:
// the runs, the store crafted with the sqlite3 shell, and the exported
// files read back by Python's email package.
#pragma once

#include "platform/messaging/tests/store_fixture.h"

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace messaging::testing {

struct ProgramRun {
    int exitCode;  // 128 + the signal when one ended it
    std::string out;
    std::string err;
    long peakKiB;
};

// A tag as the store keeps it in its tables.
std::string TagText(ULONG tag);
// Text as the store keeps it (UTF-16LE), as an SQL blob literal.
std::string TextLiteral(const std::u16string& text);
std::string ReadText(const std::filesystem::path& path);

class OutboxToolTest : public DeviceRootTest {
protected:
    // Points the tool at a session bus that is not there, so no test
    // reaches the desktop it runs on unless it starts a bus of its own.
    void SetUp() override;

    // Runs to the end; a run still going after `hangAfterSeconds` is
    // killed so that a hang fails the test instead of stalling it.
    ProgramRun RunProgram(std::vector<std::string> args, int hangAfterSeconds = 120);
    ProgramRun Tool(std::vector<std::string> args, int hangAfterSeconds = 120);
    // Starts a program (stdin from /dev/null, output into files); Finish
    // waits for it.
    pid_t Start(std::vector<std::string> args);
    pid_t StartTool(std::vector<std::string> args);
    ProgramRun Finish(pid_t pid, int hangAfterSeconds = 120);

    // Changes the store with the sqlite3 shell, failing the test if it fails.
    void Sql(const std::string& statements);
    // Gives a stored mail another subject, as another mail program may.
    void SetSubject(std::int64_t message, const std::u16string& subject);

    std::filesystem::path ExportDir();
    // The regular files in the export folder, sorted.
    std::vector<std::filesystem::path> Exported();
    // Python's reading of one exported file, as "key": value JSON text;
    // the first attachment's bytes go to `payload`.
    std::string Parse(const std::filesystem::path& eml, const std::filesystem::path& payload);
};

std::vector<BYTE> Pattern(std::uint64_t size);

}  // namespace messaging::testing
