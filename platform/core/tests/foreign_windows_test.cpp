// Finding the windows of other processes that run the same executable, as
// a second instance does to hand over to the first.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <sstream>
#include <string>

#include "platform/core/foreign_windows.h"
#include "platform/core/tests/test_environment.h"
#include "platform/display/tests/x11_test_display.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using x11_test::WindowOwner;
using x11_test::WindowSpec;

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
    TempFolder folder;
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

TEST(TopLevelWindowsOfExecutable, OnlyOtherProcessesOfTheSameExecutable)
{
    if (!x11_test::XvfbInstalled())
        GTEST_SKIP() << "Xvfb is not installed";
    x11_test::Xvfb server;
    ASSERT_TRUE(server.ok());

    OtherProgram sleep;
    ASSERT_GT(sleep.pid(), 0);
    WindowOwner sameExecutable(std::vector<WindowSpec>(2));
    WindowOwner otherExecutable(std::vector<WindowSpec>(1), sleep.pid());
    WindowOwner thisProcess(std::vector<WindowSpec>(1), getpid());
    ASSERT_EQ(sameExecutable.windows().size(), 2u);
    ASSERT_EQ(otherExecutable.windows().size(), 1u);
    ASSERT_EQ(thisProcess.windows().size(), 1u);

    const std::vector<std::uint32_t> expected(sameExecutable.windows().begin(), sameExecutable.windows().end());
    EXPECT_EQ(core::TopLevelWindowsOfExecutable(fs::read_symlink("/proc/self/exe")), expected);

    // The path is compared after links are resolved.
    TempFolder folder;
    fs::create_symlink("/proc/self/exe", folder.path() / "link to me");
    EXPECT_EQ(core::TopLevelWindowsOfExecutable(folder.path() / "link to me"), expected);

    EXPECT_TRUE(core::TopLevelWindowsOfExecutable("/nonexistent/sendwick").empty());
}

}  // namespace
