// Taking the sender's lock.
#include "tools/outbox/delivery/send_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

SendLock::SendLock(const std::filesystem::path& file)
{
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        error_ = "cannot open " + file.string() + ": " + std::strerror(errno);
        return;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        result_ = Result::Taken;
    } else if (errno == EWOULDBLOCK) {
        result_ = Result::Busy;
    } else {
        error_ = "cannot lock " + file.string() + ": " + std::strerror(errno);
    }
}

SendLock::~SendLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}
