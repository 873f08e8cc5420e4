// Readers that take none of SQLite's locks (a store read as it stands, or
// through an index of the reader's own) must never see the store file
// change under them. The only writes a writer makes to the store file in
// write-ahead mode are folds of the log, so those readers hold a shared lock
// on one byte of the store file, past the bytes SQLite locks, and a writer
// folds only while it holds that byte alone. Taken without waiting on either
// side: a stopped reader postpones a fold, never a send, and a stopped fold
// sends readers to SQLite's own locking.
#pragma once

#include "platform/messaging/store_result.h"

#include <filesystem>

namespace messaging {

class FoldGuard {
public:
    // For a reader: the shared hold, kept until the guard goes; busy while
    // a writer folds.
    static Result<FoldGuard> HoldForReading(const std::filesystem::path& store);
    // For a writer: nothing held until a fold begins.
    static Result<FoldGuard> ForFolding(const std::filesystem::path& store);

    FoldGuard(FoldGuard&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FoldGuard(const FoldGuard&) = delete;
    FoldGuard& operator=(const FoldGuard&) = delete;
    FoldGuard& operator=(FoldGuard&& other) noexcept;
    ~FoldGuard();

    // True when no lock-free reader is there; the fold may go ahead until
    // EndFold.
    bool BeginFold();
    void EndFold();

private:
    explicit FoldGuard(int fd) : fd_(fd) {}

    int fd_;
};

}  // namespace messaging
