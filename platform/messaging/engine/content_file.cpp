// Content files: created locked, sealed before the commit that names them,
// swept when nothing names them, read back only at their stored length; a
// spare left by one writer taken by the next.
#include "platform/messaging/engine/content_file.h"

#include "platform/messaging/engine/directory_walk.h"

#include "platform/messaging/base/mapi_status.h"
#include "platform/messaging/base/unique_id.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace messaging {

namespace {

constexpr std::size_t kNameLength = 32;
// Bytes written before the disk is asked to start on them.
constexpr std::uint64_t kWriteBehind = 8u << 20;

StoreError FileError(int error, const std::string& what)
{
    return StoreError{error == ENOSPC || error == EDQUOT ? MAPI_E_NOT_ENOUGH_DISK : MAPI_E_DISK_ERROR,
                      what + ": " + std::strerror(error)};
}

StoreError Incomplete(const std::string& name)
{
    return StoreError{MAPI_E_CORRUPT_DATA,
                      "attachment data is incomplete: content file " + name + " does not hold its stored length"};
}

Status SyncFolder(int folder, const std::string& what)
{
    if (::fsync(folder) != 0)
        return FileError(errno, "cannot sync " + what);
    return Ok();
}

// The folder itself, never a link to one elsewhere.
Result<int> OpenFolder(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return FileError(errno, "cannot open " + folder.string());
    return fd;
}

Result<int> EnsureFolder(const std::filesystem::path& folder)
{
    if (::mkdir(folder.c_str(), 0700) == 0) {
        const int parent = ::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0)
            return FileError(errno, "cannot open " + folder.parent_path().string());
        const Status synced = SyncFolder(parent, folder.parent_path().string());
        ::close(parent);
        if (!synced)
            return synced.error();
    } else if (errno != EEXIST) {
        return FileError(errno, "cannot create " + folder.string());
    }
    return OpenFolder(folder);
}

// True when name in folder still names the file open as fd: the sweep may
// have removed it between the create and the lock.
bool StillNamed(int folder, const std::string& name, int fd)
{
    struct stat opened {
    }, named{};
    return ::fstat(fd, &opened) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// A spare's one byte, written only once its folder entry is durable.
constexpr off_t kSpareLength = 1;

// The shape only a spare has: content files are larger than the inline
// limit, and a file a writer was stopped in is empty or holds whole writes.
// One link and our own, so writing into it changes no file elsewhere.
bool IsSpareShape(int fd)
{
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == kSpareLength && info.st_nlink == 1 &&
        info.st_uid == ::geteuid();
}

}  // namespace

std::filesystem::path ContentFolder(const std::filesystem::path& storePath)
{
    return storePath.parent_path() / (storePath.filename().string() + ".content");
}

bool IsContentFileName(const std::string& name)
{
    if (name.size() != kNameLength)
        return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

Result<std::unique_ptr<ContentFile>> ContentFile::Create(const std::filesystem::path& folder)
{
    STORE_TRY_ASSIGN(folderFd, EnsureFolder(folder));
    // A sweep takes a new file at most rarely; a folder that loses every
    // file is failing, not racing.
    for (int attempt = 0;; ++attempt) {
        if (attempt == 3) {
            ::close(folderFd);
            return StoreError{MAPI_E_DISK_ERROR, "cannot keep a content file in " + folder.string()};
        }
        std::string name = HexOf(NewUniqueId());
        const int fd = ::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            const int error = errno;
            ::close(folderFd);
            return FileError(error, "cannot create a content file in " + folder.string());
        }
        if (::flock(fd, LOCK_EX) != 0) {
            const int error = errno;
            ::unlinkat(folderFd, name.c_str(), 0);
            ::close(fd);
            ::close(folderFd);
            return FileError(error, "cannot lock content file " + name);
        }
        if (StillNamed(folderFd, name, fd))
            return std::unique_ptr<ContentFile>(new ContentFile(folderFd, std::move(name), fd));
        ::close(fd);
    }
}

Result<std::unique_ptr<ContentFile>> ContentFile::FromSpare(std::unique_ptr<ContentFile> spare)
{
    if (::ftruncate(spare->fd_, 0) != 0)
        return FileError(errno, "cannot empty content file " + spare->name_);
    spare->keep_ = false;
    return spare;
}

ContentFile::~ContentFile()
{
    if (!keep_)
        ::unlinkat(folder_, name_.c_str(), 0);
    // Closing lets go of the lock, after the unlink, so no sweep sees a
    // half-written file unlocked.
    ::close(fd_);
    ::close(folder_);
}

