// CString's shared buffers: a small header (reference count, length,
// capacity) followed by the text and its terminator. The empty string's
// header is static and never counted, so an empty CString costs nothing.
#include "platform/afx/string.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <climits>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "platform/afx/exceptions.h"
#include "platform/afx/module_state.h"
#include "platform/core/resources.h"

// Keeps UTF-16 text in heap blocks that several strings can share, each block being this header
// with the units right behind it. A CString points at the units and steps back to the header for
// count, length or capacity. Writers first go through PrepareWrite, which leaves them a block with
// one owner and enough room, then set units, length and terminator in place. Assign and Replace
// build a separate string and move it in, so their source text stays readable until the end.
// Copies raise the count; Release lowers it and frees the block with its last owner.
struct CStringData {
    // -1 marks the static empty buffer, which is never freed.
    std::atomic<int> refs;
    int length;
    int capacity;

    WCHAR* text() noexcept { return reinterpret_cast<WCHAR*>(this + 1); }
};

namespace {

// The terminator must sit directly behind the header, because text() looks for the units where the
// header ends.
struct EmptyBuffer {
    CStringData header{-1, 0, 0};
    WCHAR terminator = 0;
};

// Constant-initialised, so strings built during static construction find it.
constinit EmptyBuffer emptyBuffer;

WCHAR* EmptyText() noexcept
{
    return emptyBuffer.header.text();
}

// The largest capacity whose block size still fits an int. With a 12-byte header, (2147483647 -
// 12) / 2 - 1 gives 1073741816 units; the final subtraction leaves room for the terminator.
constexpr int MaxLength = static_cast<int>((INT_MAX - sizeof(CStringData)) / sizeof(WCHAR)) - 1;

int LengthOf(LPCWSTR text) noexcept
{
    return text ? static_cast<int>(std::char_traits<WCHAR>::length(text)) : 0;
}

int LengthOf(const char* text) noexcept
{
    return text ? static_cast<int>(std::strlen(text)) : 0;
}

// Gives a block with one owner and empty text. The nothrow form of new turns exhaustion into the
// framework's exception instead of std::bad_alloc.
CStringData* Allocate(int capacity)
{
    if (capacity < 0 || capacity > MaxLength)
        AfxThrowMemoryException();
    void* block =
        ::operator new(sizeof(CStringData) + (static_cast<size_t>(capacity) + 1) * sizeof(WCHAR), std::nothrow);
    if (!block)
        AfxThrowMemoryException();
    auto* data = new (block) CStringData{1, 0, capacity};
    data->text()[0] = 0;
    return data;
}

void Release(CStringData* data) noexcept
{
    // Tested by address, not by the -1 count: the compiler can then see that
    // the static buffer never reaches operator delete.
    if (data == &emptyBuffer.header)
        return;
    // Acquire-release order makes the other owners' accesses happen before the last one frees the
    // block.
    if (data->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        data->~CStringData();
        ::operator delete(data);
    }
}

int CheckedSum(int a, int b)
{
    // Subtracting avoids the overflow that a + b could cause. Both lengths must be non-negative
    // and a at most MaxLength.
    if (b > MaxLength - a)
        AfxThrowMemoryException();
    return a + b;
}

}  // namespace

CString::CString() noexcept : m_text(EmptyText()) {}

// Starting on the empty buffer gives AppendWidened a valid header to read, and leaves nothing to
// free if it throws, when the destructor does not run.
CString::CString(const char* text) : m_text(EmptyText())
{
    AppendWidened(text, LengthOf(text));
}

CString::CString(LPCWSTR text) : m_text(EmptyText())
{
    Assign(text, LengthOf(text));
}

CString::CString(const CString& other) noexcept : m_text(other.m_text)
{
    CStringData* shared = data();
    // The static buffer's -1 must stay as it is. Relaxed order is enough for the increment because
    // `other` already holds a reference.
    if (shared->refs.load(std::memory_order_relaxed) >= 0)
        shared->refs.fetch_add(1, std::memory_order_relaxed);
}

CString::CString(CString&& other) noexcept : m_text(other.m_text)
{
    other.m_text = EmptyText();
}

CString::~CString()
{
    Release(data());
}

CString& CString::operator=(const CString& other) noexcept
{
    CString copy(other);
    std::swap(m_text, copy.m_text);
    return *this;
}

// Swapping leaves this string's old buffer with the source, which releases it later. Assign and
// Replace rely on this to free the old text last.
CString& CString::operator=(CString&& other) noexcept
{
    std::swap(m_text, other.m_text);
    return *this;
}

