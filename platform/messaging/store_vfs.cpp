// Thin file layers over SQLite's default one: xOpen differs, the reader's
// xDelete, and the shared-memory methods of a store read through its own
// index.
#include "platform/messaging/store_vfs.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <type_traits>
#include <vector>

namespace messaging {

namespace {

constexpr const char* kWriterName = "sendwick-store";
constexpr const char* kReaderName = "sendwick-store-reader";
constexpr const char* kOwnIndexReaderName = "sendwick-store-own-index";

// The default layer at the time of each open, so a layer installed under
// this one (by a test) is used as well.
sqlite3_vfs* Underlying()
{
    return sqlite3_vfs_find(nullptr);
}

// True when name is there and is anything but a regular file.
bool IsThereButNotRegular(sqlite3_filename name)
{
    struct stat info {};
    return name && ::lstat(name, &info) == 0 && !S_ISREG(info.st_mode);
}

int WriterOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    sqlite3_vfs* real = Underlying();
    if (IsThereButNotRegular(name))
        return SQLITE_CANTOPEN;
    if ((flags & SQLITE_OPEN_WAL) && (flags & SQLITE_OPEN_CREATE) && name && ::access(name, F_OK) == 0) {
        // A log another connection removed in between is made afresh below.
        if (real->xOpen(real, name, file, flags & ~SQLITE_OPEN_CREATE, outFlags) == SQLITE_OK)
            return SQLITE_OK;
    }
    return real->xOpen(real, name, file, flags, outFlags);
}

int ReaderOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    sqlite3_vfs* real = Underlying();
    if (IsThereButNotRegular(name))
        return SQLITE_CANTOPEN;
    return real->xOpen(real, name, file, flags & ~SQLITE_OPEN_CREATE, outFlags);
}

int ReaderDelete(sqlite3_vfs*, const char*, int)
{
    return SQLITE_IOERR_DELETE;
}

// The store file of a connection that keeps the log's index in its own
// memory: SQLite builds that index from the log as it would a shared one
// after a crash, and no other process ever sees it or waits on it.
struct OwnIndexFile {
    sqlite3_file base;
    std::vector<void*>* regions;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

OwnIndexFile* Own(sqlite3_file* file)
{
    return reinterpret_cast<OwnIndexFile*>(file);
}

int OwnShmUnmap(sqlite3_file* f, int)
{
    auto& regions = *Own(f)->regions;
    for (void* region : regions)
        std::free(region);
    regions.clear();
    return SQLITE_OK;
}

int OwnClose(sqlite3_file* file)
{
    sqlite3_file* real = Own(file)->real();
    const int rc = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
    if (Own(file)->regions) {
        OwnShmUnmap(file, 0);
        delete Own(file)->regions;
    }
    return rc;
}

// The file's own method for every call but the shared-memory ones.
template <class Method>
struct Forwarding;
template <class... Args>
struct Forwarding<int (*)(sqlite3_file*, Args...)> {
    template <auto member>
    static int Call(sqlite3_file* file, Args... args)
    {
        sqlite3_file* real = Own(file)->real();
        return (real->pMethods->*member)(real, args...);
    }
};
template <auto member>
constexpr auto kForward = &Forwarding<std::remove_cvref_t<decltype(sqlite3_io_methods{}.*member)>>::template Call<member>;

int OwnShmMap(sqlite3_file* f, int region, int size, int, void volatile** mapped)
{
    auto& regions = *Own(f)->regions;
    if (region < 0 || size <= 0)
        return SQLITE_IOERR_SHMMAP;
    while (regions.size() <= static_cast<std::size_t>(region)) {
        void* memory = std::calloc(1, static_cast<std::size_t>(size));
        if (!memory)
            return SQLITE_IOERR_NOMEM;
        regions.push_back(memory);
    }
    *mapped = regions[static_cast<std::size_t>(region)];
    return SQLITE_OK;
}

int OwnShmLock(sqlite3_file*, int, int, int)
{
    return SQLITE_OK;
}

void OwnShmBarrier(sqlite3_file*)
{
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

int OwnFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** pages)
{
    *pages = nullptr;
    sqlite3_file* real = Own(f)->real();
    return real->pMethods->iVersion >= 3 ? real->pMethods->xFetch(real, offset, amount, pages) : SQLITE_OK;
}

int OwnUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* pages)
{
    sqlite3_file* real = Own(f)->real();
    return real->pMethods->iVersion >= 3 ? real->pMethods->xUnfetch(real, offset, pages) : SQLITE_OK;
}

const sqlite3_io_methods kOwnIndexMethods = {
    3,
    OwnClose,
    kForward<&sqlite3_io_methods::xRead>,
    kForward<&sqlite3_io_methods::xWrite>,
    kForward<&sqlite3_io_methods::xTruncate>,
    kForward<&sqlite3_io_methods::xSync>,
    kForward<&sqlite3_io_methods::xFileSize>,
    kForward<&sqlite3_io_methods::xLock>,
    kForward<&sqlite3_io_methods::xUnlock>,
    kForward<&sqlite3_io_methods::xCheckReservedLock>,
    kForward<&sqlite3_io_methods::xFileControl>,
    kForward<&sqlite3_io_methods::xSectorSize>,
    kForward<&sqlite3_io_methods::xDeviceCharacteristics>,
    OwnShmMap,
    OwnShmLock,
    OwnShmBarrier,
    OwnShmUnmap,
    OwnFetch,
    OwnUnfetch,
};

int OwnIndexOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    if (!(flags & SQLITE_OPEN_MAIN_DB))
        return ReaderOpen(vfs, name, file, flags, outFlags);
    OwnIndexFile* own = Own(file);
    own->base.pMethods = nullptr;
    own->regions = nullptr;
    own->real()->pMethods = nullptr;
    const int rc = ReaderOpen(vfs, name, own->real(), flags, outFlags);
    if (rc != SQLITE_OK) {
        if (own->real()->pMethods) {
            own->real()->pMethods->xClose(own->real());
            own->real()->pMethods = nullptr;
        }
        return rc;
    }
    own->regions = new std::vector<void*>();
    own->base.pMethods = &kOwnIndexMethods;
    return SQLITE_OK;
}

sqlite3_vfs g_writer;
sqlite3_vfs g_reader;
sqlite3_vfs g_ownIndexReader;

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
        g_ownIndexReader = g_reader;
        g_ownIndexReader.zName = kOwnIndexReaderName;
        g_ownIndexReader.xOpen = OwnIndexOpen;
        g_ownIndexReader.szOsFile = static_cast<int>(sizeof(OwnIndexFile)) + g_reader.szOsFile;
        sqlite3_vfs_register(&g_ownIndexReader, 0);
    });
    switch (which) {
    case StoreVfs::Writer:
        return kWriterName;
    case StoreVfs::Reader:
        return kReaderName;
    case StoreVfs::OwnIndexReader:
        return kOwnIndexReaderName;
    }
    return kReaderName;
}

}  // namespace messaging
