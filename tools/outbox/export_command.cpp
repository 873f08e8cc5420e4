// Building each mail with GMime and writing it atomically: a temporary file
// in the target folder, flushed to disk, then renamed over the final name.
#include "tools/outbox/export_command.h"

#include "tools/outbox/mail_fields.h"
#include "tools/outbox/render_message.h"

#include <gmime/gmime.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

using namespace messaging;

namespace {

// Writes the submitted Outbox mails into a folder, one file each, and prints the path of each as
// it is done. ExportOutbox names the file after the Message-ID and WriteAtomically renders the
// mail into it. The first failure ends the export, and files finished before it stay in place.
StoreError Failure(const std::string& message)
{
    return StoreError{E_FAIL, message};
}

std::string FileNameFor(const std::string& messageId)
{
    std::string name;
    for (char c : messageId)
        name += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '@' ? c : '_';
    return name + ".eml";
}

bool SameContents(const std::filesystem::path& a, const std::filesystem::path& b)
{
    std::error_code ec;
    // A target that does not exist yet has no size, so the answer is false and the caller goes on
    // to the rename.
    if (std::filesystem::file_size(a, ec) != std::filesystem::file_size(b, ec) || ec)
        return false;
    std::FILE* left = std::fopen(a.c_str(), "rb");
    std::FILE* right = std::fopen(b.c_str(), "rb");
    bool same = left && right;
    std::vector<char> x(1 << 16), y(1 << 16);
    // Compares blocks of 65536 bytes until a short read: files of 100000 bytes take two rounds,
    // the second with 34464 bytes. Two empty files are equal.
    while (same) {
        const std::size_t got = std::fread(x.data(), 1, x.size(), left);
        same = std::fread(y.data(), 1, y.size(), right) == got && std::memcmp(x.data(), y.data(), got) == 0 &&
               !std::ferror(left) && !std::ferror(right);
        if (got < x.size())
            break;
    }
    if (left)
        std::fclose(left);
    if (right)
        std::fclose(right);
    return same;
}

std::optional<StoreError> WriteAtomically(StoreReader& reader, const StoredMessage& message, const std::filesystem::path& dir,
                                          const std::string& name)
{
    const std::filesystem::path target = dir / name;
    // The temporary file lies in the target folder because rename cannot cross file systems.
    // mkstemp replaces the six X in place, so the later calls use the real name.
    std::string temporary = (dir / ("." + name + ".XXXXXX")).string();
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return Failure("cannot create a file in " + dir.string() + ": " + std::strerror(errno));
    GMimeStream* file = g_mime_stream_fs_new(fd);
    // The stream must not close the descriptor when it is released, as fsync still needs it.
    g_mime_stream_fs_set_owner(GMIME_STREAM_FS(file), FALSE);
    GMimeStream* buffered = g_mime_stream_buffer_new(file, GMIME_STREAM_BUFFER_BLOCK_WRITE);
    const bool written = RenderMessage(reader, message, RenderOptions{}, buffered).ok() && g_mime_stream_flush(buffered) == 0;
    // Saved at once, since the releases below may change errno.
    const int writeError = errno;
    g_object_unref(buffered);
    g_object_unref(file);
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    const bool synced = written && fsync(fd) == 0;
    const int syncError = errno;
    close(fd);
    if (!synced) {
        unlink(temporary.c_str());
        return Failure("cannot write " + target.string() + ": " + std::strerror(written ? syncError : writeError));
    }
    // An identical file from an earlier export stays as it is.
    if (SameContents(temporary, target)) {
        unlink(temporary.c_str());
        return std::nullopt;
    }
    if (rename(temporary.c_str(), target.c_str()) != 0) {
        const int renameError = errno;
        unlink(temporary.c_str());
        return Failure("cannot write " + target.string() + ": " + std::strerror(renameError));
    }
    // Syncing the folder makes the rename itself durable. It is a best effort: a failure here does
    // not fail the export.
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return std::nullopt;
}

}  // namespace

std::optional<StoreError> ExportOutbox(StoreReader& reader, const std::filesystem::path& dir, std::FILE* out)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
        return Failure(dir.string() + " is not a folder");
    auto messages = reader.Messages(kOutbox);
    if (!messages)
        return messages.error();
    for (const StoredMessage& stored : *messages) {
        if (stored.state != MessageState::Submitted)
            continue;
        auto messageId = MessageIdOf(stored);
        if (!messageId)
            return Failure("message " + std::to_string(stored.id) + ": " + messageId.error().message);
        const std::string name = FileNameFor(*messageId);
        if (auto failed = WriteAtomically(reader, stored, dir, name))
            return failed;
        std::fprintf(out, "%s\n", (dir / name).c_str());
    }
    return std::nullopt;
}
