// One sender per device: an exclusive flock on a file in the sender's
// folder, taken without waiting. The kernel drops it when the process ends,
// however it ends, so a killed sender leaves nothing stale behind.
#pragma once

#include "platform/messaging/outbox/outbox_failure.h"

#include <filesystem>

class SendLock {
public:
    // The lock, or TryLater when another sender holds it.
    static messaging::OutboxResult<SendLock> Take(const std::filesystem::path& file);

    SendLock(SendLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    SendLock(const SendLock&) = delete;
    SendLock& operator=(const SendLock&) = delete;
    SendLock& operator=(SendLock&&) = delete;
    ~SendLock();

private:
    explicit SendLock(int fd) : fd_(fd) {}

    int fd_;
};
