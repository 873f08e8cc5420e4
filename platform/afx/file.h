// CFile: the framework's file object over a core file handle. Open answers
// FALSE on failure; every later failure is raised as a CFileException that
// names no file. A file left open is closed by the destructor.
#pragma once

#include <cstdint>

#include "platform/afx/exceptions.h"
#include "platform/core/types.h"

using ULONGLONG = std::uint64_t;
using LONGLONG = std::int64_t;

class CFile {
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
    };

    CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    // Closes a file left open and raises the close's failure, except while
    // another exception unwinds: a second one would end the process.
    ~CFile() noexcept(false);

    // Opens a device path. On failure answers FALSE, raises nothing, and
    // fills `error` (cause, OS error, file name) when one is given.
    BOOL Open(LPCWSTR path, UINT flags, CFileException* error = nullptr);

    // The file's size; the position is left where it was.
    ULONGLONG GetLength() const;
    // Reads up to `count` bytes and answers how many came; 0 at the end.
    UINT Read(void* buffer, UINT count);
    // Closing a closed file does nothing.
    void Close();

private:
    // Moves the position and answers the new one; raises on failure.
    ULONGLONG SeekTo(LONGLONG offset, DWORD method) const;

    HANDLE m_hFile;
};
