// Conformance of the core's file operations on device paths: where paths
// lie, attributes, delete, move, and open files with their sharing rules.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/files.h"
#include "platform/core/tests/test_environment.h"

namespace {

namespace fs = std::filesystem;
// Runs the file calls on device paths and checks both sides of each: the result and last error
// that the caller gets, and the files left on the host below root(). Path mapping comes first
// because the other calls reach their files through it; attributes, delete and move follow, then
// open handles with their positions, read-ahead and sharing. Presetting the last error to this
// value shows whether a call touched it: successful attribute queries, reads and ordinary seeks
// leave it alone, while a successful CreateFileW replaces it.
constexpr DWORD kSentinel = 0xdeadbeef;

using FilesTest = DeviceTest;

TEST_F(FilesTest, DevicePathsMapUnderTheDeviceRoot)
{
    const struct {
        std::u16string device;
        fs::path host;
    } cases[] = {
        {u"\\", root()},
        {u"\\My Documents\\Korvane Zarq Gamefiles\\best.bin",
         root() / "My Documents" / "Korvane Zarq Gamefiles" / "best.bin"},
        {u"\\MY DOCUMENTS\\a", root() / "My Documents" / "a"},
        {u"\\my documents", root() / "My Documents"},
        {u"\\My Documentsx\\a", root() / "My Documentsx" / "a"},
        {u"\\Windows\\x.txt", root() / "Windows" / "x.txt"},
        {u"/Windows//x.txt\\", root() / "Windows" / "x.txt"},
        {u"\\Zarq \u00e9\u2713\\\U0001F600", root() / "Zarq \xC3\xA9\xE2\x9C\x93" / "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fs::path(c.host).string());
        const auto host = DevicePathToHost(c.device.c_str());
        // Must stop the test on failure, since the next line dereferences the value.
        ASSERT_TRUE(host.has_value());
        EXPECT_EQ(*host, c.host);
    }
}

TEST_F(FilesTest, DevicePathsThatCannotBeMappedAreInvalidNames)
{
    // A path needs a leading separator and may hold no "." or ".." component, even where the
    // result would stay below the root, as \a\..\b would. The last two hold half a surrogate pair,
    // which has no UTF-8 form.
    const std::u16string rejected[] = {
        u"",
        u"relative\\path",
        u"\\a\\..\\b",
        u"\\..",
        u"\\.\\a",
        u"/My Documents/../../etc",
        std::u16string(u"\\bad\xD800name"),
        std::u16string(u"\\bad\xDC00"),
    };
    for (const auto& path : rejected) {
        SetLastError(kSentinel);
        EXPECT_FALSE(DevicePathToHost(path.c_str()).has_value());
        EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    }
    // The file calls pass the mapping's error on unchanged instead of reporting a missing file.
    SetLastError(kSentinel);
    EXPECT_EQ(GetFileAttributesW(u"\\a\\..\\b"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

TEST(DocumentsFolder, ComesFromTheUserDirsWithoutADeviceRoot)
{
    // The stages below build on each other: each changes the configuration left by the one before
    // and maps a path again. The answers must follow at once, so a folder remembered from an
    // earlier call would fail the test.
    TemporaryFolder home;
    ScopedEnv noRoot("SENDWICK_DEVICE_ROOT", nullptr);
    ScopedEnv homeEnv("HOME", home.path().c_str());
    ScopedEnv configHome("XDG_CONFIG_HOME", nullptr);
    ScopedEnv dataHome("XDG_DATA_HOME", nullptr);
    ScopedEnv documentsEnv("XDG_DOCUMENTS_DIR", nullptr);

    // With nothing configured the defaults apply. Only My Documents leads to the user's own
    // documents; other device paths go to a private tree below the data directory.
    EXPECT_EQ(DevicePathToHost(u"\\My Documents\\a"), home.path() / "Documents" / "a");
    EXPECT_EQ(DevicePathToHost(u"\\Temp\\a"), home.path() / ".local" / "share" / "sendwick" / "device" / "Temp" / "a");

    fs::create_directories(home.path() / ".config");
    // The comment and the desktop entry must be passed over, $HOME expanded and the space in the
    // value kept. The temporary stream closes at the end of the statement, so the text is on disk
    // before the next lookup.
    std::ofstream(home.path() / ".config" / "user-dirs.dirs")
        << "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Meine "
           "Dokumente\"\n";
    EXPECT_EQ(DevicePathToHost(u"\\my documents\\a"), home.path() / "Meine Dokumente" / "a");

    // Opening without append empties the file, so this is now its only line; an absolute value is
    // taken as it stands.
    std::ofstream(home.path() / ".config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n";
    EXPECT_EQ(DevicePathToHost(u"\\My Documents"), fs::path("/srv/docs"));

    // A line appended to the file overrides the one before, as the shell
    // and GLib read it; one they cannot use does not.
    std::ofstream(home.path() / ".config" / "user-dirs.dirs", std::ios::app)
        << "XDG_DOCUMENTS_DIR=\"$HOME/Later\"\nXDG_DOCUMENTS_DIR=\"relative/path\"\n";
    // The file now lists /srv/docs, $HOME/Later and relative/path in that order. The last is
    // passed over, and the answer is the latest usable line, not the default.
    EXPECT_EQ(DevicePathToHost(u"\\My Documents"), home.path() / "Later");

    // A FIFO in the file's place is no file, and must not hang the start.
    fs::remove(home.path() / ".config" / "user-dirs.dirs");
    // mkfifo fails on a name that exists, hence the removal before it. A plain open for reading
    // would wait here for a writer; the lookup must fall back to the default instead.
    ASSERT_EQ(mkfifo((home.path() / ".config" / "user-dirs.dirs").c_str(), 0600), 0);
    EXPECT_EQ(DevicePathToHost(u"\\My Documents"), home.path() / "Documents");

    {
        // The environment variable decides even though the FIFO still stands in the file's place.
        ScopedEnv documents("XDG_DOCUMENTS_DIR", "/data/papers");
        EXPECT_EQ(DevicePathToHost(u"\\My Documents\\a"), fs::path("/data/papers/a"));
    }
    {
        ScopedEnv data("XDG_DATA_HOME", "/data/home");
        EXPECT_EQ(DevicePathToHost(u"\\Temp"), fs::path("/data/home/sendwick/device/Temp"));
    }
    {
        // The base directory rules ignore a value that is not absolute.
        ScopedEnv data("XDG_DATA_HOME", "data/home");
        EXPECT_EQ(DevicePathToHost(u"\\Temp"), home.path() / ".local" / "share" / "sendwick" / "device" / "Temp");
    }
}

TEST_F(FilesTest, Attributes)
{
    WriteHostFile(root() / "file.bin", "x");
    WriteHostFile(root() / "readonly.bin", "x");
    // No write bit is left, which is what the read-only attribute is expected to reflect.
    fs::permissions(root() / "readonly.bin", fs::perms::owner_read | fs::perms::group_read);
    fs::create_directories(root() / "My Documents" / "folder \u00e9");

    // A missing last component is a missing file; a missing parent, or one that is a file, is a
    // missing path. The host reports ENOENT for both \absent.bin and \absent folder\absent.bin, so
    // the errno alone cannot tell these two apart.
    const struct {
        const char16_t* path;
        DWORD attributes;
        DWORD error;
    } cases[] = {
        {u"\\file.bin", FILE_ATTRIBUTE_NORMAL, kSentinel},
        {u"\\readonly.bin", FILE_ATTRIBUTE_READONLY, kSentinel},
        {u"\\My Documents\\folder \u00e9", FILE_ATTRIBUTE_DIRECTORY, kSentinel},
        {u"\\absent.bin", INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND},
        {u"\\absent folder\\absent.bin", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
        {u"\\file.bin\\below", INVALID_FILE_ATTRIBUTES, ERROR_PATH_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fs::path(std::u16string(c.path)).string());
        SetLastError(kSentinel);
        EXPECT_EQ(GetFileAttributesW(c.path), c.attributes);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(FilesTest, Delete)
{
    WriteHostFile(root() / "a b.bin", "x");
    EXPECT_TRUE(DeleteFileW(u"\\a b.bin"));
    EXPECT_FALSE(fs::exists(root() / "a b.bin"));

    WriteHostFile(root() / "readonly.bin", "x");
    // On the host, deleting depends on the write permission of the folder, not of the file, so a
    // bare unlink would remove this one. The refusal expected below has to come from a check of
    // the file itself.
    fs::permissions(root() / "readonly.bin", fs::perms::owner_read);
    fs::create_directories(root() / "folder");
    // The first case names the file deleted above, so a second delete reports it missing.
    const struct {
        const char16_t* path;
        DWORD error;
    } failures[] = {
        {u"\\a b.bin", ERROR_FILE_NOT_FOUND}, {u"\\nowhere\\a.bin", ERROR_PATH_NOT_FOUND},
        {u"\\folder", ERROR_ACCESS_DENIED},   {u"\\readonly.bin", ERROR_ACCESS_DENIED},
        {u"\\..\\x", ERROR_INVALID_NAME},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(fs::path(std::u16string(c.path)).string());
        SetLastError(kSentinel);
        EXPECT_FALSE(DeleteFileW(c.path));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_TRUE(fs::exists(root() / "folder"));
    EXPECT_TRUE(fs::exists(root() / "readonly.bin"));
}

TEST_F(FilesTest, MoveToAFreeName)
{
    WriteHostFile(root() / "My Documents" / "best.bin", "best run");
    SetLastError(kSentinel);
    // The target spells the folder in lower case, yet the file must land in the same "My
    // Documents" on the host, not in a second folder beside it.
    EXPECT_TRUE(MoveFileW(u"\\My Documents\\best.bin", u"\\my documents\\best_prev.bin"));
    EXPECT_FALSE(fs::exists(root() / "My Documents" / "best.bin"));
    EXPECT_EQ(ReadHostFile(root() / "My Documents" / "best_prev.bin"), "best run");
}

TEST_F(FilesTest, MoveFailures)
{
    WriteHostFile(root() / "best.bin", "new");
    WriteHostFile(root() / "prev.bin", "old");
    // A host rename would silently replace prev.bin, and would succeed without doing anything for
    // best.bin onto itself. Both must fail as already existing.
    const struct {
        const char16_t* from;
        const char16_t* to;
        DWORD error;
    } cases[] = {
        {u"\\best.bin", u"\\prev.bin", ERROR_ALREADY_EXISTS},
        {u"\\best.bin", u"\\best.bin", ERROR_ALREADY_EXISTS},
        {u"\\absent.bin", u"\\other.bin", ERROR_FILE_NOT_FOUND},
        {u"\\best.bin", u"\\no folder\\best.bin", ERROR_PATH_NOT_FOUND},
        {u"\\best.bin", u"\\..\\best.bin", ERROR_INVALID_NAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fs::path(std::u16string(c.to)).string());
        SetLastError(kSentinel);
        EXPECT_FALSE(MoveFileW(c.from, c.to));
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Checked after all the cases, so none of them may have moved or overwritten either file.
    EXPECT_EQ(ReadHostFile(root() / "best.bin"), "new");
    EXPECT_EQ(ReadHostFile(root() / "prev.bin"), "old");
}

TEST_F(FilesTest, Dispositions)
{
    // CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing file but set ERROR_ALREADY_EXISTS,
    // which is how a caller learns that the file was there. The other successful opens set the
    // last error to 0. The valid dispositions run from 1 to 5, so 0 and 6 probe both ends and must
    // leave the old content alone.
    const struct {
        DWORD disposition;
        bool exists;
        bool opens;
        DWORD error;
        const char* contentAfter;  // nullptr: no file afterwards
    } cases[] = {
        {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
        {0, true, false, ERROR_INVALID_PARAMETER, "old"},
        {6, true, false, ERROR_INVALID_PARAMETER, "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "disposition " << c.disposition
                                        << (c.exists ? " on existing" : " on absent"));
        // Clears what the previous case left; removing an absent file is no error here.
        fs::remove(root() / "f.bin");
        if (c.exists)
            WriteHostFile(root() / "f.bin", "old");
        SetLastError(kSentinel);
        const HANDLE file = CreateFileW(u"\\f.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
        EXPECT_EQ(GetLastError(), c.error);
        if (file != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(file));
        }
        // Tests the pointer, not the text: "" expects a file that exists and is empty.
        if (c.contentAfter)
            EXPECT_EQ(ReadHostFile(root() / "f.bin"), c.contentAfter);
        else
            EXPECT_FALSE(fs::exists(root() / "f.bin"));
    }
}

TEST_F(FilesTest, OpenFailures)
{
    fs::create_directories(root() / "folder");
    // The host lets a folder be opened for reading, so that case needs a refusal of its own. The
    // last case lacks the write access that truncating needs; \f.bin does not exist either, so the
    // parameter error must win over the missing file.
    const struct {
        const char16_t* path;
        DWORD access;
        DWORD disposition;
        DWORD error;
    } cases[] = {
        {u"\\folder", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {u"\\folder", GENERIC_WRITE, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {u"\\no folder\\f.bin", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {u"\\folder\\..\\f.bin", GENERIC_READ, OPEN_EXISTING, ERROR_INVALID_NAME},
        {u"\\f.bin", GENERIC_READ, TRUNCATE_EXISTING, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fs::path(std::u16string(c.path)).string());
        SetLastError(kSentinel);
        EXPECT_EQ(CreateFileW(c.path, c.access, 0, nullptr, c.disposition, 0, nullptr), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

// A FIFO is refused as busy at once, for every access, instead of holding
// the open until a writer or reader comes.
TEST_F(FilesTest, NonRegularFilesAreBusyAndNeverBlock)
{
    ASSERT_EQ(mkfifo((root() / "fifo.bin").c_str(), 0600), 0);
    // A plain host open of a FIFO waits for a writer when reading and for a reader when writing,
    // while on Linux one for both returns at once. Each access therefore meets a different host
    // behaviour and must still give the same answer.
    for (const DWORD access : {DWORD{GENERIC_READ}, DWORD{GENERIC_WRITE}, DWORD{GENERIC_READ | GENERIC_WRITE}}) {
        // Both dispositions accept an existing name. OPEN_ALWAYS must report the sharing violation
        // here, not ERROR_ALREADY_EXISTS.
        for (const DWORD disposition : {DWORD{OPEN_EXISTING}, DWORD{OPEN_ALWAYS}}) {
            SCOPED_TRACE(testing::Message() << "access " << access << " disposition " << disposition);
            SetLastError(kSentinel);
            EXPECT_EQ(CreateFileW(u"\\fifo.bin", access, FILE_SHARE_READ, nullptr, disposition, 0, nullptr),
                      INVALID_HANDLE_VALUE);
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        }
    }
}

TEST_F(FilesTest, WriteThenReadBackThroughNonAsciiPath)
{
    const char16_t* path = u"\\My Documents\\Zarq \u00e9\u2713.bin";
    fs::create_directories(root() / "My Documents");
    const HANDLE out = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    // Preset so that the check below proves the call stored the count.
    DWORD written = kSentinel;
    EXPECT_TRUE(WriteFile(out, "hello", 5, &written, nullptr));
    EXPECT_EQ(written, 5u);
    EXPECT_TRUE(FlushFileBuffers(out));
    EXPECT_TRUE(CloseHandle(out));
    // Looks the file up by its UTF-8 name: the two non-ASCII characters become C3 A9 and E2 9C 93.
    EXPECT_EQ(ReadHostFile(root() / "My Documents" / "Zarq \xC3\xA9\xE2\x9C\x93.bin"), "hello");

    const HANDLE in = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(in, INVALID_HANDLE_VALUE);
    char buffer[16] = {};
    DWORD read = kSentinel;
    // Asks for 16 bytes where 5 exist; a short read is a success, and the count tells how much of
    // the buffer is valid.
    EXPECT_TRUE(ReadFile(in, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "hello");
    // At the end of the file a read succeeds with nothing.
    SetLastError(kSentinel);
    read = kSentinel;
    EXPECT_TRUE(ReadFile(in, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(GetLastError(), kSentinel);

    // Access the handle was not opened for is refused.
    SetLastError(kSentinel);
    EXPECT_FALSE(WriteFile(in, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    SetLastError(kSentinel);
    // The host would flush a descriptor opened only for reading, so the refusal depends on the
    // access recorded for the handle.
    EXPECT_FALSE(FlushFileBuffers(in));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseHandle(in));
}

TEST_F(FilesTest, ReadOnWriteOnlyHandleIsDenied)
{
    const HANDLE out = CreateFileW(u"\\w.bin", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    char buffer[4];
    DWORD read = kSentinel;
    SetLastError(kSentinel);
    EXPECT_FALSE(ReadFile(out, buffer, sizeof buffer, &read, nullptr));
    // The count is set to 0 even though the read fails, so a caller that looks only at the count
    // sees no data.
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseHandle(out));
}

TEST_F(FilesTest, Seek)
{
    WriteHostFile(root() / "ten.bin", "0123456789");
    const HANDLE file = CreateFileW(u"\\ten.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);

    // The cases share one handle and depend on their order, as each read of a byte moves the
    // position by one. From 3 the read leads to 4, and 2 further is 6; that read leads to 7, and 3
    // back is 4. Seeking to 20 in a file of ten bytes succeeds, and the read there finds nothing.
    const struct {
        LONG distance;
        DWORD method;
        DWORD position;
        char next;  // the byte a read then returns; 0 at end of file
    } cases[] = {
        {3, FILE_BEGIN, 3, '3'},    {2, FILE_CURRENT, 6, '6'},  // the read above moved past '3'
        {-3, FILE_CURRENT, 4, '4'}, {0, FILE_END, 10, 0},      {-1, FILE_END, 9, '9'}, {20, FILE_BEGIN, 20, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.distance << " from " << c.method);
        SetLastError(kSentinel);
        EXPECT_EQ(SetFilePointer(file, c.distance, nullptr, c.method), c.position);
        EXPECT_EQ(GetLastError(), kSentinel);
        // Stays 0 when the read returns nothing, which the cases at or past the end expect.
        char byte = 0;
        DWORD read = 0;
        EXPECT_TRUE(ReadFile(file, &byte, 1, &read, nullptr));
        EXPECT_EQ(byte, c.next);
    }

    // Before the start fails and leaves the position where it was.
    EXPECT_EQ(SetFilePointer(file, 5, nullptr, FILE_BEGIN), 5u);
    SetLastError(kSentinel);
    // The end is at 10, so this asks for position -1.
    EXPECT_EQ(SetFilePointer(file, -11, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 5u);

    SetLastError(kSentinel);
    // The valid methods are 0 to 2.
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, 3), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    // 64-bit positions are split into halves; a low half of all ones is
    // told from a failure by a last error of 0.
    LONG high = 1;
    SetLastError(kSentinel);
    // With a high half given, the low half counts as unsigned: high 1 and low -1 make 0x1FFFFFFFF.
    // The low half returned equals INVALID_SET_FILE_POINTER, so this success has to clear the last
    // error, unlike the ordinary seeks above.
    EXPECT_EQ(SetFilePointer(file, -1, &high, FILE_BEGIN), 0xFFFFFFFFu);
    EXPECT_EQ(high, 1);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    high = 0;
    // One more byte carries into the high half: 0x1FFFFFFFF + 1 is 0x200000000, so low 0 and high
    // 2.
    EXPECT_EQ(SetFilePointer(file, 1, &high, FILE_CURRENT), 0u);
    EXPECT_EQ(high, 2);
    EXPECT_TRUE(CloseHandle(file));
}

// Small reads come from a block read ahead; what they return must be the
// file's bytes in order across block edges, and positions must stay exact.
TEST_F(FilesTest, SequentialReadsAcrossBlocksReturnTheFileInOrder)
{
    // 614,523 bytes, so the file does not end on a block edge and its last block is a partial one.
    std::string content(600 * 1024 + 123, '\0');
    // The product alone repeats every 256 bytes, which would hide a block taken from the wrong
    // place. Adding i / 4096 shifts the pattern by one in each 4096-byte stretch, and the first
    // repeat would come only after 1 MiB, beyond the end of this file.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    WriteHostFile(root() / "long.bin", content);
    const HANDLE file = CreateFileW(u"\\long.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);

    std::string seen;
    // The first three reads add up to 8192 and so return to a 4096 edge; 70000 then leaves the
    // position at 78192, off any such edge, and the 300000 read starts from there. The sizes
    // repeat until the file is used up, and the last read comes back short.
    const DWORD sizes[] = {4096, 1, 4095, 70000, 300000, 4096};
    for (std::size_t i = 0; seen.size() < content.size(); ++i) {
        std::string chunk(sizes[i % std::size(sizes)], '\0');
        DWORD read = 0;
        ASSERT_TRUE(ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &read, nullptr));
        // A read of nothing before the end would keep the loop running forever.
        ASSERT_GT(read, 0u);
        seen.append(chunk.data(), read);
        // The position must count the bytes handed to the caller, not those already fetched ahead
        // from the host.
        EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), seen.size());
    }
    EXPECT_EQ(seen, content);
    // Seeks back from the end of the file to the last four bytes before the 256 KiB mark (262144),
    // so data held from the final read must not be returned here.
    EXPECT_EQ(SetFilePointer(file, 262140, nullptr, FILE_BEGIN), 262140u);
    char four[4] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(file, four, 4, &read, nullptr));
    EXPECT_EQ(std::string(four, 4), content.substr(262140, 4));
    EXPECT_TRUE(CloseHandle(file));
}

// A reader that lets others write must see their writes: nothing is kept
// from an earlier read.
TEST_F(FilesTest, ReadersSharingWriteAccessSeeLaterWrites)
{
    WriteHostFile(root() / "shared.bin", "aaaaaaaa");
    const HANDLE reader = CreateFileW(u"\\shared.bin", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    const HANDLE writer = CreateFileW(u"\\shared.bin", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    char byte = 0;
    DWORD count = 0;
    // Takes the first 'a'. Had this read kept the bytes behind it, the next one would still return
    // 'a'.
    ASSERT_TRUE(ReadFile(reader, &byte, 1, &count, nullptr));
    // The writer has its own position, still 0, so it replaces all eight bytes, including the one
    // the reader takes next.
    ASSERT_TRUE(WriteFile(writer, "bbbbbbbb", 8, &count, nullptr));
    ASSERT_TRUE(ReadFile(reader, &byte, 1, &count, nullptr));
    EXPECT_EQ(byte, 'b');
    EXPECT_TRUE(CloseHandle(writer));
    EXPECT_TRUE(CloseHandle(reader));
}

TEST_F(FilesTest, BadHandles)
{
    const HANDLE file = CreateFileW(u"\\f.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // A valid handle is never null, so the loop below can use null as a bad one.
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(CloseHandle(file));

    // A closed handle is not handed out again while this test runs.
    const HANDLE again = CreateFileW(u"\\f.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Opening straight after a close is where a handle value would most readily be reused.
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    EXPECT_NE(again, file);

    char buffer[4];
    DWORD count = kSentinel;
    // A closed handle, null and INVALID_HANDLE_VALUE must fail alike in each call. The closed one
    // once stood for the same file that is open again now, and a second close of it must not reach
    // the new handle, which the close after the loop confirms.
    for (HANDLE bad : {file, static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        SetLastError(kSentinel);
        EXPECT_FALSE(CloseHandle(bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(kSentinel);
        EXPECT_FALSE(ReadFile(bad, buffer, sizeof buffer, &count, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(kSentinel);
        EXPECT_FALSE(WriteFile(bad, buffer, sizeof buffer, &count, nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(kSentinel);
        EXPECT_EQ(SetFilePointer(bad, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    EXPECT_TRUE(CloseHandle(again));
}

TEST_F(FilesTest, SharingBetweenOpensInOneProcess)
{
    WriteHostFile(root() / "s.bin", "data");
    constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, RW = R | W;
    constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SRW = SR | SW;
    // Two opens coexist when the access of each is covered by the share mode of the other,
    // whichever came first. R sharing SR refuses a later W, because SR does not allow writing; W
    // sharing SR accepts a later R only if that one shares writing in turn.
    const struct {
        DWORD firstAccess, firstShare, secondAccess, secondShare;
        bool coexist;
    } cases[] = {
        {R, 0, R, SRW, false},
        {R, SRW, R, 0, false},
        {R, SR, R, SR, true},
        {R, SR, W, SRW, false},
        {R, SR, RW, SR, false},
        {W, SR, R, SRW, true},
        {W, SR, R, SR, false},  // the second would deny the first's writing
        {W, SW, W, SW, true},
        {RW, SRW, RW, SRW, true},
        // An open for neither reading nor writing takes no part in sharing.
        {0, 0, R, 0, true},
        {R, 0, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.firstAccess << "/" << c.firstShare << " then " << c.secondAccess << "/"
                                        << c.secondShare);
        const HANDLE first = CreateFileW(u"\\s.bin", c.firstAccess, c.firstShare, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(first, INVALID_HANDLE_VALUE);
        SetLastError(kSentinel);
        const HANDLE second =
            CreateFileW(u"\\s.bin", c.secondAccess, c.secondShare, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.coexist);
        // A refused second open is a sharing violation; a successful one of an existing file sets
        // the last error to 0.
        EXPECT_EQ(GetLastError(), c.coexist ? ERROR_SUCCESS : ERROR_SHARING_VIOLATION);
        if (second != INVALID_HANDLE_VALUE)
            CloseHandle(second);
        // The first handle has to go before the next case, whose opens would otherwise be judged
        // against it too.
        EXPECT_TRUE(CloseHandle(first));
    }
    // Once the exclusive open is closed the file can be opened again.
    const HANDLE exclusive = CreateFileW(u"\\s.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(exclusive));
    const HANDLE after = CreateFileW(u"\\s.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(after, INVALID_HANDLE_VALUE);
    CloseHandle(after);
}

TEST_F(FilesTest, CreateAlwaysDoesNotTruncateAFileItMayNotShare)
{
    WriteHostFile(root() / "s.bin", "keep me");
    const HANDLE holder = CreateFileW(u"\\s.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    SetLastError(kSentinel);
    // The holder shares nothing, so this open must fail, and the check has to come before the file
    // is emptied. A host open that truncates at once would have destroyed the content by the time
    // the conflict was found.
    EXPECT_EQ(CreateFileW(u"\\s.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(ReadHostFile(root() / "s.bin"), "keep me");
    CloseHandle(holder);
}

TEST_F(FilesTest, ExclusiveOpenHoldsAgainstOtherProcessesUntilTheyEnd)
{
    WriteHostFile(root() / "s.bin", "data");
    // One pipe tells the parent that the child holds the file; the other tells the child when to
    // end. Without them the parent might try its open too early or too late.
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    // Forked before the parent opens the file, so the open made in the child belongs to that
    // process alone.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const HANDLE held = CreateFileW(u"\\s.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        // The outcome goes back as a byte because a failed check inside the child would not be
        // counted in the parent.
        const char opened = held != INVALID_HANDLE_VALUE ? 'y' : 'n';
        (void)!write(toParent[1], &opened, 1);
        char done;
        (void)!read(toChild[0], &done, 1);
        // Leaves at once, without unwinding the fixture or running the rest of the tests a second
        // time in the child. The file is deliberately not closed.
        _exit(0);
    }
    char opened = 0;
    ASSERT_EQ(read(toParent[0], &opened, 1), 1);
    ASSERT_EQ(opened, 'y');

    SetLastError(kSentinel);
    // Sharing reads on this side does not help, as the child's open shares nothing.
    EXPECT_EQ(CreateFileW(u"\\s.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);

    // The child's open dies with it, without a close.
    ASSERT_EQ(write(toChild[1], "x", 1), 1);
    int status = 0;
    // Waits until the child is gone, because only then has the host surely closed its descriptors;
    // opening earlier could still meet the violation.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const HANDLE mine = CreateFileW(u"\\s.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(mine, INVALID_HANDLE_VALUE);
    CloseHandle(mine);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        close(fd);
}

}  // namespace
