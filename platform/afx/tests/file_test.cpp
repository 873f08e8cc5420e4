// CFile against real files under a temporary device root: opening without
// raising, sharing, length, chunked reads, closing, and the file errors that
// failing system calls raise. The failures are injected with libfiu's POSIX
// wrappers: a test that needs them runs itself again under `fiu-run -x`.
#include "platform/afx/file.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/testing/temporary_device.h"

namespace {

namespace fs = std::filesystem;

// The device's spelling of the path; WriteFixture puts the same file under the temporary root.
const LPCWSTR kPath = u"\\My Documents\\x.bin";

// googletest builds a new fixture object for each test, so every test starts with its own device
// root and an empty My Documents folder.
class CFileTest : public testing::Test {
protected:
    void SetUp() override { fs::create_directories(root_.path() / "My Documents"); }

    // Writes x.bin with `size` bytes of a pattern that shows misplaced reads.
    std::vector<char> WriteFixture(size_t size)
    {
        std::vector<char> bytes(size);
        // The factor 7 alone would repeat every 256 bytes and make 4096-byte blocks look alike.
        // Adding i / 251 shifts them: byte 0 is 0, while byte 4096 is (28672 + 16) % 256 = 16.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before a test opens it. An earlier x.bin is truncated.
        std::ofstream(root_.path() / "My Documents" / "x.bin", std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(size));
        return bytes;
    }

