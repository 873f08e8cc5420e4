// Checking the store's files before they are opened, and the private files
// a new store is built in.
#include "platform/messaging/engine/store_directory.h"

#include "platform/messaging/base/mapi_status.h"
#include "platform/messaging/base/unique_id.h"
#include "platform/messaging/engine/directory_walk.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace messaging {

namespace {

// The smallest page SQLite writes; a store holds at least one.
constexpr off_t kSmallestStore = 512;
// Create builds names with this infix and IsNewStoreName takes them apart, so the two must stay in
// step or abandoned files are no longer recognised.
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
    // Only ENOENT means absent. Were EACCES read that way too, a writer would go on to create a
    // store where one may already be.
    if (errno == ENOENT)
        return false;
    return StoreError{MAPI_E_NO_ACCESS, "cannot look at " + path.string() + ": " + std::strerror(errno)};
}

Status CheckRegularIfThere(const std::filesystem::path& path, struct stat& info, bool& there)
{
    STORE_TRY_ASSIGN(found, Look(path, info));
    // Set before the type check; info holds the file's data only when this is true.
    there = found;
    if (found && !S_ISREG(info.st_mode))
        return StoreError{MAPI_E_CORRUPT_STORE, path.string() + " is not a regular file"};
    return Ok();
}

// For store.db, "store.db.new-" followed by 32 hex digits matches, with or without "-journal" at
// the end; 31 digits or one other letter does not. The check is strict because
// RemoveAbandonedNewStores deletes what it accepts.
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
    // No folder means no store: exists stays false, and the caller decides between failing and
    // creating.
    if (!folderThere)
        return files;
    if (!S_ISDIR(info.st_mode))
        return StoreError{MAPI_E_CORRUPT_STORE, folder.string() + " is not a folder"};
    bool there = false;
    STORE_TRY(CheckRegularIfThere(store, info, there));
    if (!there)
        return files;
    files.exists = true;
    // An empty file or one of 511 bytes stops here; 512 bytes pass on to SQLite.
    if (info.st_size < kSmallestStore)
        return NotUsable(store, "the file is shorter than one page");
    struct stat log {
    }, index{}, journal{};
    bool logThere = false, indexThere = false, journalThere = false;
    STORE_TRY(CheckRegularIfThere(store.string() + "-wal", log, logThere));
    STORE_TRY(CheckRegularIfThere(store.string() + "-shm", index, indexThere));
    STORE_TRY(CheckRegularIfThere(store.string() + kJournal, journal, journalThere));
    struct statvfs media {};
    // When statvfs itself fails, the media counts as writable and the reader keeps the Shared
    // form.
    if (::statvfs(folder.c_str(), &media) == 0 && (media.f_flag & ST_RDONLY)) {
        if (!logThere || log.st_size == 0)
            files.readForm = Database::ReadForm::Unchanging;
        else if (!indexThere)
            return StoreError{MAPI_E_NO_ACCESS,
                              store.string() +
                                  " cannot be read on read-only media: its log holds changes and "
                                  "the log's index is missing; copy the folder somewhere writable"};
    }
    return files;
}

