// Named mutexes: "already exists" exactly while some live process holds the
// name, and lock files that stay inside the user's runtime directory.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/mutex.h"
#include "platform/core/tests/test_environment.h"

namespace {

namespace fs = std::filesystem;
// Drives CreateMutexW and CloseHandle and reads the outcome from the last error: ERROR_SUCCESS for
// a name that was free, ERROR_ALREADY_EXISTS for one in use. The fixture points XDG_RUNTIME_DIR at
// a temporary folder, so its tests can examine the lock files there without meeting those of
// running programs. The last test stands outside the fixture because it needs the fallback under
// /tmp.
constexpr DWORD kSentinel = 0xdeadbeef;

class MutexTest : public testing::Test {
protected:
    const fs::path& runtime() const { return runtime_.path(); }

    // Creates the mutex and answers the last error, closing nothing.
    DWORD Create(const char16_t* name, HANDLE* handle = nullptr)
    {
        // Starting from the sentinel, a later ERROR_SUCCESS shows that CreateMutexW itself reset
        // the last error, not that it left an old zero in place.
        SetLastError(kSentinel);
        const HANDLE created = CreateMutexW(nullptr, FALSE, name);
        EXPECT_NE(created, nullptr);
        if (handle)
            *handle = created;
        return GetLastError();
    }

private:
    // Must be declared before env_, whose initializer reads its path. Members are destroyed in
    // reverse, so the folder also outlives env_.
    TemporaryFolder runtime_;
    ScopedEnv env_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
};

TEST_F(MutexTest, SecondHandleInTheSameProcessSeesTheFirst)
{
    HANDLE first, second;
    EXPECT_EQ(Create(u"/usr/bin/sendwick", &first), ERROR_SUCCESS);
    EXPECT_EQ(Create(u"/usr/bin/sendwick", &second), ERROR_ALREADY_EXISTS);
    EXPECT_NE(first, second);
    // The first handle is still open, so closing this one must not free the name for the third
    // creation.
    EXPECT_TRUE(CloseHandle(second));
    HANDLE third;
    EXPECT_EQ(Create(u"/usr/bin/sendwick", &third), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(CloseHandle(third));
    EXPECT_TRUE(CloseHandle(first));

    // With every handle closed the name is free again.
    HANDLE again;
    EXPECT_EQ(Create(u"/usr/bin/sendwick", &again), ERROR_SUCCESS);
    EXPECT_TRUE(CloseHandle(again));
}

TEST_F(MutexTest, DifferentNamesAreIndependent)
{
    HANDLE handles[3];
    EXPECT_EQ(Create(u"/opt/a/sendwick", &handles[0]), ERROR_SUCCESS);
    EXPECT_EQ(Create(u"/opt/b/sendwick", &handles[1]), ERROR_SUCCESS);
    EXPECT_EQ(Create(u"/OPT/A/SENDWICK", &handles[2]), ERROR_SUCCESS);  // names are case-sensitive
    for (HANDLE handle : handles)
        EXPECT_TRUE(CloseHandle(handle));
}

// A null name and an empty one both mean unnamed, so none of the three creations finds an earlier
// one.
TEST_F(MutexTest, UnnamedMutexesAreNeverShared)
{
    HANDLE a, b, c;
    EXPECT_EQ(Create(nullptr, &a), ERROR_SUCCESS);
    EXPECT_EQ(Create(nullptr, &b), ERROR_SUCCESS);
    EXPECT_EQ(Create(u"", &c), ERROR_SUCCESS);
    EXPECT_NE(a, b);
    for (HANDLE handle : {a, b, c})
        EXPECT_TRUE(CloseHandle(handle));
}

TEST_F(MutexTest, HeldByAnotherProcessUntilItDies)
{
    // The child sends one byte once it has tried to create the mutex. The parent's read blocks
    // until then, so it can't try the name too early.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const HANDLE held = CreateMutexW(nullptr, FALSE, u"/usr/bin/sendwick");
        const char answer = held && GetLastError() == ERROR_SUCCESS ? 'y' : 'n';
        (void)!write(ready[1], &answer, 1);
        // The child must not return into the test runner, where it would run the remaining tests a
        // second time, so it sleeps until it is killed.
        for (;;)
            pause();
    }
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');

    HANDLE mine;
    EXPECT_EQ(Create(u"/usr/bin/sendwick", &mine), ERROR_ALREADY_EXISTS);
    // Closed before the child dies, because this handle would itself keep the name in use and the
    // creation below would report ERROR_ALREADY_EXISTS.
    EXPECT_TRUE(CloseHandle(mine));

    // Killed without closing anything: its hold ends with it.
    kill(child, SIGKILL);
    int status = 0;
    // kill only sends the signal. Waiting makes sure the child has ended before the name is tried
    // again.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(Create(u"/usr/bin/sendwick", &mine), ERROR_SUCCESS);
    EXPECT_TRUE(CloseHandle(mine));
    close(ready[0]);
    close(ready[1]);
}

TEST_F(MutexTest, NamesCannotReachOutsideTheLockDirectory)
{
    // Parent steps, an absolute path, backslashes, non-ASCII text, and a name far longer than the
    // 255 bytes Linux file systems commonly allow for a file.
    const std::u16string names[] = {
        u"../../escape", u"..", u"/etc/passwd", u"a\\..\\..\\b", u"nul\u00e9\u2713", std::u16string(2000, u'x'),
    };
    for (const auto& name : names) {
        HANDLE handle;
        EXPECT_EQ(Create(name.c_str(), &handle), ERROR_SUCCESS);
        EXPECT_TRUE(CloseHandle(handle));
    }
    // Only our own directory in the runtime directory, and in it one file
    // per name, each named by a digest.
    std::vector<fs::path> top(fs::directory_iterator(runtime()), {});
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(top[0].filename(), "sendwick");
    EXPECT_EQ(fs::status(top[0]).permissions() & fs::perms::all, fs::perms::owner_all);
    std::size_t files = 0;
    // Every handle is closed by now, so lock files stay behind after closing. Six names must leave
    // six files.
    for (const auto& entry : fs::directory_iterator(runtime() / "sendwick")) {
        ++files;
        const std::string file = entry.path().filename().string();
        // The prefix takes 6 characters and the digest 64 lowercase hex digits, 70 in all.
        EXPECT_EQ(file.size(), 6u + 64u) << file;
        EXPECT_TRUE(file.starts_with("mutex-")) << file;
        EXPECT_EQ(file.find_first_not_of("0123456789abcdef", 6), std::string::npos) << file;
    }
    EXPECT_EQ(files, std::size(names));
    // From the lock directory, "../../escape" would lead to the parent of the runtime directory.
    EXPECT_FALSE(fs::exists(runtime().parent_path() / "escape"));
}

TEST_F(MutexTest, RefusesALockDirectoryThatIsNotPrivate)
{
    // A symbolic link in place of the directory is refused even though it leads to a real one, and
    // nothing may be created in its target.
    fs::create_directories(runtime() / "elsewhere");
    fs::create_directory_symlink(runtime() / "elsewhere", runtime() / "sendwick");
    SetLastError(kSentinel);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"/usr/bin/sendwick"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(fs::is_empty(runtime() / "elsewhere"));

    fs::remove(runtime() / "sendwick");
    fs::create_directory(runtime() / "sendwick");
    // Set explicitly because the umask would otherwise strip permissions from the new directory.
    fs::permissions(runtime() / "sendwick", fs::perms::all);
    SetLastError(kSentinel);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"/usr/bin/sendwick"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(MutexWithoutRuntimeDirectory, LocksLieInAPrivateFolderUnderTmp)
{
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
    const HANDLE handle = CreateMutexW(nullptr, FALSE, u"sendwick mutex test");
    ASSERT_NE(handle, nullptr);
    // The effective user id in the name keeps users who share /tmp apart.
    const fs::path folder = fs::path("/tmp") / ("sendwick-" + std::to_string(geteuid()));
    struct stat info {};
    // lstat doesn't follow links, so a symbolic link here would fail the directory check below.
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, geteuid());
    EXPECT_TRUE(CloseHandle(handle));
}

}  // namespace
