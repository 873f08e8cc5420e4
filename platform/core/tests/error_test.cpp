// The last error belongs to the calling thread, and a host call's failure
// reaches the caller as the device's number for the same failure.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/tests/test_environment.h"
#include "platform/testing/small_disk.h"

namespace {

// Tests the last-error slot itself, then the translation of host errno values, then that
// translation as seen through whole file calls which the host is made to refuse. The last group
// provokes real failures: an overlong name, a used-up descriptor limit, and a small mounted file
// system that fills up, lies on another device or turns read-only. Each of those tests presets the
// last error to this value, so the expected code can only come from the call under test.
constexpr DWORD kSentinel = 0xdeadbeef;

TEST(LastError, IsKeptPerThread)
{
    SetLastError(0xdeadbeef);
    DWORD seenByOtherThread = 0;
    std::thread other([&] {
        seenByOtherThread = GetLastError();
        SetLastError(ERROR_ACCESS_DENIED);
    });
    other.join();
    // A new thread starts at ERROR_SUCCESS and does not inherit the value set by the thread that
    // started it.
    EXPECT_EQ(seenByOtherThread, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), 0xdeadbeefu);
}

TEST(ErrorFromErrno, HardwareFaultsFollowTheDirection)
{
    // Without a direction EIO counts as a read fault.
    EXPECT_EQ(ErrorFromErrno(EIO), ERROR_READ_FAULT);
    EXPECT_EQ(ErrorFromErrno(EIO, IoDirection::Read), ERROR_READ_FAULT);
    EXPECT_EQ(ErrorFromErrno(EIO, IoDirection::Write), ERROR_WRITE_FAULT);
}

TEST(ErrorFromErrno, UnknownHostErrorsAreInvalidParameters)
{
    EXPECT_EQ(ErrorFromErrno(EPROTO), ERROR_INVALID_PARAMETER);
}

// What a caller of the file operations sees when the host refuses them.
using HostFailureTest = DeviceTest;

TEST_F(HostFailureTest, NameLongerThanTheHostTakesIsOutOfRange)
{
    // The one component is 304 units long, above the 255 bytes that Linux file systems usually
    // take for a name, while the whole path stays well within the path limit.
    const std::u16string path = u"\\" + std::u16string(300, u'a') + u".bin";
    SetLastError(kSentinel);
    EXPECT_EQ(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

TEST_F(HostFailureTest, OpenWithNoDescriptorLeftIsTooManyOpenFiles)
{
    WriteHostFile(root() / "f.bin", "x");
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The host hands out the lowest free descriptor, and the limit is one above the highest number
    // allowed. If 7 is free here, a limit of 7 leaves only 0 to 6, all in use, so the next open
    // must fail.
    const int lowestFree = open("/dev/null", O_RDONLY);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    SetLastError(kSentinel);
    const HANDLE file = CreateFileW(u"\\f.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Saved before the limit is restored, and the limit is restored before any check can end the
    // test.
    const DWORD error = GetLastError();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, ERROR_TOO_MANY_OPEN_FILES);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
}

// A small storage card of its own file system under the device root.
class StorageCardTest : public DeviceTest {
protected:
    void SetUp() override
    {
        if (!card_.mounted())
            GTEST_SKIP() << "mounting a tmpfs needs root";
    }

    std::filesystem::path card() const { return root() / "Storage Card"; }

private:
    // The base class is built before this member and destroyed after it, so root() is usable here.
    SmallDisk card_{root() / "Storage Card", "64k"};
};

TEST_F(StorageCardTest, WritingPastItsFreeSpaceIsDiskFull)
{
    const HANDLE file = CreateFileW(u"\\Storage Card\\big.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Four times the size of the card.
    const std::string bytes(256 * 1024, 'x');
    DWORD written = 0;
    SetLastError(kSentinel);
    EXPECT_FALSE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_LT(written, bytes.size());
    EXPECT_TRUE(CloseHandle(file));
}

TEST_F(StorageCardTest, MovingAFileOntoItIsNotTheSameDevice)
{
    WriteHostFile(root() / "best.bin", "best run");
    SetLastError(kSentinel);
    // A host rename cannot cross file systems. The move is refused rather than done as a copy, so
    // the source stays and no target appears.
    EXPECT_FALSE(MoveFileW(u"\\best.bin", u"\\Storage Card\\best.bin"));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
    EXPECT_EQ(ReadHostFile(root() / "best.bin"), "best run");
    EXPECT_FALSE(std::filesystem::exists(card() / "best.bin"));
}

TEST_F(StorageCardTest, WritingOnItWhenReadOnlyIsAccessDenied)
{
    WriteHostFile(card() / "kept.bin", "kept");
    // The test runs as root, whom permission bits would not stop from writing; a read-only mount
    // does.
    ASSERT_EQ(mount(nullptr, card().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    SetLastError(kSentinel);
    EXPECT_EQ(CreateFileW(u"\\Storage Card\\kept.bin", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadHostFile(card() / "kept.bin"), "kept");
}

}  // namespace
