// CString: the framework's UTF-16 string. Copies share one reference-counted
// buffer and a writer takes its own copy first (copy-on-write), so passing
// strings around by value costs no allocation. Every empty string shares one
// static buffer. Allocation failure raises the framework's memory exception.
#pragma once

#include "platform/core/types.h"

// The shared buffer behind a CString; defined in string.cpp.
struct CStringData;

class CString {
public:
    CString() noexcept;
    // Each byte becomes one UTF-16 unit (0xE9 is U+00E9): how 8-bit path
    // literals are widened.
    CString(const char* text);
    CString(LPCWSTR text);
    CString(const CString& other) noexcept;
    CString(CString&& other) noexcept;
    ~CString();

    CString& operator=(const CString& other) noexcept;
    CString& operator=(CString&& other) noexcept;
    CString& operator=(const char* text);
    CString& operator=(LPCWSTR text);

    CString& operator+=(const CString& text);
    CString& operator+=(const char* text);
    CString& operator+=(LPCWSTR text);

    int GetLength() const noexcept;
    BOOL IsEmpty() const noexcept;
    void Empty() noexcept;

    // Always NUL-terminated.
    operator LPCWSTR() const noexcept;
    WCHAR GetAt(int index) const;
    WCHAR operator[](int index) const;

    // Loads string `id` from the framework's resource module; FALSE and
    // empty when the module has no such string.
    BOOL LoadString(UINT id);

    // Replaces every occurrence of `oldText` and answers how many there were.
    int Replace(LPCWSTR oldText, LPCWSTR newText);

    // A writable buffer of at least `minLength` units plus the terminator,
    // owned by this string alone. ReleaseBuffer sets the new length, or
    // measures up to the first NUL when given -1.
    LPWSTR GetBuffer(int minLength);
    void ReleaseBuffer(int newLength = -1);

private:
    CStringData* data() const noexcept;
    void Assign(const WCHAR* text, int length);
    void AppendWidened(const char* text, int length);
    void Append(const WCHAR* text, int length);
    // Makes the buffer this string's own with room for `capacity` units,
    // keeping the first `keep` units of the current text.
    void PrepareWrite(int capacity, int keep);

    WCHAR* m_text;
};

CString operator+(const CString& left, const CString& right);
CString operator+(const CString& left, LPCWSTR right);
CString operator+(LPCWSTR left, const CString& right);
CString operator+(const CString& left, const char* right);
CString operator+(const char* left, const CString& right);

bool operator==(const CString& left, const CString& right) noexcept;
bool operator==(const CString& left, LPCWSTR right) noexcept;