    TemporaryDeviceRoot root_;
};

// Runs `action` and hands over the CFileException it throws, which the caller must Delete. Null
// means that nothing was thrown, or that another CException came, which is deleted and recorded as
// a test failure.
template <typename Action> CFileException* FileErrorFrom(Action&& action)
{
    try {
        action();
    } catch (CException* e) {
        if (auto* fileError = dynamic_cast<CFileException*>(e))
            return fileError;
        e->Delete();
        ADD_FAILURE() << "an exception other than CFileException";
    }
    return nullptr;
}

std::u16string MessageOf(CException& e)
{
    // Zeroed beforehand, so the result is an empty string if nothing is written.
    WCHAR text[256] = {};
    e.GetErrorMessage(text, 256);
    return text;
}

TEST_F(CFileTest, OpenOfAMissingFileAnswersFalseWithoutRaising)
{
    CFile file;
    CFileException error;
    // Starts as TRUE so that the check below cannot pass on a value Open did not set.
    BOOL opened = TRUE;
    EXPECT_NO_THROW(opened = file.Open(kPath, 0, &error));

    EXPECT_FALSE(opened);
    EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
    EXPECT_EQ(error.m_lOsError, static_cast<LONG>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(error.m_strFileName == kPath);
    // The error argument is optional; without it the failure shows in the return value alone.
    CFile withoutError;
    EXPECT_NO_THROW(EXPECT_FALSE(withoutError.Open(kPath, 0)));
}

// While one object holds the file with mode 0, a second open must fail with a sharing violation.
// Closing the holder lifts it, and the object whose Open failed can be used again.
TEST_F(CFileTest, ModeZeroSharesTheFileWithNoOtherOpen)
{
    WriteFixture(10);
    CFile holder;
    ASSERT_TRUE(holder.Open(kPath, 0));

    CFile second;
    CFileException error;
    BOOL opened = TRUE;
    EXPECT_NO_THROW(opened = second.Open(kPath, 0, &error));
    EXPECT_FALSE(opened);
    EXPECT_EQ(error.m_cause, CFileException::sharingViolation);

    holder.Close();
    EXPECT_TRUE(second.Open(kPath, 0));
}

TEST_F(CFileTest, GetLengthLeavesThePositionWhereItWas)
{
    const std::vector<char> bytes = WriteFixture(5000);
    CFile file;
    ASSERT_TRUE(file.Open(kPath, CFile::modeRead));
    // Moves the position to 100 first, so a GetLength that seeks without restoring would make the
    // next read return the wrong bytes.
    char head[100];
    ASSERT_EQ(file.Read(head, sizeof head), 100u);

    EXPECT_EQ(file.GetLength(), 5000u);

    char next[10];
    ASSERT_EQ(file.Read(next, sizeof next), 10u);
    EXPECT_EQ(std::vector<char>(next, next + 10), std::vector<char>(bytes.begin() + 100, bytes.begin() + 110));
}

TEST_F(CFileTest, GetLengthKeepsTheHighHalfOfLargeFiles)
{
    WriteFixture(0);
    // 5 GiB + 3 is 5368709123, which needs more than 32 bits; a length cut to its low half would
    // be 1073741827.
    const ULONGLONG size = (5ULL << 30) + 3;
    fs::resize_file(root_.path() / "My Documents" / "x.bin", size);  // sparse: no disk used
    CFile file;
    ASSERT_TRUE(file.Open(kPath, 0));

    EXPECT_EQ(file.GetLength(), size);
}

TEST_F(CFileTest, ReadsInChunksUntilAShortOne)
{
    struct Case {
        size_t size;
        std::vector<UINT> reads;
    };
    // A read that fills the buffer says nothing about the end, so a file of exactly 8192 bytes
    // takes a third read that returns 0. The empty file ends on its first read.
    const Case cases[] = {{0, {0}}, {5000, {4096, 904}}, {8192, {4096, 4096, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::vector<char> bytes = WriteFixture(c.size);
        // Declared inside the loop, so the file is closed before the next case rewrites it.
        CFile file;
        ASSERT_TRUE(file.Open(kPath, 0));
        EXPECT_EQ(file.GetLength(), c.size);

        std::vector<UINT> reads;
        std::vector<char> content;
        char buffer[4096];
        UINT count;
        do {
            count = file.Read(buffer, sizeof buffer);
            reads.push_back(count);
            // Takes just the bytes that were read; after a short read the rest of the buffer is
            // stale.
            content.insert(content.end(), buffer, buffer + count);
        } while (count == sizeof buffer);

        EXPECT_EQ(reads, c.reads);
        EXPECT_EQ(content, bytes);
    }
}

// After the first Close the object holds no file: closing again is harmless, another object can
// open the path, and a read raises invalidFile.
TEST_F(CFileTest, CloseReleasesTheFileAndASecondCloseDoesNothing)
{
    WriteFixture(10);
    CFile file;
    ASSERT_TRUE(file.Open(kPath, 0));

    EXPECT_NO_THROW(file.Close());
    EXPECT_NO_THROW(file.Close());

    CFile other;
    EXPECT_TRUE(other.Open(kPath, 0)) << "the first close let go of the file";
    char byte;
    CFileException* e = FileErrorFrom([&] { file.Read(&byte, 1); });
    ASSERT_NE(e, nullptr) << "reading a closed file";
    EXPECT_EQ(e->m_cause, CFileException::invalidFile);
    e->Delete();
}

// Failure points of libfiu's POSIX wrappers, reachable only when the test
// runs under `fiu-run -x`, which preloads them.
class InjectedFault {
public:
    // Looks the function up at run time, so the test program needs no link to libfiu. With flags 0
    // the point keeps failing until the destructor disables it; a missing library or a refused
    // point throws.
    InjectedFault(const char* point, int error) : m_point(point)
    {
        using Enable = int (*)(const char*, int, void*, unsigned int);
        auto enable = reinterpret_cast<Enable>(dlsym(RTLD_DEFAULT, "fiu_enable"));
        // The failure information is the errno the wrapped call sets.
        if (!enable || enable(point, 1, reinterpret_cast<void*>(static_cast<intptr_t>(error)), 0) != 0)
            throw std::runtime_error("cannot enable failure point");
    }
    ~InjectedFault()
    {
        using Disable = int (*)(const char*);
        reinterpret_cast<Disable>(dlsym(RTLD_DEFAULT, "fiu_disable"))(m_point);
    }

    static bool Available() { return dlsym(RTLD_DEFAULT, "fiu_enable") != nullptr; }

private:
    // Kept as a pointer, so the name must outlive this object; the tests pass string literals.
    const char* m_point;
};

// Tests here return at once when UnderFaultInjection answers false, because the child has already
// run the body and its outcome has been recorded in the parent.
class CFileFaultTest : public CFileTest {
protected:
    // Answers true when the failure points are at hand; otherwise runs the
    // current test again in a child under fiu-run and reports its result.
    bool UnderFaultInjection()
    {
        if (InjectedFault::Available())
            return true;
        // The variable marks a child run. Without this check, a child lacking the wrappers would
        // start another child, and so on without end.
        if (std::getenv("SENDWICK_UNDER_FIU")) {
            ADD_FAILURE() << "fiu-run did not preload libfiu's POSIX wrappers";
            return false;
        }
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        // The link is resolved here because /proc/self in the child would name another process.
        // The filter selects the current test alone, and 2>&1 brings the child's error output into
        // the pipe.
        const std::string command = "SENDWICK_UNDER_FIU=1 fiu-run -x -f '' '" +
            fs::read_symlink("/proc/self/exe").string() + "' --gtest_filter=" + test->test_suite_name() + "." +
            test->name() + " 2>&1";
        std::string output;
        FILE* child = popen(command.c_str(), "r");
        if (!child) {
            ADD_FAILURE() << "cannot start " << command;
            return false;
        }
        char chunk[4096];
        // Reading to the end before pclose lets the child finish writing; the collected text is
        // shown if the check below fails.
        while (size_t count = fread(chunk, 1, sizeof chunk, child))
            output.append(chunk, count);
        const int status = pclose(child);
        // A filter that matched nothing would pass too: insist on one test run.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 && output.find("[  PASSED  ] 1 test.") != output.npos)
            << command << "\n"
            << output;
        return false;
    }
};

TEST_F(CFileFaultTest, ReadFailureRaisesAHardwareErrorWithoutAName)
{
    if (!UnderFaultInjection())
        return;
    WriteFixture(5000);
    CFile file;
    ASSERT_TRUE(file.Open(kPath, 0));
    char buffer[4096];

    CFileException* e;
    {
        // The fault is limited to this block, so the checks that follow run with reads working
        // again.
        InjectedFault fault("posix/io/rw/read", EIO);
        e = FileErrorFrom([&] { file.Read(buffer, sizeof buffer); });
    }

    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_cause, CFileException::hardIO);
    EXPECT_EQ(e->m_lOsError, static_cast<LONG>(ERROR_READ_FAULT));
    // The error raised by Read carries no file name, hence "an unnamed file" in the message below.
    EXPECT_TRUE(e->m_strFileName.IsEmpty());
    EXPECT_EQ(MessageOf(*e), u"A hardware I/O error was reported while accessing an unnamed file.");
    e->Delete();
}

TEST_F(CFileFaultTest, FailedCloseRaisesOnceAndIsNotRetried)
{
    if (!UnderFaultInjection())
        return;
    WriteFixture(10);
    CFileException* e = nullptr;
    // The failure of the explicit Close is caught inside the block and kept in e; nothing further
    // may leave the block, including from the file's destruction.
    EXPECT_NO_THROW({
        CFile file;
        ASSERT_TRUE(file.Open(kPath, 0));
        InjectedFault fault("posix/io/oc/close", EIO);
        e = FileErrorFrom([&] { file.Close(); });
        // Leaving the scope destroys the file: a retried close would raise.
    });

    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_cause, CFileException::hardIO);
    EXPECT_EQ(MessageOf(*e), u"A hardware I/O error was reported while accessing an unnamed file.");
    e->Delete();
}

TEST_F(CFileFaultTest, DestructorRaisesTheFailureOfItsClose)
{
    if (!UnderFaultInjection())
        return;
    WriteFixture(10);
    // Declared outside the lambda so that it is still active when the file is destroyed at the
    // lambda's end. The error can leave that destructor only if it is declared noexcept(false), as
    // destructors are noexcept by default.
    InjectedFault fault("posix/io/oc/close", EIO);

    CFileException* e = FileErrorFrom([&] {
        CFile file;
        ASSERT_TRUE(file.Open(kPath, 0));
    });

    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_cause, CFileException::hardIO);
    e->Delete();
}

TEST_F(CFileFaultTest, DestructorWhileUnwindingKeepsTheFirstException)
{
    if (!UnderFaultInjection())
        return;
    WriteFixture(10);
    // Outlives the try block, so the close fails while the user exception is unwinding the stack.
    // A second exception leaving the destructor then would call std::terminate, so the close error
    // has to be dropped.
    InjectedFault fault("posix/io/oc/close", EIO);

    CException* caught = nullptr;
    try {
        CFile file;
        ASSERT_TRUE(file.Open(kPath, 0));
        AfxThrowUserException();
    } catch (CException* e) {
        caught = e;
    }

    // The exception that arrives must be the user exception, not the file error from the close.
    EXPECT_NE(dynamic_cast<CUserException*>(caught), nullptr);
    if (caught)
        caught->Delete();
}

}  // namespace
