// SHA-256 of large data computed on a thread of its own, while the caller
// goes on with the same bytes (writing them to disk, encoding them): on two
// cores the hash then costs the caller nothing but handing blocks over.
// The caller hands over whole blocks; the thread hashes them in the order
// given while the caller fills the next one, and each hashed block comes
// back to be filled again, so two blocks are all the memory it takes.
// The thread starts for the first block large enough to be worth one.
#pragma once

#include "platform/digest/sha256.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace digest {

class BackgroundSha256 {
public:
    BackgroundSha256() = default;
    ~BackgroundSha256();
    BackgroundSha256(const BackgroundSha256&) = delete;
    BackgroundSha256& operator=(const BackgroundSha256&) = delete;

    // Hashes block after every block handed before it. Returns a block to
    // fill next, hashed and as it was handed: this one, when it was hashed
    // on the spot, or the one before it (empty the first time).
    std::vector<BYTE> Hash(std::vector<BYTE> block);
    // The digest of every block handed so far followed by the size bytes at
    // tail, once the thread has caught up. More blocks may follow.
    Digest Finish(const BYTE* tail, std::size_t size);

private:
    void WaitUntilIdle(std::unique_lock<std::mutex>& lock);
    bool StartThread();
    void Run();

    // Shared with the thread: the block it hashes and the hash so far, each
    // touched by the caller only while the thread is idle.
    std::vector<BYTE> handed_;
    Sha256 hash_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace digest
