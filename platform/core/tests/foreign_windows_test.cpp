// Naming the executable another process runs, as a second instance does to
// recognise the first.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "platform/core/foreign_windows.h"
#include "platform/core/tests/test_environment.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Another program, running for the length of a test.
class OtherProgram {
public:
    explicit OtherProgram(const fs::path& executable = "sleep")
    {
        char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("60"), nullptr};
        if (posix_spawnp(&pid_, executable.c_str(), nullptr, nullptr, argv, environ) != 0)
            pid_ = -1;
    }
    ~OtherProgram()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// A program's full path, from the folders of PATH.
fs::path ExecutableOf(const std::string& name)
{
    const char* folders = std::getenv("PATH");
    std::istringstream list(folders ? folders : "/usr/bin:/bin");
    for (std::string folder; std::getline(list, folder, ':');)
        if (access((fs::path(folder) / name).c_str(), X_OK) == 0)
            return fs::path(folder) / name;
    return name;
}

TEST(ExecutableOfProcess, ReadsTheRunningExecutable)
{
    EXPECT_EQ(core::ExecutableOfProcess(getpid()), fs::read_symlink("/proc/self/exe"));
    OtherProgram sleep;
    ASSERT_GT(sleep.pid(), 0);
    const auto other = core::ExecutableOfProcess(sleep.pid());
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->filename(), "sleep");
    for (std::int64_t absent : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1} << 40})
        EXPECT_FALSE(core::ExecutableOfProcess(absent).has_value());
}

// Rebuilt while it runs: the new file is renamed over the running one, and
// the process still runs the file it was started from. Its path is the one
// it was started with, while a file really named "... (deleted)" keeps its name.
TEST(ExecutableOfProcess, AnExecutableReplacedWhileItRunsKeepsItsPath)
{
    TemporaryFolder folder;
    const fs::path sleep = fs::canonical(ExecutableOf("sleep"));
    const fs::path replaced = folder.path() / "sleeper";
    const fs::path named = folder.path() / "sleeper (deleted)";
    fs::copy_file(sleep, replaced);
    fs::copy_file(sleep, named);
    OtherProgram running(replaced), runningNamed(named);
    ASSERT_GT(running.pid(), 0);
    ASSERT_GT(runningNamed.pid(), 0);
    fs::copy_file(sleep, folder.path() / "rebuilt");
    fs::rename(folder.path() / "rebuilt", replaced);

    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(running.pid()) + "/exe"), replaced.string() + " (deleted)");
    EXPECT_EQ(core::ExecutableOfProcess(running.pid()), replaced);
    EXPECT_EQ(core::ExecutableOfProcess(runningNamed.pid()), named);
}

}  // namespace
