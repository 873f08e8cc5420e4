// The framework's exceptions: their messages from the framework's string
// table, and the translation of core error numbers into file-error causes.
#include "platform/afx/exceptions.h"

#include <algorithm>
#include <iterator>

#include "platform/afx/format.h"
#include "platform/afx/message_box.h"
#include "platform/afx/res/afxres.h"
#include "platform/core/error.h"

namespace {

// Copies as much of `text` as fits, always terminating a non-empty buffer.
BOOL CopyMessage(const CString& text, LPWSTR buffer, UINT maxChars)
{
    // This test must come before the subtraction below: maxChars is unsigned, so 0 - 1 would wrap
    // to a huge count. Nothing is written here, not even a terminator.
    if (maxChars == 0)
        return !text.IsEmpty();
    // One unit is kept back for the terminator: a 600-unit text in a 512-unit buffer is cut to 511
    // units, and the null goes to index 511.
    const UINT length = std::min(static_cast<UINT>(text.GetLength()), maxChars - 1);
    std::copy_n(static_cast<LPCWSTR>(text), length, buffer);
    buffer[length] = 0;
    // The answer tells whether there was a text, not whether it fitted; a truncated message still
    // counts as TRUE.
    return !text.IsEmpty();
}

}  // namespace

CException::CException() : m_bAutoDelete(TRUE) {}

CException::CException(BOOL autoDelete) : m_bAutoDelete(autoDelete) {}

CException::~CException() = default;

BOOL CException::GetErrorMessage(LPWSTR buffer, UINT maxChars, UINT* helpContext)
{
    if (helpContext)
        *helpContext = 0;
    return CopyMessage(CString(), buffer, maxChars);
}

int CException::ReportError(UINT type, UINT messageId)
{
    WCHAR message[512];
    UINT helpContext = 0;
    // FALSE from the virtual GetErrorMessage, as from the base class or a file exception with an
    // unknown cause, leads to the fallback string below.
    if (GetErrorMessage(message, static_cast<UINT>(std::size(message)), &helpContext))
        return AfxMessageBox(message, type, helpContext);
    CString fallback;
    fallback.LoadString(messageId != 0 ? messageId : AFX_IDP_INTERNAL_FAILURE);
    return AfxMessageBox(fallback, type, helpContext);
}

void CException::Delete()
{
    // The virtual destructor lets this free the derived object. The caller must not touch the
    // exception afterwards.
    if (m_bAutoDelete)
        delete this;
}

CMemoryException::CMemoryException(BOOL autoDelete) : CException(autoDelete) {}

BOOL CMemoryException::GetErrorMessage(LPWSTR buffer, UINT maxChars, UINT* helpContext)
{
    if (helpContext)
        *helpContext = AFX_IDS_MEMORY_EXCEPTION;
    CString text;
    text.LoadString(AFX_IDS_MEMORY_EXCEPTION);
    return CopyMessage(text, buffer, maxChars);
}

CFileException::CFileException(int cause, LONG osError, LPCWSTR fileName)
    : m_cause(cause),
      m_lOsError(osError),
      m_strFileName(fileName)
{}

BOOL CFileException::GetErrorMessage(LPWSTR buffer, UINT maxChars, UINT* helpContext)
{
    if (helpContext)
        *helpContext = 0;
    // A cause outside the enum has no string id of its own, so it answers FALSE with the help
    // context left at 0.
    if (m_cause < none || m_cause > endOfFile)
        return CopyMessage(CString(), buffer, maxChars);
    // The enum and the string ids run in the same order: fileNotFound is 2, giving 0xF120 + 2 =
    // 0xF122. Inserting a cause in the middle of only one of them would shift the texts after it.
    const UINT messageId = AFX_IDP_FILE_NONE + static_cast<UINT>(m_cause);
    if (helpContext)
        *helpContext = messageId;

    CString fileName = m_strFileName;
    if (fileName.IsEmpty())
        fileName.LoadString(AFX_IDS_UNNAMED_FILE);
    CString text;
    AfxFormatString1(text, messageId, fileName);
    return CopyMessage(text, buffer, maxChars);
}

int CFileException::OsErrorToException(LONG osError)
{
    // Error numbers are kept as LONG but the cases are unsigned, hence the cast. The default error
    // number -1 becomes 0xFFFFFFFF and falls to genericException.
    switch (static_cast<DWORD>(osError)) {
    case ERROR_SUCCESS:
        return none;
    case ERROR_FILE_NOT_FOUND:
        return fileNotFound;
    case ERROR_PATH_NOT_FOUND:
        return badPath;
    case ERROR_TOO_MANY_OPEN_FILES:
        return tooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
        return accessDenied;
    case ERROR_INVALID_HANDLE:
        return invalidFile;
    case ERROR_SHARING_VIOLATION:
        return sharingViolation;
    case ERROR_LOCK_VIOLATION:
        return lockViolation;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return diskFull;
    case ERROR_HANDLE_EOF:
        return endOfFile;
    case ERROR_NEGATIVE_SEEK:
        return badSeek;
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
        return hardIO;
    case ERROR_DIR_NOT_EMPTY:
        return removeCurrentDir;
    default:
        return genericException;
    }
}

void CFileException::ThrowOsError(LONG osError, LPCWSTR fileName)
{
    // With error 0 this returns normally, so callers can pass a result straight in and carry on.
    if (osError != 0)
        AfxThrowFileException(OsErrorToException(osError), osError, fileName);
}

void AfxThrowMemoryException()
{
    // Constructed on first use without touching the heap.
    static CMemoryException outOfMemory(FALSE);
    // Throws the address of the static object, which a handler for CException* also catches. Since
    // it was built with FALSE, the usual Delete() in that handler leaves it alone.
    throw &outOfMemory;
}

void AfxThrowFileException(int cause, LONG osError, LPCWSTR fileName)
{
    throw new CFileException(cause, osError, fileName);
}

void AfxThrowUserException()
{
    // This class adds no message, so ReportError on it shows the caller's messageId string, or the
    // internal-failure text when that is 0.
    throw new CUserException();
}
