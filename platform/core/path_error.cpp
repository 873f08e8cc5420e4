// Telling a missing file from a missing folder after a failed host call.
#include "platform/core/path_error.h"

#include <cerrno>
#include <sys/stat.h>

namespace core {

DWORD ErrorForPath(const std::filesystem::path& path, int err, IoDirection direction)
{
    if (err == ENOENT) {
        struct stat parent {};
        if (stat(path.parent_path().c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode))
            return ERROR_PATH_NOT_FOUND;
    }
    return ErrorFromErrno(err, direction);
}

}  // namespace core
