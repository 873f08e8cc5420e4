// The files of the store's folder, looked at before SQLite opens any of
// them (with lstat and statvfs alone: no descriptor of them is opened and
// closed, since closing one drops every POSIX lock this process's
// connections hold on that file, SQLite's "How To Corrupt" 2.2), and how a
// reader opens the store. Design note:
// - Nothing is opened through a link, and nothing that could block: a link,
//   FIFO, socket or device in any of these places fails the open.
// - A store shorter than one page is refused before SQLite sees it: SQLite
//   would take it for a new, empty store and delete the log beside it,
//   which may hold the store's latest mails. Nothing else about the files
//   is judged here: a state SQLite reads as sound (a fold cut short, a
//   header counting pages that are still in the log) is sound, and damage
//   is for SQLite's own checks to find.
// - How a reader opens the store, decided here alone. A reader uses
//   SQLite's own locking and the log's shared index, as every SQLite client
//   does (wal.html): its read marks keep what it reads from being folded
//   over or restarted, whatever other program writes, folds or vacuums.
//   Like any SQLite reader it makes the log and its index when they are
//   missing (they take the store's owner and mode), and it deletes nothing.
//   On read-only media no program can change the files, so a store whose
//   log is missing or empty is read in SQLite's "immutable" form, which
//   needs no lock and no index (uri.html: only for a file that cannot
//   change); a log that holds changes is read through its index, which
//   SQLite then rebuilds in its own memory with its own checks; a log
//   without its index there cannot be read on such media and fails the
//   open, saying so.
// - A writer killed while it made a new store leaves that store under its
//   private name; the next writer removes it once no creator holds it.
#pragma once

#include "platform/messaging/base/store_result.h"
#include "platform/messaging/engine/database.h"

#include <filesystem>

namespace messaging {

struct StoreFiles {
    bool exists = false;
    // How a reader opens the store, as its files stand now.
    Database::ReadForm readForm = Database::ReadForm::Shared;
};

Result<StoreFiles> InspectStoreFiles(const std::filesystem::path& store);

// Puts the finished new store at its name, unless a store is there by
// now; false when one was.
Result<bool> PublishNewStore(const std::filesystem::path& built, const std::filesystem::path& store);

// A new file for building a store under a private name beside store,
// private to the user and locked while it is built, so that no writer
// takes it for abandoned.
class NewStoreFile {
public:
    static Result<NewStoreFile> Create(const std::filesystem::path& store);
    NewStoreFile(NewStoreFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }
    NewStoreFile(const NewStoreFile&) = delete;
    NewStoreFile& operator=(const NewStoreFile&) = delete;
    // Removes the private name and its journal, then lets go of the lock.
    ~NewStoreFile();

    const std::filesystem::path& path() const { return path_; }

private:
    NewStoreFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

    std::filesystem::path path_;
    int fd_;
};

// Removes the new stores, and their journals, that no creator holds.
void RemoveAbandonedNewStores(const std::filesystem::path& store);

}  // namespace messaging
