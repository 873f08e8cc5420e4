// Hashing handed-over blocks on a second thread, one block at a time.
#include "platform/digest/background_sha256.h"

#include <system_error>

namespace digest {

namespace {

// Smaller blocks are hashed on the caller's thread while no thread runs:
// starting one would cost more than it saves.
constexpr std::size_t kWorthAThread = 128 * 1024;

}  // namespace

BackgroundSha256::~BackgroundSha256()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

std::vector<BYTE> BackgroundSha256::Hash(std::vector<BYTE> block)
{
    std::unique_lock lock(mutex_);
    WaitUntilIdle(lock);
    if (!thread_.joinable() && (block.size() < kWorthAThread || !StartThread())) {
        hash_.Update(block.data(), block.size());
        return block;
    }
    handed_.swap(block);
    busy_ = true;
    lock.unlock();
    changed_.notify_all();
    return block;
}

Digest BackgroundSha256::Finish(const BYTE* tail, std::size_t size)
{
    std::unique_lock lock(mutex_);
    WaitUntilIdle(lock);
    Sha256 last = hash_;
    last.Update(tail, size);
    return last.Finish();
}

void BackgroundSha256::WaitUntilIdle(std::unique_lock<std::mutex>& lock)
{
    changed_.wait(lock, [this] { return !busy_; });
}

bool BackgroundSha256::StartThread()
{
    try {
        thread_ = std::thread(&BackgroundSha256::Run, this);
        return true;
    } catch (const std::system_error&) {
        // No thread to be had (a process limit): hash on the caller's, slower.
        return false;
    }
}

void BackgroundSha256::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return busy_ || stopping_; });
        if (!busy_)
            return;
        lock.unlock();
        hash_.Update(handed_.data(), handed_.size());
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

}  // namespace digest
