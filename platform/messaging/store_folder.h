// The files of the store's folder, looked at before SQLite opens any of
// them: the folder itself, the store, its log (-wal), the log's index
// (-shm) and a rollback journal. Design note:
// - Nothing is opened through a link, and nothing that could block: a link,
//   FIFO, socket or device in any of these places fails the open.
// - A store shorter than one page is refused before SQLite sees it: SQLite
//   would take it for a new, empty store and delete the log beside it,
//   which may hold the store's latest mails. So is one shorter than its
//   header says, which SQLite would open as if whole.
// - A reader creates nothing, and takes no lock another process waits on
//   when it can do without: a store whose log is absent or empty (or that
//   keeps a rollback journal and has none) is whole in its own file, and a
//   reader opens it as it stands; a log that holds changes while no other
//   process has the store open is read through an index of the reader's
//   own. Only while a writer is there does a reader share SQLite's index.
// - A writer killed while it made a new store leaves that store under its
//   private name; the next writer removes it once no creator holds it.
#pragma once

#include "platform/messaging/database.h"
#include "platform/messaging/store_result.h"

#include <filesystem>

namespace messaging {

struct StoreFiles {
    bool exists = false;
    // How a reader shares the store, as its files stand now.
    Database::Sharing readerSharing = Database::Sharing::WithOthers;
};

Result<StoreFiles> InspectStoreFiles(const std::filesystem::path& store);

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
