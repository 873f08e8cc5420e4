// One sender per device: an exclusive flock on a file beside the store,
// taken without waiting. The kernel drops it when the process ends, however
// it ends, so a killed sender leaves nothing stale behind.
#pragma once

#include <filesystem>
#include <string>

class SendLock {
public:
    enum class Result { Taken, Busy, Failed };

    explicit SendLock(const std::filesystem::path& file);
    ~SendLock();
    SendLock(const SendLock&) = delete;
    SendLock& operator=(const SendLock&) = delete;

    Result result() const { return result_; }
    const std::string& error() const { return error_; }

private:
    int fd_ = -1;
    Result result_ = Result::Failed;
    std::string error_;
};
