// Checking the store's files before they are opened, and the private files
// a new store is built in.
#include "platform/messaging/store_folder.h"

#include "platform/messaging/folder_entries.h"
#include "platform/messaging/mapi_status.h"
#include "platform/messaging/unique_id.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace messaging {

namespace {

// The smallest page SQLite writes; a store holds at least one.
constexpr off_t kSmallestStore = 512;
constexpr std::size_t kHeaderSize = 100;
// Header byte that is 2 when the store keeps a write-ahead log.
constexpr std::size_t kReadVersion = 18;
constexpr const char* kNewStoreInfix = ".new-";
constexpr const char* kJournal = "-journal";

StoreError NotUsable(const std::filesystem::path& path, const std::string& why)
{
    return StoreError{MAPI_E_CORRUPT_STORE, path.string() + " is not a usable message store: " + why};
}

// lstat's answer: false when nothing is there, an error when it cannot tell.
Result<bool> Look(const std::filesystem::path& path, struct stat& info)
{
    if (::lstat(path.c_str(), &info) == 0)
        return true;
    if (errno == ENOENT)
        return false;
    return StoreError{MAPI_E_NO_ACCESS, "cannot look at " + path.string() + ": " + std::strerror(errno)};
}

Status CheckRegularIfThere(const std::filesystem::path& path, struct stat& info, bool& there)
{
    STORE_TRY_ASSIGN(found, Look(path, info));
    there = found;
    if (found && !S_ISREG(info.st_mode))
        return StoreError{MAPI_E_CORRUPT_STORE, path.string() + " is not a regular file"};
    return Ok();
}

// Reads the store's header from the file itself: whether the store keeps a
// write-ahead log, and whether the file is as long as the header says. A
// truncated file still opens in SQLite. Pages still in the log count only
// once they are folded back, and then the header counts them too.
Result<bool> CheckHeader(const std::filesystem::path& store, off_t fileSize)
{
    const int fd = ::open(store.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return StoreError{MAPI_E_NO_ACCESS, "cannot open " + store.string() + ": " + std::strerror(errno)};
    unsigned char header[kHeaderSize] = {};
    const ssize_t got = ::pread(fd, header, sizeof header, 0);
    const int readError = errno;
    ::close(fd);
    if (got < 0)
        return StoreError{MAPI_E_DISK_ERROR, "cannot read " + store.string() + ": " + std::strerror(readError)};
    if (got != static_cast<ssize_t>(sizeof header))
        return NotUsable(store, "the file is shorter than its header");
    const auto bigEndian = [&](int at, int bytes) {
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = value << 8 | header[at + i];
        return value;
    };
    const std::uint64_t pageSize = bigEndian(16, 2) == 1 ? 65536 : bigEndian(16, 2);
    // The page count is valid only when stamped with the change counter.
    if (bigEndian(92, 4) == bigEndian(24, 4) && bigEndian(28, 4) * pageSize > static_cast<std::uint64_t>(fileSize))
        return NotUsable(store, "the file is shorter than its contents");
    return header[kReadVersion] == 2;
}

// True when another connection keeps the log's index up to date: SQLite's
// connections hold a shared lock on one byte of it for as long as they have
// it mapped, and the one rebuilding it holds another byte alone until it is
// done. A rebuild stopped half-way must not hold readers up, so they do
// without the index then. This process's own locks do not show, so its
// writers are asked directly.
bool IndexKeptByOthers(const std::string& index)
{
    constexpr off_t kOpenedByte = 128;
    constexpr off_t kRebuildingByte = 122;
    if (Database::WriterOpenInThisProcess())
        return true;
    const int fd = ::open(index.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const auto heldByOthers = [fd](off_t byte, short against) {
        struct flock lock {};
        lock.l_type = against;
        lock.l_whence = SEEK_SET;
        lock.l_start = byte;
        lock.l_len = 1;
        return ::fcntl(fd, F_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
    };
    const bool kept = heldByOthers(kOpenedByte, F_WRLCK) && !heldByOthers(kRebuildingByte, F_RDLCK);
    ::close(fd);
    return kept;
}

bool IsNewStoreName(const std::string& name, const std::string& storeName)
{
    const std::string prefix = storeName + kNewStoreInfix;
    if (name.compare(0, prefix.size(), prefix) != 0)
        return false;
    std::string id = name.substr(prefix.size());
    const std::string journal = kJournal;
    if (id.size() > journal.size() && id.compare(id.size() - journal.size(), journal.size(), journal) == 0)
        id.resize(id.size() - journal.size());
    if (id.size() != 32)
        return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

}  // namespace

Result<StoreFiles> InspectStoreFiles(const std::filesystem::path& store)
{
    StoreFiles files;
    struct stat info {};
    const auto folder = store.parent_path();
    STORE_TRY_ASSIGN(folderThere, Look(folder, info));
    if (!folderThere)
        return files;
    if (!S_ISDIR(info.st_mode))
        return StoreError{MAPI_E_CORRUPT_STORE, folder.string() + " is not a folder"};
    bool there = false;
    STORE_TRY(CheckRegularIfThere(store, info, there));
    if (!there)
        return files;
    files.exists = true;
    if (info.st_size < kSmallestStore)
        return NotUsable(store, "the file is shorter than one page");
    struct stat log {}, index {}, journal {};
    bool logThere = false, indexThere = false, journalThere = false;
    STORE_TRY(CheckRegularIfThere(store.string() + "-wal", log, logThere));
    STORE_TRY(CheckRegularIfThere(store.string() + "-shm", index, indexThere));
    STORE_TRY(CheckRegularIfThere(store.string() + kJournal, journal, journalThere));
    STORE_TRY_ASSIGN(keepsLog, CheckHeader(store, info.st_size));
    using Sharing = Database::Sharing;
    if (!keepsLog)
        files.readerSharing = journalThere && journal.st_size > 0 ? Sharing::WithOthers : Sharing::AsItStands;
    else if (!logThere || log.st_size == 0)
        files.readerSharing = Sharing::AsItStands;
    else if (!indexThere || !IndexKeptByOthers(store.string() + "-shm"))
        files.readerSharing = Sharing::OwnIndex;
    return files;
}

Result<NewStoreFile> NewStoreFile::Create(const std::filesystem::path& store)
{
    // Another writer's clean-up may take the file between its creation and
    // the lock; a second loss is a folder failing, not a race.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto path = store.parent_path() / (store.filename().string() + kNewStoreInfix + HexOf(NewUniqueId()));
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return StoreError{MAPI_E_NO_ACCESS, "cannot create " + path.string() + ": " + std::strerror(errno)};
        struct stat opened {}, named {};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
            opened.st_ino == named.st_ino && opened.st_dev == named.st_dev)
            return NewStoreFile(std::move(path), fd);
        ::close(fd);
    }
    return StoreError{MAPI_E_NO_ACCESS, "cannot keep a new store in " + store.parent_path().string()};
}

NewStoreFile::~NewStoreFile()
{
    if (fd_ < 0)
        return;
    ::unlink(path_.c_str());
    ::unlink((path_.string() + kJournal).c_str());
    ::close(fd_);
}

void RemoveAbandonedNewStores(const std::filesystem::path& store)
{
    const std::string storeName = store.filename().string();
    ForEachEntry(store.parent_path(), [&](int folderFd, const std::string& name) {
        if (!IsNewStoreName(name, storeName))
            return;
        const bool isJournal = name.size() > std::strlen(kJournal) &&
                               name.compare(name.size() - std::strlen(kJournal), std::strlen(kJournal), kJournal) == 0;
        const std::string base = isJournal ? name.substr(0, name.size() - std::strlen(kJournal)) : name;
        // A journal goes with its store: it is removed once that is gone.
        const int fd = OpenRegular(folderFd, base);
        if (fd < 0) {
            if (errno == ENOENT && isJournal)
                ::unlinkat(folderFd, name.c_str(), 0);
            return;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(folderFd, (base + kJournal).c_str(), 0);
            ::unlinkat(folderFd, base.c_str(), 0);
        }
        ::close(fd);
    });
}

}  // namespace messaging
