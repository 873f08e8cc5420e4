// The note of how the store file looked when a writer last knew it sound.
#include "platform/messaging/engine/sound_mark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace messaging {

namespace {

// Turns the store's stat data into one line of five numbers and compares it byte for byte with the
// line kept beside the store. LookOf yields the FileLook that the other two functions take, so a
// caller asks for it first and, when it gets none, has nothing to compare or to note. Nothing is
// kept in memory between calls.
constexpr long kMsdosMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;

std::filesystem::path NotePath(const std::filesystem::path& store)
{
    return store.string() + "-sound";
}

std::string TextOf(const FileLook& look)
{
    // Five numbers of at most 20 characters, four spaces and the newline make 105, so the line is
    // never cut short.
    char text[128];
    std::snprintf(text, sizeof text, "%llu %llu %llu %lld %lld\n", look.device, look.inode, look.length, look.modified,
                  look.changed);
    return text;
}

}  // namespace

std::optional<FileLook> LookOf(const std::filesystem::path& store)
{
    struct statfs volume {};
    struct stat info {};
    if (::statfs(store.c_str(), &volume) != 0 || volume.f_type == kMsdosMagic || volume.f_type == kExfatMagic)
        return std::nullopt;
    // lstat looks at a link itself, so a store reached through one gets no look.
    if (::lstat(store.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return FileLook{static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino),
                    static_cast<unsigned long long>(info.st_size),
                    info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec,
                    info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec};
}

bool NotedSoundAsItLooks(const std::filesystem::path& store, const FileLook& look)
{
    struct stat log {};
    const std::string logPath = store.string() + "-wal";
    // A missing or empty log passes; one with bytes may hold changes the store file's own times do
    // not show yet.
    if (::lstat(logPath.c_str(), &log) == 0 && (!S_ISREG(log.st_mode) || log.st_size != 0))
        return false;
    // O_NONBLOCK keeps a FIFO under this name from stalling the open; fstat then rejects it before
    // the read.
    const int fd = ::open(NotePath(store).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    char text[128];
    ssize_t got = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        got = ::read(fd, text, sizeof text);
    ::close(fd);
    const std::string expected = TextOf(look);
    // A failed read leaves -1, and a longer note reads more bytes than expected, so neither can
    // match.
    return got == static_cast<ssize_t>(expected.size()) &&
        expected.compare(0, expected.size(), text, static_cast<std::size_t>(got)) == 0;
}

// Written under a name of its own and renamed into place, so a reader of
// the note finds a whole one or none; unsynced, since a lost note only
// costs a check.
void NoteSound(const std::filesystem::path& store, const FileLook& look)
{
    const std::string note = NotePath(store).string();
    const std::string temporary = note + "." + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string text = TextOf(look);
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written || ::rename(temporary.c_str(), note.c_str()) != 0)
        ::unlink(temporary.c_str());
}

}  // namespace messaging
