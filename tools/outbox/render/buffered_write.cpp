// Only writes, never syncs: export syncs its file once it is whole.
#include "tools/outbox/render/buffered_write.h"

#include "tools/outbox/render/function_stream.h"
#include "tools/outbox/render/owned.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// The pending bytes never exceed this size, so the one reservation in the constructor lasts for
// the whole mail.
constexpr std::size_t kBlock = 256 * 1024;

class BlockWriter {
public:
    explicit BlockWriter(int fd) : fd_(fd) { pending_.reserve(kBlock); }

    // Keeps the bytes in order: what is pending goes out first whenever the new bytes would not
    // fit beside it. With 200 KiB pending, another 100 KiB causes a flush and then waits in the
    // emptied buffer.
    bool Write(std::string_view bytes)
    {
        if (pending_.size() + bytes.size() > kBlock && !Flush())
            return false;
        // Nothing is pending here, since a piece this large has just forced a flush of whatever
        // was, so writing it directly overtakes nothing.
        if (bytes.size() >= kBlock)
            return WriteAll(bytes);
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
        return true;
    }

    bool Flush()
    {
        const bool written = WriteAll(std::string_view(pending_.data(), pending_.size()));
        pending_.clear();
        return written;
    }

    int error() const { return error_; }

private:
    bool WriteAll(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t done = ::write(fd_, bytes.data(), bytes.size());
            if (done < 0 && errno == EINTR)
                continue;
            // A write that takes nothing sets no errno; EIO is recorded instead, so error_ is
            // nonzero after every failure.
            if (done <= 0) {
                error_ = done < 0 ? errno : EIO;
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(done));
        }
        return true;
    }

    int fd_;
    std::vector<char> pending_;
    int error_ = 0;
};

}  // namespace

messaging::OutboxStatus WriteBuffered(int fd, const MailWriter& write, const std::string& what)
{
    BlockWriter writer(fd);
    StreamFunctions functions;
    functions.write = [&writer](std::string_view bytes) { return writer.Write(bytes); };
    const GObjectPtr<GMimeStream> stream(NewFunctionStream(std::move(functions)));
    STORE_TRY(write(stream.get()));
    // The error is looked at even when the rendering reports success, in case a failed write did
    // not show in its result. The last partial block leaves only with this Flush.
    if (writer.error() == 0 && writer.Flush())
        return messaging::Ok();
    return messaging::OutboxError{messaging::OutboxFailure::CannotReadOrWrite,
                                  "cannot write " + what + ": " + std::strerror(writer.error() ? writer.error() : EIO)};
}
