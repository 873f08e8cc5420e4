// The spool file: an unlinked file, written through the buffered stream.
#include "tools/outbox/delivery/spool.h"

#include "platform/messaging/mapi_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

messaging::Result<Spool> Spool::Render(const std::filesystem::path& dir, const MailWriter& write)
{
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return messaging::StoreError{E_FAIL, "cannot make a spool file in " + dir.string() + ": " + std::strerror(errno)};
    Spool spool(SpoolFile{fd, 0});
    if (const messaging::Status written = WriteBuffered(fd, write, "the spool file"); !written)
        return written.error();
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return messaging::StoreError{E_FAIL, "cannot measure the spool file: " + std::string(std::strerror(errno))};
    spool.file_.size = static_cast<std::uint64_t>(status.st_size);
    return spool;
}

Spool::~Spool()
{
    if (file_.fd >= 0)
        ::close(file_.fd);
}
