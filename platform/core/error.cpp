// The thread's last error and the translation of host errno values into the
// device's error numbers. Every core operation reports through these two.
#include "platform/core/error.h"

#include <cerrno>

namespace {
// Starts at success in each thread. Successful calls such as ReadFile leave it alone, so an old
// error can outlast them.
thread_local DWORD lastError = ERROR_SUCCESS;
}

DWORD GetLastError()
{
    return lastError;
}

void SetLastError(DWORD error)
{
    lastError = error;
}

// Only translates: it neither reads errno nor stores the result, so callers pass errno in and hand
// the answer to SetLastError or return it.
DWORD ErrorFromErrno(int err, IoDirection direction)
{
    switch (err) {
    case 0:
        return ERROR_SUCCESS;
    // The host also gives ENOENT for a missing parent folder; MoveFileW tells that case apart
    // itself.
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    // Only this case looks at direction: a failed fsync in FlushFileBuffers passes Write and
    // yields 29, while the default would yield 30.
    case EIO:
        return direction == IoDirection::Read ? ERROR_READ_FAULT : ERROR_WRITE_FAULT;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBUSY:
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case EINVAL:
    default:
        return ERROR_INVALID_PARAMETER;
    }
}
