// The framework's exceptions: thrown as pointers and freed with Delete, the
// file error's cause for each core error number, and the texts they carry.
#include "platform/afx/exceptions.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "platform/afx/res/afxres.h"
#include "platform/core/error.h"

namespace {

// What GetErrorMessage writes; "<none>" when it answers FALSE and clears the buffer.
std::u16string MessageOf(CException& e, UINT* helpContext = nullptr)
{
    WCHAR buffer[256];
    // The filler shows whether GetErrorMessage wrote at all: a cleared buffer starts with 0, an
    // untouched one with '#'.
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    if (!e.GetErrorMessage(buffer, static_cast<UINT>(std::size(buffer)), helpContext))
        return buffer[0] == 0 ? u"<none>" : u"<none, buffer not cleared>";
    return buffer;
}

// Runs `raise` and hands over the thrown CException, which the caller must Delete. The result is
// null when nothing was thrown; exceptions of other types pass through.
template <typename Raise> CException* Caught(Raise&& raise)
{
    try {
        raise();
    } catch (CException* e) {
        return e;
    }
    return nullptr;
}

// Throws each error once with a file name and once without, then checks cause, stored error
// number, stored name, message and help context.
TEST(CFileExceptionTest, OsErrorsBecomeCausesAndTheirTexts)
{
    struct Case {
        DWORD osError;
        int cause;
        // The message before its %1 is filled in with the file name.
        const char16_t* text;
    };
    // Several errors may share a cause: both disk-full codes give diskFull, and read and write
    // faults both give hardIO. The last two rows have no cause of their own and fall back to
    // genericException.
    const Case cases[] = {
        {ERROR_FILE_NOT_FOUND, CFileException::fileNotFound, u"%1 was not found."},
        {ERROR_PATH_NOT_FOUND, CFileException::badPath, u"%1 contains an invalid path."},
        {ERROR_TOO_MANY_OPEN_FILES, CFileException::tooManyOpenFiles,
         u"%1 could not be opened because there are too many open files."},
        {ERROR_ACCESS_DENIED, CFileException::accessDenied, u"Access to %1 was denied."},
        {ERROR_INVALID_HANDLE, CFileException::invalidFile, u"An invalid file handle was associated with %1."},
        {ERROR_SHARING_VIOLATION, CFileException::sharingViolation,
         u"A sharing violation occurred while accessing %1."},
        {ERROR_LOCK_VIOLATION, CFileException::lockViolation, u"A locking violation occurred while accessing %1."},
        {ERROR_DISK_FULL, CFileException::diskFull, u"The disk was full while accessing %1."},
        {ERROR_HANDLE_DISK_FULL, CFileException::diskFull, u"The disk was full while accessing %1."},
        {ERROR_HANDLE_EOF, CFileException::endOfFile, u"An attempt was made to access %1 past its end."},
        {ERROR_NEGATIVE_SEEK, CFileException::badSeek, u"Seek failed on %1."},
        {ERROR_READ_FAULT, CFileException::hardIO, u"A hardware I/O error was reported while accessing %1."},
        {ERROR_WRITE_FAULT, CFileException::hardIO, u"A hardware I/O error was reported while accessing %1."},
        {ERROR_DIR_NOT_EMPTY, CFileException::removeCurrentDir,
         u"%1 could not be removed because it is the current directory."},
        {ERROR_INVALID_PARAMETER, CFileException::genericException,
         u"An unexpected error occurred while accessing %1."},
        {ERROR_NOT_ENOUGH_MEMORY, CFileException::genericException,
         u"An unexpected error occurred while accessing %1."},
    };
    // A null name is shown as "an unnamed file" in the message only; the exception itself stores
    // an empty name, as the m_strFileName check below expects.
    const struct {
        const char16_t* fileName;
        const char16_t* shownAs;
    } names[] = {{nullptr, u"an unnamed file"}, {u"\\My Documents\\x.bin", u"\\My Documents\\x.bin"}};

    for (const Case& c : cases) {
        for (const auto& name : names) {
            // Names the failing combination in the output, since one test body covers all the
            // rows.
            SCOPED_TRACE(testing::Message() << "error " << c.osError << (name.fileName ? " named" : " unnamed"));
            EXPECT_EQ(CFileException::OsErrorToException(static_cast<LONG>(c.osError)), c.cause);

            CException* e = Caught([&] { CFileException::ThrowOsError(static_cast<LONG>(c.osError), name.fileName); });
            // Caught returns the base type, so the cast also proves that a file error was thrown.
            auto* fileError = dynamic_cast<CFileException*>(e);
            ASSERT_NE(fileError, nullptr);
            EXPECT_EQ(fileError->m_cause, c.cause);
            EXPECT_EQ(fileError->m_lOsError, static_cast<LONG>(c.osError));
            EXPECT_TRUE(fileError->m_strFileName == (name.fileName ? name.fileName : u""));

            std::u16string expected = c.text;
            // Swaps the two units of "%1" for the shown name: "%1 was not found." becomes "an
            // unnamed file was not found." A row without %1 would make replace throw.
            expected.replace(expected.find(u"%1"), 2, name.shownAs);
            UINT helpContext = 0;
            EXPECT_EQ(MessageOf(*e, &helpContext), expected);
            // Help contexts run parallel to the causes, so the expected value is the base constant
            // plus the cause.
            EXPECT_EQ(helpContext, AFX_IDP_FILE_NONE + static_cast<UINT>(c.cause));
            e->Delete();
        }
    }
}

// Error 0 means success: ThrowOsError returns normally, which Caught reports as null, and the
// mapping gives `none`.
TEST(CFileExceptionTest, NoErrorThrowsNothing)
{
    EXPECT_EQ(Caught([] { CFileException::ThrowOsError(0, u"x"); }), nullptr);
    EXPECT_EQ(CFileException::OsErrorToException(0), CFileException::none);
}

TEST(CFileExceptionTest, MessageIsCutToTheBuffer)
{
    // Lives on the stack and is not thrown, so it must not be passed to Delete.
    CFileException e(CFileException::fileNotFound, static_cast<LONG>(ERROR_FILE_NOT_FOUND), u"abcdef.bin");

    // Seven units hold six of the message plus the terminator, so "abcdef.bin was not found." is
    // cut to "abcdef".
    WCHAR small[7];
    ASSERT_TRUE(e.GetErrorMessage(small, 7));
    EXPECT_EQ(std::u16string(small), u"abcdef");

    // A size of 0 leaves no room even for a terminator, so the first unit must keep its filler.
    WCHAR untouched[2] = {u'#', u'#'};
    e.GetErrorMessage(untouched, 0);
    EXPECT_EQ(untouched[0], u'#');
}

// Throwing twice with a Delete in between must give the same address, and the object must still
// produce its message afterwards. Raising it therefore needs no heap memory at the moment memory
// has run out.
TEST(CMemoryExceptionTest, IsOneStaticObjectThatDeleteKeeps)
{
    CException* first = Caught([] { AfxThrowMemoryException(); });
    ASSERT_NE(dynamic_cast<CMemoryException*>(first), nullptr);
    first->Delete();
    CException* second = Caught([] { AfxThrowMemoryException(); });

    EXPECT_EQ(first, second);
    UINT helpContext = 0;
    EXPECT_EQ(MessageOf(*second, &helpContext), u"Out of memory.");
    EXPECT_EQ(helpContext, static_cast<UINT>(AFX_IDS_MEMORY_EXCEPTION));
    second->Delete();
}

TEST(CUserExceptionTest, CarriesNoMessage)
{
    // A user exception has no text, so GetErrorMessage must answer FALSE and clear the buffer.
    CException* e = Caught([] { AfxThrowUserException(); });
    ASSERT_NE(dynamic_cast<CUserException*>(e), nullptr);
    EXPECT_EQ(MessageOf(*e), u"<none>");
    e->Delete();
}

TEST(CExceptionTest, DeleteFreesAHeapException)
{
    // Static, so that the destructor of the local class can count in it; a local class cannot use
    // the function's automatic variables.
    static int destroyed = 0;
    struct Counted : CException {
        ~Counted() override { ++destroyed; }
    };

    CException* e = Caught([] { throw new Counted; });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(MessageOf(*e), u"<none>");
    // Delete is called through the base pointer, so the count reaches 1 only if the virtual
    // destructor of the derived object runs.
    e->Delete();
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
