// The byte lock between lock-free readers and a writer's fold.
#include "platform/messaging/fold_guard.h"

#include "platform/messaging/mapi_status.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace messaging {

namespace {

// SQLite locks the bytes from 1 GiB up to 1 GiB + 512; this one lies past
// them, so neither side ever meets SQLite's own locks. Open file
// description locks belong to this guard alone, not to the process, so
// closing any other descriptor of the store leaves them be.
constexpr off_t kGuardByte = 0x40000400;

// 0, or the errno of the refusal.
int Lock(int fd, short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kGuardByte;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

bool HeldByAnother(int error)
{
    return error == EAGAIN || error == EACCES;
}

Result<int> OpenStore(const std::filesystem::path& store, int access)
{
    const int fd = ::open(store.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return StoreError{MAPI_E_NO_ACCESS, "cannot open " + store.string() + ": " + std::strerror(errno)};
    return fd;
}

}  // namespace

Result<FoldGuard> FoldGuard::HoldForReading(const std::filesystem::path& store)
{
    STORE_TRY_ASSIGN(fd, OpenStore(store, O_RDONLY));
    FoldGuard guard(fd);
    // Busy too where the file system keeps no such locks: the reader then
    // shares through SQLite's locks, which need none of this.
    if (Lock(fd, F_RDLCK) != 0)
        return StoreError{MAPI_E_BUSY, store.string() + " is being folded by a writer"};
    return guard;
}

Result<FoldGuard> FoldGuard::ForFolding(const std::filesystem::path& store)
{
    STORE_TRY_ASSIGN(fd, OpenStore(store, O_RDWR));
    return FoldGuard(fd);
}

FoldGuard& FoldGuard::operator=(FoldGuard&& other) noexcept
{
    std::swap(fd_, other.fd_);
    return *this;
}

FoldGuard::~FoldGuard()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool FoldGuard::BeginFold()
{
    // Where the file system keeps no such locks, no reader holds one.
    return !HeldByAnother(Lock(fd_, F_WRLCK));
}

void FoldGuard::EndFold()
{
    Lock(fd_, F_UNLCK);
}

}  // namespace messaging
