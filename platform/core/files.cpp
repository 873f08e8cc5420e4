// File attributes, delete and move on device paths.
#include "platform/core/files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/error.h"
#include "platform/core/path_error.h"

DWORD GetFileAttributesW(LPCWSTR path)
{
    const auto host = DevicePathToHost(path);
    if (!host)
        return INVALID_FILE_ATTRIBUTES;
    struct stat info {};
    if (stat(host->c_str(), &info) != 0) {
        SetLastError(core::ErrorForPath(*host, errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = 0;
    if (S_ISDIR(info.st_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (!(info.st_mode & S_IWUSR))
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

BOOL DeleteFileW(LPCWSTR path)
{
    const auto host = DevicePathToHost(path);
    if (!host)
        return FALSE;
    // The device refuses to delete a read-only file; the host would not.
    struct stat info {};
    if (lstat(host->c_str(), &info) == 0 && !S_ISLNK(info.st_mode) && !(info.st_mode & S_IWUSR)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (unlink(host->c_str()) != 0) {
        SetLastError(core::ErrorForPath(*host, errno));
        return FALSE;
    }
    return TRUE;
}

namespace {

// Renames without replacing an existing target, atomically. File systems
// without RENAME_NOREPLACE get link + unlink, which fails on an existing
// target just the same.
int RenameNoReplace(const char* from, const char* to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (link(from, to) != 0)
        return errno;
    return unlink(from) == 0 ? 0 : errno;
}

}  // namespace

BOOL MoveFileW(LPCWSTR existingPath, LPCWSTR newPath)
{
    const auto from = DevicePathToHost(existingPath);
    if (!from)
        return FALSE;
    const auto to = DevicePathToHost(newPath);
    if (!to)
        return FALSE;
    const int err = RenameNoReplace(from->c_str(), to->c_str());
    if (err == 0)
        return TRUE;
    if (err == EEXIST || err == ENOTEMPTY) {
        SetLastError(ERROR_ALREADY_EXISTS);
    } else if (err == ENOENT && access(from->c_str(), F_OK) == 0) {
        // The source is there, so it is the target's folder that is missing.
        SetLastError(ERROR_PATH_NOT_FOUND);
    } else {
        SetLastError(core::ErrorForPath(*from, err));
    }
    return FALSE;
}
