// Every write the store makes, failed in turn: a VFS shim under SQLite fails
// the n-th write, sync or truncate and every later one, for n = 1, 2, ...
// until a send runs through without reaching n. After each trial the store
// must open, pass SQLite's integrity check and hold either no new mail or
// the whole one.
#include "store_fixture.h"

#include "platform/messaging/engine/draft_content.h"

#include <sqlite3.h>

#include <cstring>

namespace messaging::testing {
namespace {

// The shim: counts the writing calls of every file SQLite opens and fails
// them from the armed count on.
struct FaultyFile {
    // Must stay the first member: SQLite only knows the sqlite3_file pointer, and Real and Open
    // cast that pointer straight back to FaultyFile.
    sqlite3_file base;
    // Lies directly behind this struct in the same block, which SQLite allocates, so it is not
    // freed separately.
    sqlite3_file* real;
};

// The VFS that was the default before the shim; null until InstallShim has run, which makes it the
// installed mark too.
sqlite3_vfs* g_real = nullptr;
long g_failFrom = 0;  // 0: nothing fails
long g_calls = 0;
// Tells a trial that reached its n-th call from one that ended before it.
bool g_injected = false;

// Counts first and compares afterwards, so the first call is number 1. With g_failFrom at 3, calls
// 1 and 2 pass while 3, 4 and all later ones fail, including those SQLite makes to clean up after
// the first error.
bool FailNow()
{
    ++g_calls;
    if (g_failFrom == 0 || g_calls < g_failFrom)
        return false;
    g_injected = true;
    return true;
}

sqlite3_file* Real(sqlite3_file* file)
{
    return reinterpret_cast<FaultyFile*>(file)->real;
}

int Close(sqlite3_file* f)
{
    return Real(f)->pMethods ? Real(f)->pMethods->xClose(Real(f)) : SQLITE_OK;
}
int Read(sqlite3_file* f, void* b, int n, sqlite3_int64 o)
{
    return Real(f)->pMethods->xRead(Real(f), b, n, o);
}
int Write(sqlite3_file* f, const void* b, int n, sqlite3_int64 o)
{
    // A failed write never reaches the real file, so a fault loses the whole call and leaves no
    // half-written block.
    return FailNow() ? SQLITE_IOERR_WRITE : Real(f)->pMethods->xWrite(Real(f), b, n, o);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size)
{
    return FailNow() ? SQLITE_IOERR_TRUNCATE : Real(f)->pMethods->xTruncate(Real(f), size);
}
int Sync(sqlite3_file* f, int flags)
{
    return FailNow() ? SQLITE_IOERR_FSYNC : Real(f)->pMethods->xSync(Real(f), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* s)
{
    return Real(f)->pMethods->xFileSize(Real(f), s);
}
int Lock(sqlite3_file* f, int l)
{
    return Real(f)->pMethods->xLock(Real(f), l);
}
int Unlock(sqlite3_file* f, int l)
{
    return Real(f)->pMethods->xUnlock(Real(f), l);
}
int CheckReservedLock(sqlite3_file* f, int* r)
{
    return Real(f)->pMethods->xCheckReservedLock(Real(f), r);
}
int FileControl(sqlite3_file* f, int op, void* a)
{
    return Real(f)->pMethods->xFileControl(Real(f), op, a);
}
int SectorSize(sqlite3_file* f)
{
    return Real(f)->pMethods->xSectorSize(Real(f));
}
int DeviceCharacteristics(sqlite3_file* f)
{
    return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}
// The shared-memory calls pass through uncounted; only Write, Truncate and Sync ask FailNow.
int ShmMap(sqlite3_file* f, int p, int s, int e, void volatile** m)
{
    return Real(f)->pMethods->xShmMap(Real(f), p, s, e, m);
}
int ShmLock(sqlite3_file* f, int o, int n, int fl)
{
    return Real(f)->pMethods->xShmLock(Real(f), o, n, fl);
}
void ShmBarrier(sqlite3_file* f)
{
    Real(f)->pMethods->xShmBarrier(Real(f));
}
int ShmUnmap(sqlite3_file* f, int d)
{
    return Real(f)->pMethods->xShmUnmap(Real(f), d);
}
// No memory-mapped pages: every read goes through xRead.
int Fetch(sqlite3_file*, sqlite3_int64, int, void** p)
{
    *p = nullptr;
    // Success with a null pointer tells SQLite that the page is not mapped, and it falls back to
    // xRead.
    return SQLITE_OK;
}
int Unfetch(sqlite3_file*, sqlite3_int64, void*)
{
    return SQLITE_OK;
}

// Entries are positional and must keep SQLite's order. Version 3 is what makes SQLite look at the
// last two, Fetch and Unfetch.
const sqlite3_io_methods kMethods = {3,
                                     Close,
                                     Read,
                                     Write,
                                     Truncate,
                                     Sync,
                                     FileSize,
                                     Lock,
                                     Unlock,
                                     CheckReservedLock,
                                     FileControl,
                                     SectorSize,
                                     DeviceCharacteristics,
                                     ShmMap,
                                     ShmLock,
                                     ShmBarrier,
                                     ShmUnmap,
                                     Fetch,
                                     Unfetch};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    auto* faulty = reinterpret_cast<FaultyFile*>(file);
    faulty->real = reinterpret_cast<sqlite3_file*>(faulty + 1);
    // Cleared beforehand, so a real open that fails early cannot leave stray memory looking like a
    // method table.
    faulty->real->pMethods = nullptr;
    const int rc = g_real->xOpen(g_real, name, faulty->real, flags, outFlags);
    // SQLite calls xClose whenever pMethods is set, even after a failed open. Following the real
    // file's state closes exactly what the real VFS wants closed.
    file->pMethods = faulty->real->pMethods ? &kMethods : nullptr;
    return rc;
}

sqlite3_vfs g_faulty;

void InstallShim()
{
    // A second run would find the shim itself as the default VFS, and Open would then call itself
    // without end.
    if (g_real)
        return;
    g_real = sqlite3_vfs_find(nullptr);
    // The copy keeps the real VFS's other functions and its private data, so deletes and existence
    // checks work as before and are not counted.
    g_faulty = *g_real;
    g_faulty.zName = "sendwick-faulty";
    // SQLite allocates this many bytes per file: room for the wrapper and, right behind it, for
    // the real VFS's own file object.
    g_faulty.szOsFile = static_cast<int>(sizeof(FaultyFile)) + g_real->szOsFile;
    g_faulty.xOpen = Open;
    g_faulty.pNext = nullptr;
    // The 1 makes the shim the default, so code that opens a database without naming a VFS goes
    // through it.
    sqlite3_vfs_register(&g_faulty, 1);
}

// Returns "ok" for a sound database and other text otherwise. Opening read-write lets SQLite roll
// back a journal left by a failed send; without the create flag, a missing file is an error and
// not a new empty store.
std::string Integrity(const std::filesystem::path& store)
{
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            db, "PRAGMA integrity_check",
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) = values[0] ? values[0] : "";
                return 0;
            },
            &result, nullptr);
    }
    // Needed after a failed open as well, since SQLite may hand out a handle then too; closing
    // null does nothing.
    sqlite3_close(db);
    return result;
}

