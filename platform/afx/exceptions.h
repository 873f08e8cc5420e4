// The framework's exceptions. They are thrown as heap pointers
// (`throw new CFileException(...)`), caught as `CException*` and disposed of
// with Delete(). The memory exception is one static object whose Delete()
// does nothing, because allocating it could be what failed.
//
//   CException         base: no message of its own
//   CMemoryException   out of memory
//   CFileException     a file operation failed: cause, OS error, file name
//   CUserException     already reported to the user; says nothing more
#pragma once

#include "platform/afx/string.h"
#include "platform/core/message_box.h"

class CException {
public:
    CException();
    CException(const CException&) = delete;
    CException& operator=(const CException&) = delete;
    virtual ~CException();

    // Fills `buffer` (at most `maxChars` units, terminator included) with the
    // text for the user; FALSE, and an empty buffer, when there is none.
    virtual BOOL GetErrorMessage(LPWSTR buffer, UINT maxChars, UINT* helpContext = nullptr);

    // Shows the message in a framework message box of style `type`; without
    // one, string `messageId` is shown instead. Answers the box's result.
    virtual int ReportError(UINT type = MB_OK, UINT messageId = 0);

    // Frees an exception that was thrown from the heap; a static one stays.
    void Delete();

protected:
    // For exceptions that live in static storage.
    explicit CException(BOOL autoDelete);

private:
    BOOL m_bAutoDelete;
};

class CMemoryException : public CException {
public:
    // The one instance is static (see AfxThrowMemoryException).
    explicit CMemoryException(BOOL autoDelete);

    BOOL GetErrorMessage(LPWSTR buffer, UINT maxChars, UINT* helpContext = nullptr) override;
};

class CUserException : public CException {};

class CFileException : public CException {
public:
    enum {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile,
    };

    explicit CFileException(int cause = none, LONG osError = -1, LPCWSTR fileName = nullptr);

    // The file-error text for the cause, naming the file, or "an unnamed
    // file" when no name is known.
    BOOL GetErrorMessage(LPWSTR buffer, UINT maxChars, UINT* helpContext = nullptr) override;

    // The cause that stands for a core error number; genericException for
    // any number without a cause of its own.
    static int OsErrorToException(LONG osError);
    // Throws the file exception for a core error number; 0 is no error.
    static void ThrowOsError(LONG osError, LPCWSTR fileName = nullptr);

    int m_cause;
    LONG m_lOsError;
    CString m_strFileName;
};

[[noreturn]] void AfxThrowMemoryException();
[[noreturn]] void AfxThrowFileException(int cause, LONG osError = -1, LPCWSTR fileName = nullptr);
[[noreturn]] void AfxThrowUserException();