CString& CString::operator=(const char* text)
{
    // The old text goes first, so a failed allocation leaves the string empty. The wide overload
    // builds its new buffer before it drops the old one.
    Empty();
    AppendWidened(text, LengthOf(text));
    return *this;
}

CString& CString::operator=(LPCWSTR text)
{
    Assign(text, LengthOf(text));
    return *this;
}

CString& CString::operator+=(const CString& text)
{
    // Holding a reference keeps the text alive should it share this buffer.
    const CString source(text);
    Append(source.m_text, source.GetLength());
    return *this;
}

CString& CString::operator+=(const char* text)
{
    AppendWidened(text, LengthOf(text));
    return *this;
}

CString& CString::operator+=(LPCWSTR text)
{
    // std::less_equal gives a total order even for unrelated pointers, which the built-in
    // comparison does not promise.
    const std::less_equal<const WCHAR*> notAfter;
    if (text && notAfter(m_text, text) && notAfter(text, m_text + GetLength())) {
        // Part of this string's own text: copy it before the buffer moves.
        const CString source(text);
        Append(source.m_text, source.GetLength());
    } else {
        Append(text, LengthOf(text));
    }
    return *this;
}

int CString::GetLength() const noexcept
{
    return data()->length;
}

BOOL CString::IsEmpty() const noexcept
{
    return GetLength() == 0;
}

void CString::Empty() noexcept
{
    Release(data());
    m_text = EmptyText();
}

CString::operator LPCWSTR() const noexcept
{
    return m_text;
}

WCHAR CString::GetAt(int index) const
{
    assert(index >= 0 && index < GetLength());
    return m_text[index];
}

WCHAR CString::operator[](int index) const
{
    return GetAt(index);
}

BOOL CString::LoadString(UINT id)
{
    LPCWSTR text = nullptr;
    // A zero-sized buffer asks for a pointer to the resource's own text.
    int length = LoadStringW(AfxGetResourceHandle(), id, reinterpret_cast<LPWSTR>(&text), 0);
    // A string that exists but has no text also has length 0, so it is reported like a missing
    // one.
    if (length <= 0 || !text) {
        Empty();
        return FALSE;
    }
    Assign(text, length);
    return TRUE;
}

// Two passes: the first counts matches to size the result exactly, the second copies the pieces. A
// null newText has length 0 and deletes the matches. Without a match nothing is allocated and a
// shared buffer stays shared.
int CString::Replace(LPCWSTR oldText, LPCWSTR newText)
{
    const int oldLength = LengthOf(oldText);
    if (oldLength == 0 || IsEmpty())
        return 0;
    const int newLength = LengthOf(newText);
    const std::u16string_view text(m_text, static_cast<size_t>(GetLength()));
    const std::u16string_view pattern(oldText, static_cast<size_t>(oldLength));

    int count = 0;
    for (size_t at = text.find(pattern); at != text.npos; at = text.find(pattern, at + pattern.size()))
        ++count;
    if (count == 0)
        return 0;

    // Replacing "%1" by nothing in "a%1b%1c" gives 7 + 2 * (0 - 2) = 3 units. The product is
    // formed in long long because it can exceed an int.
    const long long resultLength =
        static_cast<long long>(text.size()) + static_cast<long long>(count) * (newLength - oldLength);
    if (resultLength > MaxLength)
        AfxThrowMemoryException();

    // Built into a fresh buffer: the replacement may point into this string.
    CString result;
    // Even for length 0 this allocates, since the static buffer's count is not 1; the writes below
    // therefore never land in the static buffer.
    result.PrepareWrite(static_cast<int>(resultLength), 0);
    WCHAR* out = result.m_text;
    size_t from = 0;
    for (size_t at = text.find(pattern); at != text.npos; at = text.find(pattern, from)) {
        out = std::copy(text.begin() + from, text.begin() + at, out);
        out = std::copy(newText, newText + newLength, out);
        from = at + pattern.size();
    }
    out = std::copy(text.begin() + from, text.end(), out);
    *out = 0;
    result.data()->length = static_cast<int>(resultLength);
    *this = std::move(result);
    return count;
}

// Taking the larger of the two sizes keeps the current text whole when minLength is shorter.
// Copying the string while the pointer is in use would share the buffer being written.
LPWSTR CString::GetBuffer(int minLength)
{
    assert(minLength >= 0);
    PrepareWrite(std::max(minLength, GetLength()), GetLength());
    return m_text;
}

