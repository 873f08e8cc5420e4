// Writing through GMime's buffered stream into a descriptor it does not own.
#include "tools/outbox/render/buffered_write.h"

#include "tools/outbox/render/owned.h"

#include <cerrno>
#include <cstring>

messaging::Status WriteBuffered(int fd, const MailWriter& write, const std::string& what)
{
    const GObjectPtr<GMimeStream> file(g_mime_stream_fs_new(fd));
    g_mime_stream_fs_set_owner(GMIME_STREAM_FS(file.get()), FALSE);
    const GObjectPtr<GMimeStream> buffered(g_mime_stream_buffer_new(file.get(), GMIME_STREAM_BUFFER_BLOCK_WRITE));
    STORE_TRY(write(buffered.get()));
    if (g_mime_stream_flush(buffered.get()) != 0)
        return messaging::StoreError{E_FAIL, "cannot write " + what + ": " + std::strerror(errno)};
    return messaging::Ok();
}
