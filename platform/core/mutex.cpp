// Named mutexes as lock files in the user's runtime directory.
//
// Each handle is an open file description holding a shared OFD lock on the
// file named by the SHA-256 of the mutex name (so no name can reach outside
// the directory). Whoever gets an exclusive lock first knows no one else
// holds the name, and turns it into a shared lock in place; a later opener is
// refused the exclusive lock, which is how it learns the name already exists,
// and then waits for its shared lock only through the first one's brief
// exclusive window. Locks vanish with their process, however it ends. The
// files themselves stay: removing one could race with a new opener.
#include "platform/core/mutex.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/error.h"
#include "platform/core/handles.h"
#include "platform/digest/sha256.h"

namespace {

namespace fs = std::filesystem;

class LocalMutex final : public core::KernelObject {
public:
    DWORD Close() override { return ERROR_SUCCESS; }
};

class NamedMutex final : public core::KernelObject {
public:
    explicit NamedMutex(int fd) : fd_(fd) {}
    ~NamedMutex() override
    {
        if (fd_ >= 0)
            close(fd_);
    }
    DWORD Close() override
    {
        close(fd_);
        fd_ = -1;
        return ERROR_SUCCESS;
    }

private:
    int fd_;
};

// A directory of ours alone: made 0700 if missing, and refused when it is a
// symbolic link, someone else's, or open to others.
bool IsPrivateDirectory(const fs::path& path)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
        (info.st_mode & 077) == 0;
}

std::optional<fs::path> LockDirectory()
{
    fs::path path;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        path = fs::path(runtime) / "sendwick";
    else
        path = fs::path("/tmp") / ("sendwick-" + std::to_string(geteuid()));
    if (!IsPrivateDirectory(path))
        return std::nullopt;
    return path;
}

struct flock WholeFileLock(short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return lock;
}

HANDLE Fail(DWORD error)
{
    SetLastError(error);
    return nullptr;
}

}  // namespace

HANDLE CreateMutexW(void* /*securityAttributes*/, BOOL /*initialOwner*/, LPCWSTR name)
{
    if (!name || !*name) {
        const HANDLE handle = core::InsertHandle(std::make_shared<LocalMutex>());
        SetLastError(ERROR_SUCCESS);
        return handle;
    }

    const auto directory = LockDirectory();
    if (!directory)
        return Fail(ERROR_ACCESS_DENIED);
    std::string units;
    for (const WCHAR* unit = name; *unit; ++unit) {
        units += static_cast<char>(*unit & 0xFF);
        units += static_cast<char>(*unit >> 8);
    }
    const fs::path file = *directory / ("mutex-" + digest::Sha256Hex(units.data(), units.size()));

    int fd;
    do {
        fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return Fail(ErrorFromErrno(errno));
    auto mutex = std::make_shared<NamedMutex>(fd);

    struct flock exclusive = WholeFileLock(F_WRLCK);
    bool alreadyExists = false;
    if (fcntl(fd, F_OFD_SETLK, &exclusive) != 0) {
        if (errno != EAGAIN && errno != EACCES)
            return Fail(ErrorFromErrno(errno));
        alreadyExists = true;
    }
    // Converting our own exclusive lock to shared is atomic; otherwise wait
    // out whichever opener holds the exclusive lock right now.
    struct flock shared = WholeFileLock(F_RDLCK);
    int result;
    do {
        result = fcntl(fd, alreadyExists ? F_OFD_SETLKW : F_OFD_SETLK, &shared);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return Fail(ErrorFromErrno(errno));

    const HANDLE handle = core::InsertHandle(std::move(mutex));
    SetLastError(alreadyExists ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}