class StoreWriteFaultsTest : public DeviceRootTest {
protected:
    void SetUp() override
    {
        DeviceRootTest::SetUp();
        InstallShim();
    }
    void TearDown() override
    {
        g_failFrom = 0;
        DeviceRootTest::TearDown();
    }

    // Runs the send with the n-th writing call failing, for every n until
    // a send runs through; checks the store after each. baseline: a store
    // folder to start each trial from, or empty for a new device.
    void FailEveryWrite(const std::filesystem::path& baseline, std::uint64_t size)
    {
        const auto folder = StorePath().parent_path();
        // Has no fixed bound: if a send makes 12 writing calls, trials 1 to 12 inject a fault and
        // trial 13 runs through and ends the loop.
        for (long n = 1;; ++n) {
            SCOPED_TRACE(n);
            // Clears the whole folder, so no journal or other companion file of the last trial can
            // influence this one.
            std::filesystem::remove_all(folder);
            if (!baseline.empty())
                std::filesystem::copy(baseline, folder, std::filesystem::copy_options::recursive);
            const std::size_t before = baseline.empty() ? 0 : MessagesIn(kOutbox).size();

            g_calls = 0;
            g_injected = false;
            g_failFrom = n;
            const HRESULT sent = SendScoreMail(size);
            // Disarmed before any check, because opening the store may need writes to recover from
            // the failed send.
            g_failFrom = 0;
            const bool submitted = sent == S_OK;

            // A fault early in the first send may leave no file at all, which is acceptable only
            // when the trial began without a store.
            if (!std::filesystem::exists(StorePath())) {
                EXPECT_TRUE(baseline.empty()) << "the store disappeared";
                EXPECT_FALSE(submitted);
            } else {
                ASSERT_EQ(Integrity(StorePath()), "ok");
                const auto outbox = MessagesIn(kOutbox);
                if (submitted) {
                    ASSERT_EQ(outbox.size(), before + 1);
                } else {
                    // A send that reports failure may still have stored its mail, if the fault
                    // came after the commit took hold; both counts are valid, anything else is
                    // not.
                    ASSERT_TRUE(outbox.size() == before || outbox.size() == before + 1);
                }
                if (outbox.size() == before + 1) {
                    auto reader = StoreReader::OpenDefault();
                    ASSERT_TRUE(reader.ok());
                    const auto bytes = ReadAll(*reader, outbox.back().attachments.at(0));
                    ASSERT_EQ(bytes.size(), size);
                    // The last byte shows that the tail was really written; for size 5000 it must
                    // equal PatternByte(4999).
                    EXPECT_EQ(bytes.back(), PatternByte(size - 1));
                }
                // And the store takes the next mail.
                EXPECT_EQ(SendScoreMail(100), S_OK);
            }
            // The loop ends on the missing fault and not on S_OK, since a send may succeed despite
            // a fault.
            if (!g_injected) {
                EXPECT_TRUE(submitted);
                break;
            }
        }
    }
};

TEST_F(StoreWriteFaultsTest, EveryWriteOfASendIntoAStoreHoldingMailFailedInTurn)
{
    ASSERT_EQ(SendScoreMail(3000), S_OK);
    const auto baseline = root() / "baseline";
    std::filesystem::copy(StorePath().parent_path(), baseline, std::filesystem::copy_options::recursive);
    // The second size lies above kInlineLimit whatever its value.
    for (std::uint64_t size : {std::uint64_t{5000}, std::uint64_t{kInlineLimit + 5000}}) {
        SCOPED_TRACE(size);
        FailEveryWrite(baseline, size);
    }
}

TEST_F(StoreWriteFaultsTest, EveryWriteOfTheFirstSendFailedInTurn)
{
    // With no baseline, each trial starts without a store folder, so the writes that create the
    // store are failed too.
    FailEveryWrite({}, 5000);
}

}  // namespace
}  // namespace messaging::testing
