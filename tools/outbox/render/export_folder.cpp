// Temporary files are ".sendwick-export-XXXXXX": hidden, and a name no
// exported mail has (those never begin with '.').
#include "tools/outbox/render/export_folder.h"

#include "tools/outbox/render/buffered_write.h"
#include "tools/outbox/render/function_stream.h"
#include "tools/outbox/render/interrupt_cleanup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

using namespace messaging;

namespace {

constexpr char kTemporaryPrefix[] = ".sendwick-export-";
// The prefix without its terminating NUL, 17 characters, plus the six that mkostemp fills in: 23.
constexpr std::size_t kTemporaryNameLength = sizeof kTemporaryPrefix - 1 + 6;

OutboxError Failure(const std::string& message)
{
    return OutboxError{OutboxFailure::CannotReadOrWrite, message};
}

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

// Call only while holding the folder's lock; without it this could delete the file another export
// is still writing. A folder that cannot be listed is left as it is, without an error.
void RemoveStaleTemporaries(const std::filesystem::path& folder)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        // Length and prefix must both match. is_regular_file follows symbolic links, so links need
        // the separate test to be left alone.
        const std::string name = entry.path().filename().string();
        if (name.size() == kTemporaryNameLength && name.starts_with(kTemporaryPrefix) && entry.is_regular_file(ec) &&
            !entry.is_symlink(ec))
            ::unlink(entry.path().c_str());
    }
}

// False means a read error only. A file that ends early answers true with `got` below `size`, so
// callers must check both.
bool ReadFully(int fd, char* buffer, std::size_t size, std::size_t& got)
{
    got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// Whether the regular file at `target` holds exactly the rendered bytes.
// A rendering error is answered as is, unless it came from stopping at the
// first difference.
OutboxResult<bool> HoldsRendering(const std::filesystem::path& target, const ExportFolder::Render& render)
{
    // A symbolic link at the name fails to open and counts as different, so Write replaces the
    // link itself and not what it points to. O_NONBLOCK keeps a FIFO of that name from blocking
    // the open.
    UniqueFd file(::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    bool same = true;
    std::vector<char> stored;
    StreamFunctions comparing;
    comparing.write = [&](std::string_view bytes) {
        stored.resize(bytes.size());
        std::size_t got = 0;
        same = ReadFully(file.get(), stored.data(), bytes.size(), got) && got == bytes.size() &&
            std::memcmp(stored.data(), bytes.data(), got) == 0;
        return same;
    };
    GObjectPtr<GMimeStream> compare(NewFunctionStream(std::move(comparing)));
    const OutboxStatus rendered = render(compare.get());
    // This must come before the rendering's own result: a difference makes the stream refuse the
    // write, and the error that may follow from it is no failure of the mail.
    if (!same)
        return false;
    if (!rendered)
        return rendered.error();
    // Everything rendered has matched, but the file may go on. For a rendering of 100 bytes and a
    // file of 120, this read gets one byte and the answer is false.
    char extra = 0;
    std::size_t got = 0;
    return ReadFully(file.get(), &extra, 1, got) && got == 0;
}

// `target` serves only the error text; the bytes go to `fd`, the temporary file. The fsync has to
// come before the caller's rename, or a crash could leave the mail's name on incomplete data.
OutboxStatus WriteTo(int fd, const ExportFolder::Render& render, const std::string& target)
{
    STORE_TRY(WriteBuffered(fd, render, target));
    if (::fsync(fd) != 0)
        return Failure("cannot write " + target + ": " + ErrnoText(errno));
    return Ok();
}

}  // namespace

OutboxResult<ExportFolder> ExportFolder::Open(const std::filesystem::path& path)
{
    std::error_code ec;
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec))
        return Failure(path.string() + " is not a folder");
    // The error code decides, not the returned bool, which is also false when the folder already
    // exists.
    if (std::filesystem::create_directories(path, ec); ec)
        return Failure("cannot create the folder " + path.string() + ": " + ec.message());
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return Failure(path.string() + (errno == ENOTDIR ? " is not a folder" : ": " + ErrnoText(errno)));
    // The lock belongs to this descriptor, which moves into the ExportFolder, so it is held until
    // that object closes it. LOCK_NB makes a second export fail at once where it would otherwise
    // wait.
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) == 0)
        RemoveStaleTemporaries(path);
    else if (errno == EWOULDBLOCK)
        return OutboxError{OutboxFailure::TryLater, "another export into " + path.string() + " is running"};
    // Where the file system has no locks, exports go ahead without the sweep.
    return ExportFolder(path, std::move(folder));
}

// Renders up to twice, once to compare and once to write, which is why `render` must give the same
// bytes each time.
OutboxStatus ExportFolder::Write(const std::string& name, const Render& render)
{
    const std::filesystem::path target = path_ / name;
    auto unchanged = HoldsRendering(target, render);
    if (!unchanged)
        return unchanged.error();
    if (*unchanged)
        return Ok();

    std::string temporary = (path_ / (std::string(kTemporaryPrefix) + "XXXXXX")).string();
    // mkostemp writes the chosen name into `temporary` itself; the guard, the rename and the
    // unlink below all rely on that.
    UniqueFd file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file)
        return Failure("cannot create a file in " + path_.string() + ": " + ErrnoText(errno));
    RemovedOnInterrupt removedOnInterrupt(temporary);
    OutboxStatus written = WriteTo(file.get(), render, target.string());
    // Both names lie in the same folder, so the rename replaces an old file in one step and a
    // reader sees either the old mail or the new one.
    if (written && ::rename(temporary.c_str(), target.c_str()) != 0)
        written = Failure("cannot write " + target.string() + ": " + ErrnoText(errno));
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }
    ::fsync(folder_.get());
    return Ok();
}
