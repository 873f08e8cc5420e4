// The listing and opening that the content sweep and the clean-up of
// abandoned new stores share.
#include "platform/messaging/engine/directory_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace messaging {

// Walks a folder and opens files in it through one descriptor, so listing and opening refer to the
// same folder even if its path is renamed or replaced meanwhile. The visitor gets that descriptor
// with each name, "." and ".." included, and can pass both to OpenRegular. The descriptor is
// closed when the walk ends, so a visitor must not keep it.
void ForEachEntry(const std::filesystem::path& folder,
                  const std::function<void(int folder, const std::string& name)>& visit)
{
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0)
        return;
    // closedir also closes the descriptor given to fdopendir, hence the duplicate.
    const int listingFd = ::dup(folderFd);
    DIR* listing = listingFd >= 0 ? ::fdopendir(listingFd) : nullptr;
    if (!listing) {
        if (listingFd >= 0)
            ::close(listingFd);
        ::close(folderFd);
        return;
    }
    while (const dirent* entry = ::readdir(listing))
        visit(folderFd, entry->d_name);
    ::closedir(listing);
    ::close(folderFd);
}

int OpenRegular(int folder, const std::string& name)
{
    const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        // Set after the close, which may change errno itself.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

}  // namespace messaging