// A link leaves the finished file under both names until NewStoreFile's destructor removes the
// private one; after a rename that name is already gone and the unlink finds nothing. Either way
// the caller keeps its NewStoreFile until this returns.
Result<bool> PublishNewStore(const std::filesystem::path& built, const std::filesystem::path& store)
{
    if (::link(built.c_str(), store.c_str()) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    // FAT and exFAT have no hard links; a rename that never replaces is
    // as atomic, where the file system offers it.
    const int linkError = errno;
    // These codes can mean that links are not to be had here, so the next way is tried; others,
    // such as ENOSPC or EACCES, end the attempt.
    if (linkError != EPERM && linkError != EOPNOTSUPP && linkError != ENOSYS && linkError != EMLINK)
        return StoreError{MAPI_E_NO_ACCESS, "cannot create " + store.string() + ": " + std::strerror(linkError)};
    if (::renameat2(AT_FDCWD, built.c_str(), AT_FDCWD, store.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    // EINVAL is how a file system without support for RENAME_NOREPLACE answers.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return StoreError{MAPI_E_NO_ACCESS, "cannot create " + store.string() + ": " + std::strerror(errno)};
    // Without either, creators take turns on the folder's lock, so none
    // renames over a store another has just put in place.
    const int folderFd = ::open(store.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0 || ::flock(folderFd, LOCK_EX) != 0) {
        // Kept before close, which may overwrite errno. If the open failed, flock was not called
        // and this is the open's error.
        const int error = errno;
        if (folderFd >= 0)
            ::close(folderFd);
        return StoreError{MAPI_E_NO_ACCESS, "cannot create " + store.string() + ": " + std::strerror(error)};
    }
    struct stat info {};
    Result<bool> published = false;
    // Looked at again under the lock, since another creator may have published while this one
    // waited, and the plain rename below would replace that store.
    if (::lstat(store.c_str(), &info) != 0 && errno == ENOENT) {
        published = ::rename(built.c_str(), store.c_str()) == 0
            ? Result<bool>(true)
            : Result<bool>(
                  StoreError{MAPI_E_NO_ACCESS, "cannot create " + store.string() + ": " + std::strerror(errno)});
    }
    ::close(folderFd);
    return published;
}

// The file is locked from here until the NewStoreFile goes, which is how RemoveAbandonedNewStores
// tells a store being built from one left behind.
Result<NewStoreFile> NewStoreFile::Create(const std::filesystem::path& store)
{
    // Another writer's clean-up may take the file between its creation and
    // the lock; a second loss is a folder failing, not a race.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto path = store.parent_path() / (store.filename().string() + kNewStoreInfix + HexOf(NewUniqueId()));
        // O_EXCL makes sure the file is new, so the destructor never unlinks a file that was there
        // before.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return StoreError{MAPI_E_NO_ACCESS, "cannot create " + path.string() + ": " + std::strerror(errno)};
        struct stat opened {
        }, named{};
        // The lock belongs to the open file, not to its name. If a clean-up unlinked the name
        // first, lstat fails or shows another inode, and the loop tries once more under a fresh
        // name.
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
            opened.st_ino == named.st_ino && opened.st_dev == named.st_dev)
            return NewStoreFile(std::move(path), fd);
        ::close(fd);
    }
    return StoreError{MAPI_E_NO_ACCESS, "cannot keep a new store in " + store.parent_path().string()};
}

NewStoreFile::~NewStoreFile()
{
    // A moved-from object holds -1 and must leave the files to its new owner. For the owner, the
    // names go before the close, so the lock covers the file until it has no private name left.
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
        // A store and its journal are separate entries, and either may come up first. Both lead to
        // the same base name, whose lock decides for the pair.
        const bool isJournal = name.size() > std::strlen(kJournal) &&
            name.compare(name.size() - std::strlen(kJournal), std::strlen(kJournal), kJournal) == 0;
        const std::string base = isJournal ? name.substr(0, name.size() - std::strlen(kJournal)) : name;
        // A journal goes with its store: it is removed once that is gone.
        const int fd = OpenRegular(folderFd, base);
        if (fd < 0) {
            // Only a base that is truly gone frees its journal. After any other failure to open
            // it, a creator may still be using both, so they stay.
            if (errno == ENOENT && isJournal)
                ::unlinkat(folderFd, name.c_str(), 0);
            return;
        }
        // LOCK_NB skips a store whose creator still holds it instead of waiting for the build to
        // end. The journal goes first: if this process dies in between, the base is still there
        // for the next writer to find.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            ::unlinkat(folderFd, (base + kJournal).c_str(), 0);
            ::unlinkat(folderFd, base.c_str(), 0);
        }
        ::close(fd);
    });
}

}  // namespace messaging
