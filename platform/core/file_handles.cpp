// Open files: CreateFileW and the operations on its handles, over POSIX file
// descriptors.
//
// Sharing. The device lets an open coexist with another only when each one's
// access is allowed by the other's share mode. Each open records what it uses
// and what it denies as shared OFD locks on four marker bytes far past any
// real data, then looks for a lock on the opposite markers; finding one means
// a conflicting open exists, in this process or another. Placing before
// looking means two racing opens can both fail, but never both succeed.
// The locks belong to the descriptor and vanish with it, even when the
// process is killed.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/handles.h"
#include "platform/core/path_error.h"

namespace {

namespace fs = std::filesystem;

class OpenFile final : public core::KernelObject {
public:
    OpenFile(int fd, bool readable, bool writable, bool readAhead)
        : fd_(fd),
          readable_(readable),
          writable_(writable),
          readAhead_(readAhead)
    {}
    ~OpenFile() override
    {
        if (fd_ >= 0)
            close(fd_);
    }

    DWORD Close() override
    {
        const int fd = fd_;
        fd_ = -1;
        // Linux releases the descriptor even when close() is interrupted.
        if (close(fd) != 0 && errno != EINTR)
            return ErrorFromErrno(errno, IoDirection::Write);
        return ERROR_SUCCESS;
    }

    int fd() const { return fd_; }
    bool readable() const { return readable_; }
    bool writable() const { return writable_; }

    // Reads through a block buffer when nobody else may write the file
    // (a read-only handle that shares no write access): small sequential
    // reads then cost one system call per block, not one per call, and
    // what the buffer holds cannot go stale.
    ssize_t Read(char* buffer, std::size_t size)
    {
        if (!readAhead_ || size >= kReadAheadBlock)
            return ReadRetrying(buffer, size);
        if (ahead_.empty())
            ahead_.resize(kReadAheadBlock);
        if (begin_ == end_) {
            const ssize_t count = ReadRetrying(ahead_.data(), ahead_.size());
            if (count <= 0)
                return count;
            begin_ = 0;
            end_ = static_cast<std::size_t>(count);
        }
        const std::size_t take = std::min(size, end_ - begin_);
        std::memcpy(buffer, ahead_.data() + begin_, take);
        begin_ += take;
        return static_cast<ssize_t>(take);
    }

    // Bytes read from the descriptor but not yet handed out: the handle's
    // position lies this far behind the descriptor's.
    off_t Unread() const { return static_cast<off_t>(end_ - begin_); }
    void DropReadAhead() { begin_ = end_ = 0; }

private:
    static constexpr std::size_t kReadAheadBlock = 256 * 1024;

    ssize_t ReadRetrying(char* buffer, std::size_t size)
    {
        ssize_t count;
        do {
            count = read(fd_, buffer, size);
        } while (count < 0 && errno == EINTR);
        return count;
    }