// Must follow GetBuffer, because it writes without checking for other owners. If no NUL is found
// the length becomes the capacity, and the terminator takes the extra unit Allocate reserved.
void CString::ReleaseBuffer(int newLength)
{
    CStringData* own = data();
    if (newLength < 0)
        newLength = static_cast<int>(std::find(m_text, m_text + own->capacity, WCHAR{0}) - m_text);
    assert(newLength <= own->capacity);
    own->length = newLength;
    m_text[newLength] = 0;
}

CStringData* CString::data() const noexcept
{
    return reinterpret_cast<CStringData*>(m_text) - 1;
}

void CString::Assign(const WCHAR* text, int length)
{
    // With length 0 the text is not read, so it may be null.
    if (length == 0) {
        Empty();
        return;
    }
    // A fresh buffer, so that text pointing into this string stays readable.
    CString result;
    result.PrepareWrite(length, 0);
    std::copy(text, text + length, result.m_text);
    result.m_text[length] = 0;
    result.data()->length = length;
    *this = std::move(result);
}

void CString::AppendWidened(const char* text, int length)
{
    if (length == 0)
        return;
    const int oldLength = GetLength();
    PrepareWrite(CheckedSum(oldLength, length), oldLength);
    // Going through unsigned char stops sign extension: where char is signed, 0xE9 is -23 and
    // would otherwise widen to 0xFFE9.
    std::transform(text, text + length, m_text + oldLength,
                   [](char c) { return static_cast<WCHAR>(static_cast<unsigned char>(c)); });
    data()->length = oldLength + length;
    m_text[oldLength + length] = 0;
}

// `text` must not point into this string's buffer, which PrepareWrite may release before the copy;
// the += overloads take care of that.
void CString::Append(const WCHAR* text, int length)
{
    if (length == 0)
        return;
    const int oldLength = GetLength();
    PrepareWrite(CheckedSum(oldLength, length), oldLength);
    std::copy(text, text + length, m_text + oldLength);
    data()->length = oldLength + length;
    m_text[oldLength + length] = 0;
}

void CString::PrepareWrite(int capacity, int keep)
{
    CStringData* current = data();
    // The acquire load pairs with the decrement in Release, so a former owner's reads are finished
    // before this string writes in place.
    if (current->refs.load(std::memory_order_acquire) == 1 && current->capacity >= capacity)
        return;
    // Growing by half again keeps repeated appends linear.
    int roomy = capacity;
    // With capacity 10, a request for 11 gets 15 units and one for 40 gets 40. A first allocation
    // is exact.
    if (capacity > current->capacity && current->capacity > 0)
        roomy = std::max(capacity, std::min(MaxLength, current->capacity + current->capacity / 2));
    // Allocation comes before any change, so a throw leaves the string as it was. The old block is
    // released last because the copy reads from it.
    CStringData* fresh = Allocate(roomy);
    std::copy(m_text, m_text + keep, fresh->text());
    fresh->text()[keep] = 0;
    fresh->length = keep;
    m_text = fresh->text();
    Release(current);
}

// `result` begins by sharing left's buffer, and the append moves it to its own. If right is empty,
// the sharing remains and nothing is allocated.
CString operator+(const CString& left, const CString& right)
{
    CString result(left);
    result += right;
    return result;
}

CString operator+(const CString& left, LPCWSTR right)
{
    CString result(left);
    result += right;
    return result;
}

CString operator+(LPCWSTR left, const CString& right)
{
    CString result(left);
    result += right;
    return result;
}

CString operator+(const CString& left, const char* right)
{
    CString result(left);
    result += right;
    return result;
}

CString operator+(const char* left, const CString& right)
{
    CString result(left);
    result += right;
    return result;
}

bool operator==(const CString& left, const CString& right) noexcept
{
    // Comparing lengths first keeps the unit comparison within both texts, and units after an
    // embedded NUL count too.
    return left.GetLength() == right.GetLength() &&
        std::char_traits<WCHAR>::compare(left, right, static_cast<size_t>(left.GetLength())) == 0;
}

bool operator==(const CString& left, LPCWSTR right) noexcept
{
    // The pointer's text ends at its first NUL, and a null pointer compares like an empty string.
    const std::u16string_view other(right ? right : u"");
    return std::u16string_view(left, static_cast<size_t>(left.GetLength())) == other;
}
