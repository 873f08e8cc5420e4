// Thin file layers over SQLite's default one: xOpen differs, and the
// reader's xDelete.
#include "platform/messaging/engine/store_vfs.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace messaging {

namespace {

constexpr const char* kWriterName = "sendwick-store";
constexpr const char* kReaderName = "sendwick-store-reader";

sqlite3_vfs g_writer;
sqlite3_vfs g_reader;

// The default layer at the time of each open, so a layer installed under
// this one (by a test) is used as well.
sqlite3_vfs* Underlying()
{
    return sqlite3_vfs_find(nullptr);
}

// SQLite sizes each file from our layer's szOsFile before calling xOpen; a
// default layer that needs more than that was installed since the layers
// were last sized, and opening through it would overrun the file.
bool TooSmallFor(const sqlite3_vfs* ours, const sqlite3_vfs* real)
{
    return real->szOsFile > ours->szOsFile;
}

// True when name is there and is anything but a regular file.
bool IsThereButNotRegular(sqlite3_filename name)
{
    struct stat info {};
    return name && ::lstat(name, &info) == 0 && !S_ISREG(info.st_mode);
}

int WriterOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    sqlite3_vfs* real = Underlying();
    if (TooSmallFor(vfs, real) || IsThereButNotRegular(name))
        return SQLITE_CANTOPEN;
    if ((flags & SQLITE_OPEN_WAL) && (flags & SQLITE_OPEN_CREATE) && name && ::access(name, F_OK) == 0) {
        // A log another connection removed in between is made afresh below.
        if (real->xOpen(real, name, file, flags & ~SQLITE_OPEN_CREATE, outFlags) == SQLITE_OK)
            return SQLITE_OK;
    }
    return real->xOpen(real, name, file, flags, outFlags);
}

int ReaderOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    sqlite3_vfs* real = Underlying();
    if (TooSmallFor(vfs, real) || IsThereButNotRegular(name))
        return SQLITE_CANTOPEN;
    return real->xOpen(real, name, file, flags, outFlags);
}

int ReaderDelete(sqlite3_vfs*, const char*, int)
{
    return SQLITE_IOERR_DELETE;
}

}  // namespace

const char* StoreVfsName(StoreVfs which)
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        g_writer = *Underlying();
        g_writer.zName = kWriterName;
        g_writer.xOpen = WriterOpen;
        g_writer.pNext = nullptr;
        sqlite3_vfs_register(&g_writer, 0);
        g_reader = *Underlying();
        g_reader.zName = kReaderName;
        g_reader.xOpen = ReaderOpen;
        g_reader.xDelete = ReaderDelete;
        g_reader.pNext = nullptr;
        sqlite3_vfs_register(&g_reader, 0);
    });
    // Only ever grown, so a connection sized before keeps room enough.
    for (sqlite3_vfs* ours : {&g_writer, &g_reader})
        ours->szOsFile = std::max(ours->szOsFile, Underlying()->szOsFile);
    return which == StoreVfs::Writer ? kWriterName : kReaderName;
}

}  // namespace messaging
