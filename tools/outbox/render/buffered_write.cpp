// Writing through GMime's buffered stream into a descriptor it does not own.
// The stream under the buffer is GMime's pipe stream, whose flush only
// writes: the file-system stream's flush is an fsync, which the spool (an
// unlinked file) never needs and export does itself once the file is whole.
#include "tools/outbox/render/buffered_write.h"

#include "tools/outbox/render/owned.h"

#include <cerrno>
#include <cstring>

messaging::Status WriteBuffered(int fd, const MailWriter& write, const std::string& what)
{
    const GObjectPtr<GMimeStream> file(g_mime_stream_pipe_new(fd));
    g_mime_stream_pipe_set_owner(GMIME_STREAM_PIPE(file.get()), FALSE);
    const GObjectPtr<GMimeStream> buffered(g_mime_stream_buffer_new(file.get(), GMIME_STREAM_BUFFER_BLOCK_WRITE));
    STORE_TRY(write(buffered.get()));
    if (g_mime_stream_flush(buffered.get()) != 0)
        return messaging::StoreError{E_FAIL, "cannot write " + what + ": " + std::strerror(errno)};
    return messaging::Ok();
}
