// Taking the sender's lock.
#include "tools/outbox/delivery/send_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

messaging::OutboxResult<SendLock> SendLock::Take(const std::filesystem::path& file)
{
    // Close-on-exec matters here: a helper that inherited the descriptor would share the lock and
    // could hold it after this process ends.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return messaging::OutboxError{messaging::OutboxFailure::CannotReadOrWrite,
                                      "cannot open " + file.string() + ": " + std::strerror(errno)};
    // Owns the descriptor from here on, so the failure returns below close it too.
    SendLock lock(fd);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return lock;
    if (errno == EWOULDBLOCK)
        return messaging::OutboxError{messaging::OutboxFailure::TryLater, "another send is running for this device"};
    return messaging::OutboxError{messaging::OutboxFailure::CannotReadOrWrite,
                                  "cannot lock " + file.string() + ": " + std::strerror(errno)};
}

SendLock::~SendLock()
{
    // Closing releases the flock; a moved-from lock holds -1 and closes nothing.
    if (fd_ >= 0)
        ::close(fd_);
}