Status ContentFile::Write(const BYTE* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd_, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return FileError(errno, "cannot write attachment data");
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        length_ += static_cast<std::uint64_t>(written);
    }
    // Start the disk on what is written while more is still to come, so the
    // seal waits only for the tail. Only a hint: the seal's sync is what
    // makes the data durable, so a file system that refuses it loses nothing.
    if (length_ - startedToDisk_ >= kWriteBehind) {
        ::sync_file_range(fd_, static_cast<off_t>(startedToDisk_), static_cast<off_t>(length_ - startedToDisk_),
                          SYNC_FILE_RANGE_WRITE);
        startedToDisk_ = length_;
    }
    return Ok();
}

Status ContentFile::Seal()
{
    if (::fdatasync(fd_) != 0)
        return FileError(errno, "cannot sync attachment data");
    return entryDurable_ ? Ok() : SyncFolder(folder_, "the content folder");
}

std::unique_ptr<ContentFile> SweepOrphanContent(const std::filesystem::path& folder,
                                                const std::function<Result<bool>(const std::string&)>& isNamed)
{
    std::unique_ptr<ContentFile> spare;
    ForEachEntry(folder, [&](int folderFd, const std::string& name) {
        if (!IsContentFileName(name))
            return;
        auto named = isNamed(name);
        if (!named || *named)
            return;
        // Opened for writing where it can be, so that a spare is taken
        // under the lock this descriptor holds; any other file is swept.
        int fd = ::openat(folderFd, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        const bool writable = fd >= 0;
        if (!writable)
            fd = OpenRegular(folderFd, name);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && StillNamed(folderFd, name, fd)) {
            auto namedNow = isNamed(name);
            if (namedNow && !*namedNow) {
                if (!spare && writable && IsSpareShape(fd)) {
                    if (const int own = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); own >= 0) {
                        spare.reset(new ContentFile(own, name, fd, true));
                        spare->keep_ = true;
                        return;
                    }
                }
                ::unlinkat(folderFd, name.c_str(), 0);
            }
        }
        ::close(fd);
    });
    return spare;
}

void MakeSpareContentFile(const std::filesystem::path& folder)
{
    auto file = ContentFile::Create(folder);
    if (!file)
        return;
    ContentFile& spare = **file;
    static constexpr BYTE kMark = 0;
    if (SyncFolder(spare.folder_, "the content folder") && ::pwrite(spare.fd_, &kMark, kSpareLength, 0) == kSpareLength)
        spare.Keep();
}

Result<std::unique_ptr<ContentReader>> ContentReader::Open(const std::filesystem::path& folder, const std::string& name,
                                                           std::uint64_t length)
{
    if (!IsContentFileName(name))
        return StoreError{MAPI_E_CORRUPT_DATA, "attachment data names no content file of this store"};
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) {
        if (errno == ENOENT)
            return StoreError{MAPI_E_CORRUPT_DATA,
                              "attachment data is incomplete: content file " + name + " is missing"};
        return FileError(errno, "cannot open the content folder");
    }
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    const int openError = errno;
    ::close(folderFd);
    if (fd < 0) {
        if (openError == ENOENT)
            return StoreError{MAPI_E_CORRUPT_DATA,
                              "attachment data is incomplete: content file " + name + " is missing"};
        return FileError(openError, "cannot open content file " + name);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != length) {
        ::close(fd);
        return Incomplete(name);
    }
    return std::unique_ptr<ContentReader>(new ContentReader(fd, name, length));
}

ContentReader::~ContentReader()
{
    ::close(fd_);
}

Result<std::size_t> ContentReader::ReadAt(std::uint64_t offset, BYTE* buffer, std::size_t size) const
{
    if (offset >= length_) {
        // The file must end where the store says it does.
        BYTE probe;
        const ssize_t extra = ::pread(fd_, &probe, 1, static_cast<off_t>(length_));
        if (extra != 0)
            return extra < 0 ? FileError(errno, "cannot read attachment data") : Incomplete(name_);
        return std::size_t{0};
    }
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, length_ - offset));
    for (;;) {
        const ssize_t got = ::pread(fd_, buffer, want, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return FileError(errno, "cannot read attachment data");
        if (got == 0)
            return Incomplete(name_);
        return static_cast<std::size_t>(got);
    }
}

}  // namespace messaging