    int fd_;
    bool readable_;
    bool writable_;
    bool readAhead_;
    std::vector<char> ahead_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

constexpr off_t kMarkerBase = 0x7FFFFFFFFFFFFF00;
constexpr off_t kReadUse = kMarkerBase;
constexpr off_t kWriteUse = kMarkerBase + 1;
constexpr off_t kDenyRead = kMarkerBase + 2;
constexpr off_t kDenyWrite = kMarkerBase + 3;

off_t OppositeMarker(off_t marker)
{
    switch (marker) {
    case kReadUse:
        return kDenyRead;
    case kDenyRead:
        return kReadUse;
    case kWriteUse:
        return kDenyWrite;
    default:
        return kWriteUse;
    }
}

struct flock MarkerLock(short type, off_t marker)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = marker;
    lock.l_len = 1;
    return lock;
}

DWORD TakeShareLocks(int fd, DWORD access, DWORD shareMode)
{
    // As on the device, an open for neither reading nor writing takes no
    // part in sharing.
    if (!(access & (GENERIC_READ | GENERIC_WRITE)))
        return ERROR_SUCCESS;
    off_t markers[4];
    int count = 0;
    if (access & GENERIC_READ)
        markers[count++] = kReadUse;
    if (access & GENERIC_WRITE)
        markers[count++] = kWriteUse;
    if (!(shareMode & FILE_SHARE_READ))
        markers[count++] = kDenyRead;
    if (!(shareMode & FILE_SHARE_WRITE))
        markers[count++] = kDenyWrite;
    // A shared lock needs a descriptor open for reading; one that could
    // only be opened for writing holds exclusive markers, which may refuse
    // an open the device would allow but never allow one it would refuse.
    const short type = (fcntl(fd, F_GETFL) & O_ACCMODE) == O_WRONLY ? F_WRLCK : F_RDLCK;
    for (int i = 0; i < count; ++i) {
        struct flock lock = MarkerLock(type, markers[i]);
        if (fcntl(fd, F_OFD_SETLK, &lock) != 0)
            return ErrorFromErrno(errno);
    }
    for (int i = 0; i < count; ++i) {
        // A write-lock probe reports any lock another descriptor holds there.
        struct flock probe = MarkerLock(F_WRLCK, OppositeMarker(markers[i]));
        if (fcntl(fd, F_OFD_GETLK, &probe) != 0)
            return ErrorFromErrno(errno);
        if (probe.l_type != F_UNLCK)
            return ERROR_SHARING_VIOLATION;
    }
    return ERROR_SUCCESS;
}

int OpenRetrying(const fs::path& path, int flags, mode_t mode)
{
    int fd;
    do {
        fd = open(path.c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

struct Opened {
    int fd = -1;
    bool existed = false;
    int err = 0;
};

// Opens as the disposition says, telling whether the file was already there.
Opened OpenForDisposition(const fs::path& path, int flags, mode_t mode, DWORD disposition)
{
    Opened result;
    switch (disposition) {
    case CREATE_NEW:
        result.fd = OpenRetrying(path, flags | O_CREAT | O_EXCL, mode);
        break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
        // Create-or-open in two steps, so that we know which one happened;
        // retried while another process deletes the file in between.
        for (;;) {
            result.fd = OpenRetrying(path, flags | O_CREAT | O_EXCL, mode);
            if (result.fd >= 0 || errno != EEXIST)
                break;
            result.fd = OpenRetrying(path, flags, mode);
            if (result.fd >= 0 || errno != ENOENT) {
                result.existed = true;
                break;
            }
        }
        break;
    default:
        result.fd = OpenRetrying(path, flags, mode);
        result.existed = true;
        break;
    }
    if (result.fd < 0)
        result.err = errno;
    return result;
}

HANDLE Fail(DWORD error)
{
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

std::shared_ptr<OpenFile> FileOfHandle(HANDLE handle)
{
    auto file = core::LookUpHandleAs<OpenFile>(handle);
    if (!file)
        SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

}  // namespace

HANDLE CreateFileW(LPCWSTR path, DWORD desiredAccess, DWORD shareMode, void* /*securityAttributes*/,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE /*templateFile*/)
{
    const bool readable = desiredAccess & GENERIC_READ;
    const bool writable = desiredAccess & GENERIC_WRITE;
    if (creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING ||
        (creationDisposition == TRUNCATE_EXISTING && !writable))
        return Fail(ERROR_INVALID_PARAMETER);
    const auto host = DevicePathToHost(path);
    if (!host)
        return INVALID_HANDLE_VALUE;

    // Writers open for reading too where permissions allow, so that their
    // descriptor can hold shared locks; the handle still refuses reads.
    // Non-blocking, so that a FIFO at the path cannot hold the open until a
    // writer comes; regular files ignore the flag.
    const int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    Opened opened = OpenForDisposition(*host, (writable ? O_RDWR : O_RDONLY) | flags, mode, creationDisposition);
    if (opened.fd < 0 && opened.err == EACCES && writable && !readable)
        opened = OpenForDisposition(*host, O_WRONLY | flags, mode, creationDisposition);
    // A FIFO without a reader refuses a writer: it is busy, not missing.
    if (opened.fd < 0 && opened.err == ENXIO)
        return Fail(ERROR_SHARING_VIOLATION);
    if (opened.fd < 0)
        return Fail(core::ErrorForPath(*host, opened.err));
    const bool readAhead = readable && !writable && !(shareMode & FILE_SHARE_WRITE);
    auto file = std::make_shared<OpenFile>(opened.fd, readable, writable, readAhead);

    struct stat info {};
    if (fstat(opened.fd, &info) != 0)
        return Fail(ErrorFromErrno(errno));
    if (S_ISDIR(info.st_mode))
        return Fail(ERROR_ACCESS_DENIED);
    // The device's files are all regular: anything else at a path (a FIFO,
    // a socket, a device node) is a file someone else is using.
    if (!S_ISREG(info.st_mode))
        return Fail(ERROR_SHARING_VIOLATION);
    if (const DWORD error = TakeShareLocks(opened.fd, desiredAccess, shareMode))
        return Fail(error);
    // Truncate only now that the sharing check has let us in.
    const bool truncate =
        opened.existed && (creationDisposition == CREATE_ALWAYS || creationDisposition == TRUNCATE_EXISTING);
    if (truncate && info.st_size != 0) {
        const bool fdWritable = (fcntl(opened.fd, F_GETFL) & O_ACCMODE) != O_RDONLY;
        const int result = fdWritable ? ftruncate(opened.fd, 0) : ::truncate(host->c_str(), 0);
        if (result != 0)
            return Fail(ErrorFromErrno(errno, IoDirection::Write));
    }

    const HANDLE handle = core::InsertHandle(std::move(file));
    const bool reportExisting =
        opened.existed && (creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS);
    SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

BOOL ReadFile(HANDLE handle, void* buffer, DWORD bytesToRead, DWORD* bytesRead, void* overlapped)
{
    const auto file = FileOfHandle(handle);
    if (!file)
        return FALSE;
    if (!bytesRead || overlapped || (!buffer && bytesToRead)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *bytesRead = 0;
    if (!file->readable()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto* bytes = static_cast<char*>(buffer);
    while (*bytesRead < bytesToRead) {
        const ssize_t count = file->Read(bytes + *bytesRead, bytesToRead - *bytesRead);
        if (count < 0) {
            SetLastError(ErrorFromErrno(errno, IoDirection::Read));
            return FALSE;
        }
        if (count == 0)
            break;  // end of file: success with what was read
        *bytesRead += static_cast<DWORD>(count);
    }
    return TRUE;
}

BOOL WriteFile(HANDLE handle, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten, void* overlapped)
{
    const auto file = FileOfHandle(handle);
    if (!file)
        return FALSE;
    if (!bytesWritten || overlapped || (!buffer && bytesToWrite)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *bytesWritten = 0;
    if (!file->writable()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const auto* bytes = static_cast<const char*>(buffer);
    while (*bytesWritten < bytesToWrite) {
        const ssize_t count = write(file->fd(), bytes + *bytesWritten, bytesToWrite - *bytesWritten);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            SetLastError(ErrorFromErrno(errno, IoDirection::Write));
            return FALSE;
        }
        *bytesWritten += static_cast<DWORD>(count);
    }
    return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distanceLow, LONG* distanceHigh, DWORD moveMethod)
{
    const auto file = FileOfHandle(handle);
    if (!file)
        return INVALID_SET_FILE_POINTER;
    const std::int64_t distance = distanceHigh
        ? static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<DWORD>(*distanceHigh)) << 32) |
                                    static_cast<DWORD>(distanceLow))
        : distanceLow;
    off_t base = 0;
    if (moveMethod == FILE_CURRENT) {
        base = lseek(file->fd(), 0, SEEK_CUR);
        if (base >= 0)
            base -= file->Unread();
    } else if (moveMethod == FILE_END) {
        struct stat info {};
        base = fstat(file->fd(), &info) == 0 ? info.st_size : -1;
    } else if (moveMethod != FILE_BEGIN) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (base < 0) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_SET_FILE_POINTER;
    }
    std::int64_t position;
    if (__builtin_add_overflow(static_cast<std::int64_t>(base), distance, &position)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (position < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    if (lseek(file->fd(), position, SEEK_SET) < 0) {
        SetLastError(ErrorFromErrno(errno));
        return INVALID_SET_FILE_POINTER;
    }
    file->DropReadAhead();
    const auto low = static_cast<DWORD>(position & 0xFFFFFFFF);
    if (distanceHigh)
        *distanceHigh = static_cast<LONG>(position >> 32);
    // A position whose low half is 0xFFFFFFFF is told from a failure by a last error of 0.
    if (low == INVALID_SET_FILE_POINTER)
        SetLastError(ERROR_SUCCESS);
    return low;
}

BOOL FlushFileBuffers(HANDLE handle)
{
    const auto file = FileOfHandle(handle);
    if (!file)
        return FALSE;
    if (!file->writable()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (fsync(file->fd()) != 0) {
        SetLastError(ErrorFromErrno(errno, IoDirection::Write));
        return FALSE;
    }
    return TRUE;
}
