// CFile over the core's file calls: open flags become the core's access,
// share and creation arguments, and a failing call's last error becomes the
// CFileException raised.
#include "platform/afx/file.h"

#include <cassert>
#include <exception>

#include "platform/core/error.h"
#include "platform/core/files.h"

namespace {

DWORD AccessFor(UINT flags)
{
    switch (flags & 0x3) {
    case CFile::modeWrite:
        return GENERIC_WRITE;
    case CFile::modeReadWrite:
        return GENERIC_READ | GENERIC_WRITE;
    default:
        return GENERIC_READ;
    }
}

// shareCompat and shareExclusive both forbid any other open.
DWORD ShareModeFor(UINT flags)
{
    switch (flags & 0x70) {
    case CFile::shareDenyWrite:
        return FILE_SHARE_READ;
    case CFile::shareDenyRead:
        return FILE_SHARE_WRITE;
    case CFile::shareDenyNone:
        return FILE_SHARE_READ | FILE_SHARE_WRITE;
    default:
        return 0;
    }
}

DWORD CreationFor(UINT flags)
{
    if (!(flags & CFile::modeCreate))
        return OPEN_EXISTING;
    return (flags & CFile::modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
}

// The file error for a failed core call. Raised even if the call left no
// last error, so a failure is never mistaken for success.
[[noreturn]] void ThrowLastError()
{
    const LONG error = static_cast<LONG>(GetLastError());
    AfxThrowFileException(error != 0 ? CFileException::OsErrorToException(error) : CFileException::genericException,
                          error);
}

}  // namespace

CFile::CFile() : m_hFile(INVALID_HANDLE_VALUE) {}

CFile::~CFile() noexcept(false)
{
    if (m_hFile == INVALID_HANDLE_VALUE)
        return;
    if (std::uncaught_exceptions() == 0) {
        Close();
        return;
    }
    // Another exception is unwinding: a close failure cannot be raised now.
    CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
}

BOOL CFile::Open(LPCWSTR path, UINT flags, CFileException* error)
{
    assert(m_hFile == INVALID_HANDLE_VALUE);
    // modeNoInherit needs nothing: no handle passes to another process.
    HANDLE file = CreateFileW(path, AccessFor(flags), ShareModeFor(flags), nullptr, CreationFor(flags),
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (error) {
            const LONG osError = static_cast<LONG>(GetLastError());
            error->m_lOsError = osError;
            error->m_cause = CFileException::OsErrorToException(osError);
            error->m_strFileName = path;
        }
        return FALSE;
    }
    m_hFile = file;
    return TRUE;
}

ULONGLONG CFile::GetLength() const
{
    const ULONGLONG position = SeekTo(0, FILE_CURRENT);
    const ULONGLONG length = SeekTo(0, FILE_END);
    SeekTo(static_cast<LONGLONG>(position), FILE_BEGIN);
    return length;
}

UINT CFile::Read(void* buffer, UINT count)
{
    if (count == 0)
        return 0;
    DWORD bytesRead = 0;
    if (!ReadFile(m_hFile, buffer, count, &bytesRead, nullptr))
        ThrowLastError();
    return bytesRead;
}

void CFile::Close()
{
    HANDLE file = m_hFile;
    // Closed first, so a failed close is not tried again by the destructor.
    m_hFile = INVALID_HANDLE_VALUE;
    if (file != INVALID_HANDLE_VALUE && !CloseHandle(file))
        ThrowLastError();
}

ULONGLONG CFile::SeekTo(LONGLONG offset, DWORD method) const
{
    LONG high = static_cast<LONG>(offset >> 32);
    // Position 0xFFFFFFFF is a valid answer; only the last error tells.
    SetLastError(ERROR_SUCCESS);
    const DWORD low = SetFilePointer(m_hFile, static_cast<LONG>(offset & 0xFFFFFFFF), &high, method);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS)
        ThrowLastError();
    return (static_cast<ULONGLONG>(static_cast<DWORD>(high)) << 32) | low;
}
