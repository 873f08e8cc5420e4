// The last error belongs to the calling thread, and host errors become the
// device's numbers with the direction of the transfer taken into account.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/core/error.h"

namespace {

TEST(LastError, IsKeptPerThread)
{
    SetLastError(0xdeadbeef);
    DWORD seenByOtherThread = 0;
    std::thread other([&] {
        seenByOtherThread = GetLastError();
        SetLastError(ERROR_ACCESS_DENIED);
    });
    other.join();
    EXPECT_EQ(seenByOtherThread, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), 0xdeadbeefu);
}

TEST(ErrorFromErrno, HardwareFaultsFollowTheDirection)
{
    EXPECT_EQ(ErrorFromErrno(EIO), ERROR_READ_FAULT);
    EXPECT_EQ(ErrorFromErrno(EIO, IoDirection::Read), ERROR_READ_FAULT);
    EXPECT_EQ(ErrorFromErrno(EIO, IoDirection::Write), ERROR_WRITE_FAULT);
}

TEST(ErrorFromErrno, NamesTheSameFailure)
{
    const struct {
        int err;
        DWORD error;
    } cases[] = {
        {0, ERROR_SUCCESS},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED},
        {EISDIR, ERROR_ACCESS_DENIED},
        {EEXIST, ERROR_FILE_EXISTS},
        {ENOSPC, ERROR_DISK_FULL},
        {EDQUOT, ERROR_DISK_FULL},
        {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
        {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {EBADF, ERROR_INVALID_HANDLE},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {EBUSY, ERROR_SHARING_VIOLATION},
        {ETXTBSY, ERROR_SHARING_VIOLATION},
        {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
        {EXDEV, ERROR_NOT_SAME_DEVICE},
        {EINVAL, ERROR_INVALID_PARAMETER},
        {EPROTO, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(ErrorFromErrno(c.err, IoDirection::Write), c.error);
    }
}

}  // namespace
