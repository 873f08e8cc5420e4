// Writing the spool file through GMime's buffered file stream.
#include "tools/outbox/spool.h"

#include "tools/outbox/owned.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Renders a message into an unnamed temporary file, which vanishes once its descriptor is closed,
// and answers either the open spool or a text saying what failed. The writer fills a buffered
// stream laid over the descriptor, and the size is measured only after that buffer is flushed.
// Writing leaves the file offset past the data, so a reader must seek back to the start.
std::variant<Spool, std::string> Spool::Render(const std::filesystem::path& dir, const Writer& write)
{
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return "cannot make a spool file in " + dir.string() + ": " + std::strerror(errno);
    // Takes over the descriptor at once, so the failing returns below close it through the
    // destructor.
    Spool spool(SpoolFile{fd, 0});
    std::optional<std::string> failed;
    {
        const GObjectPtr<GMimeStream> file(g_mime_stream_fs_new(fd));
        // Without this, dropping the stream at the end of the block would close the descriptor the
        // spool still needs.
        g_mime_stream_fs_set_owner(GMIME_STREAM_FS(file.get()), FALSE);
        const GObjectPtr<GMimeStream> buffered(g_mime_stream_buffer_new(file.get(), GMIME_STREAM_BUFFER_BLOCK_WRITE));
        failed = write(buffered.get());
        if (!failed && g_mime_stream_flush(buffered.get()) != 0)
            failed = "cannot write the spool file: " + std::string(std::strerror(errno));
    }
    if (failed)
        return *failed;
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return "cannot measure the spool file: " + std::string(std::strerror(errno));
    spool.file_.size = static_cast<std::uint64_t>(status.st_size);
    return spool;
}

Spool::~Spool()
{
    if (file_.fd >= 0)
        ::close(file_.fd);
}
