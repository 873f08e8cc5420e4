// A thin file layer over SQLite's default one: only xOpen differs.
#include "platform/messaging/store_vfs.h"

#include <sqlite3.h>
#include <unistd.h>

#include <mutex>

namespace messaging {

namespace {

constexpr const char* kName = "sendwick-store";

// The default layer at the time of each open, so a layer installed under
// this one (by a test) is used as well.
sqlite3_vfs* Underlying()
{
    return sqlite3_vfs_find(nullptr);
}

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    sqlite3_vfs* real = Underlying();
    if ((flags & SQLITE_OPEN_WAL) && (flags & SQLITE_OPEN_CREATE) && name && ::access(name, F_OK) == 0) {
        // A log another connection removed in between is made afresh below.
        if (real->xOpen(real, name, file, flags & ~SQLITE_OPEN_CREATE, outFlags) == SQLITE_OK)
            return SQLITE_OK;
    }
    return real->xOpen(real, name, file, flags, outFlags);
}

sqlite3_vfs g_vfs;

}  // namespace

const char* StoreVfsName()
{
    static std::once_flag registered;
    std::call_once(registered, [] {
        g_vfs = *Underlying();
        g_vfs.zName = kName;
        g_vfs.xOpen = Open;
        g_vfs.pNext = nullptr;
        sqlite3_vfs_register(&g_vfs, 0);
    });
    return kName;
}

}  // namespace messaging
