// CString: widening of 8-bit text, concatenation, copy-on-write sharing,
// loading from the string table, replacement, buffers and out-of-memory.
#include "platform/afx/string.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <climits>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/afx/exceptions.h"
#include "platform/afx/res/afxres.h"
#include "platform/testing/test_resource.h"

namespace {

// Copies by stored length instead of stopping at the terminator, so a wrong length shows up in the
// comparisons.
std::u16string Text(const CString& s)
{
    return std::u16string(static_cast<LPCWSTR>(s), static_cast<size_t>(s.GetLength()));
}

TEST(CStringTest, WidensEveryByteToOneUnit)
{
    std::string bytes;
    // Starts at 1 because a zero byte would end the C string. The bytes from 0x80 up would reveal
    // sign extension.
    for (int b = 1; b <= 0xFF; ++b)
        bytes.push_back(static_cast<char>(b));

    const CString widened(bytes.c_str());

    ASSERT_EQ(widened.GetLength(), 255);
    for (int i = 0; i < 255; ++i)
        EXPECT_EQ(widened[i], static_cast<WCHAR>(i + 1)) << "byte " << i + 1;
    // The unit just past the text must be the terminator.
    EXPECT_EQ(static_cast<LPCWSTR>(widened)[255], 0);
    EXPECT_TRUE(CString("caf\xE9") == u"caf\u00E9");
}

// Covers the five operator+ overloads and the three += overloads with one expected path; the
// folder already ends in a backslash.
TEST(CStringTest, ConcatenationInsertsNoSeparator)
{
    const CString folder("\\My Documents\\Korvane Zarq\\");
    const char* name = "Korvane_Zarq_gamepos_best.bin";
    const std::u16string expected = u"\\My Documents\\Korvane Zarq\\Korvane_Zarq_gamepos_best.bin";

    CString appended(folder);
    appended += name;
    CString appendedWide(folder);
    appendedWide += u"Korvane_Zarq_gamepos_best.bin";
    CString appendedString(folder);
    appendedString += CString(name);

    for (const CString& joined :
         {folder + CString(name), folder + name, folder + u"Korvane_Zarq_gamepos_best.bin",
          "\\My Documents\\Korvane Zarq\\" + CString(name), u"\\My Documents\\Korvane Zarq\\" + CString(name), appended,
          appendedWide, appendedString})
        EXPECT_EQ(Text(joined), expected);
}

TEST(CStringTest, CopiesShareUntilOneIsWritten)
{
    // Room to spare, so a write that forgot the other owners would fit in place.
    CString original;
    // copy writes five units and no terminator; ReleaseBuffer(5) adds it and sets the length. The
    // capacity of 64 leaves ample room for "score.bin", which has nine units.
    std::u16string(u"score").copy(original.GetBuffer(64), 5);
    original.ReleaseBuffer(5);
    CString appended(original);
    CString replaced(original);
    CString buffered(original);
    CString assigned;
    assigned = original;

    // Equal text pointers prove that no copy has been made yet; comparing the contents would not.
    EXPECT_EQ(static_cast<LPCWSTR>(appended), static_cast<LPCWSTR>(original)) << "a copy shares the buffer";
    EXPECT_EQ(static_cast<LPCWSTR>(assigned), static_cast<LPCWSTR>(original));

    // Each copy is changed by a different route: appending, replacing, writing through GetBuffer
    // and emptying. The original must keep its text through all four.
    appended += ".bin";
    replaced.Replace(u"s", u"S");
    buffered.GetBuffer(10)[0] = u'X';
    buffered.ReleaseBuffer();
    assigned.Empty();

    EXPECT_EQ(Text(original), u"score");
    EXPECT_EQ(Text(appended), u"score.bin");
    EXPECT_EQ(Text(replaced), u"Score");
    EXPECT_EQ(Text(buffered), u"Xcore");
    EXPECT_TRUE(assigned.IsEmpty());
}

// The three cases take different paths: += with a string holds an extra reference, += with a
// pointer detects its own text and copies it, and assignment builds a new buffer while reading
// from offset 1 of the old one, giving "f".
TEST(CStringTest, AppendingItselfReadsTheOldText)
{
    CString doubled("ab");
    doubled += doubled;
    CString fromPointer("cd");
    fromPointer += static_cast<LPCWSTR>(fromPointer);
    CString assignedSelf("ef");
    assignedSelf = static_cast<LPCWSTR>(assignedSelf) + 1;

    EXPECT_EQ(Text(doubled), u"abab");
    EXPECT_EQ(Text(fromPointer), u"cdcd");
    EXPECT_EQ(Text(assignedSelf), u"f");
}

TEST(CStringTest, EmptyStringsShareOneTerminatedBuffer)
{
    // Four ways to become empty: by default, by Empty, from an empty literal and from a null
    // pointer. The pointer check below shows that they end on the same static buffer.
    const CString a;
    CString b("x");
    b.Empty();
    const CString c("");
    const CString d(static_cast<LPCWSTR>(nullptr));

    for (const CString* s : {&a, static_cast<const CString*>(&b), &c, &d}) {
        EXPECT_TRUE(s->IsEmpty());
        EXPECT_EQ(static_cast<LPCWSTR>(*s)[0], 0);
        EXPECT_EQ(static_cast<LPCWSTR>(*s), static_cast<LPCWSTR>(a));
    }
}

TEST(CStringTest, ComparesByContent)
{
    const CString abc(u"abc");

    EXPECT_TRUE(abc == CString("abc"));
    EXPECT_TRUE(abc == u"abc");
    // There is no operator== with the pointer on the left and no operator!=; C++20 derives both
    // from the declared overloads.
    EXPECT_TRUE(u"abc" == abc);
    EXPECT_TRUE(abc != u"ab");
    EXPECT_TRUE(abc != CString("abcd"));
    EXPECT_TRUE(abc != u"abC");
    EXPECT_TRUE(CString() == u"");
    EXPECT_TRUE(CString() != u"a");
}

TEST(CStringTest, KeepsTextOutsideLatin1)
{
    // U+1D11E needs a surrogate pair: two units.
    const CString text(u"Zürich \u2713 \U0001D11E");

    // Six letters, a space, the check mark, another space and the two surrogates make 11 units.
    EXPECT_EQ(text.GetLength(), 11);
    EXPECT_EQ(text.GetAt(1), u'ü');
    // 0x1D11E - 0x10000 is 0xD11E; its upper bits 0x34 give 0xD834 and its low ten bits 0x11E give
    // 0xDD1E.
    EXPECT_EQ(text.GetAt(9), 0xD834);
    EXPECT_EQ(text.GetAt(10), 0xDD1E);
    EXPECT_EQ(Text(text + u"\u00E9"), u"Zürich \u2713 \U0001D11E\u00E9");
}

TEST(CStringTest, LoadsStringsFromTheResourceModule)
{
    struct Case {
        UINT id;
        const char16_t* text;  // nullptr: no such string
    };
    // Ids without a string and the id of an empty string give the same answer, FALSE with no text.
    const Case cases[] = {
        {AFX_IDS_UNNAMED_FILE, u"an unnamed file"},
        {IDS_TEST_NON_ASCII, u"Grüße aus Zürich, 東京 😀"},
        {IDS_TEST_EMPTY, nullptr},
        {IDS_TEST_UNDEFINED, nullptr},
        {IDS_TEST_NO_BLOCK, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Starts with text so that a failed load is seen to clear it.
        CString loaded("previous");
        EXPECT_EQ(loaded.LoadString(c.id), c.text ? TRUE : FALSE);
        EXPECT_EQ(Text(loaded), c.text ? c.text : u"");
    }
}

TEST(CStringTest, ReplacesEveryOccurrence)
{
    struct Case {
        const char16_t* text;
        const char16_t* oldText;
        const char16_t* newText;
        int count;
        const char16_t* result;
    };
    // In "aaa" the match at 0 uses two units and the search resumes at 2, so matches do not
    // overlap and "ba" remains. Turning "%1" into "%1%1" counts one, as inserted text is not
    // searched again.
    const Case cases[] = {
        {u"%1 was not found.", u"%1", u"x.bin", 1, u"x.bin was not found."},
        {u"a%1b%1c", u"%1", u"", 2, u"abc"},
        {u"aaa", u"aa", u"b", 1, u"ba"},
        {u"%1", u"%1", u"%1%1", 1, u"%1%1"},
        {u"abc", u"x", u"y", 0, u"abc"},
        {u"abc", u"", u"y", 0, u"abc"},
        {u"", u"a", u"b", 0, u""},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        CString text(c.text);
        EXPECT_EQ(text.Replace(c.oldText, c.newText), c.count);
        EXPECT_EQ(Text(text), c.result);
    }
}

TEST(CStringTest, BufferTakesTheLengthItIsReleasedWith)
{
    CString measured("abc");
    LPWSTR buffer = measured.GetBuffer(8);
    std::u16string(u"wxyz").copy(buffer, 4);
    // The fourth letter has overwritten the old terminator, so the caller must write a new one
    // before ReleaseBuffer measures the text.
    buffer[4] = 0;
    measured.ReleaseBuffer();

    CString counted;
    buffer = counted.GetBuffer(5);
    std::u16string(u"12345").copy(buffer, 5);
    // Five units were written but three are declared, so the text is cut and a terminator replaces
    // the '4'.
    counted.ReleaseBuffer(3);

    EXPECT_EQ(Text(measured), u"wxyz");
    EXPECT_EQ(Text(counted), u"123");
    EXPECT_EQ(static_cast<LPCWSTR>(counted)[3], 0);
}

// Caps this process's address space a little above what it uses now, so
// that a large allocation really fails; restores the limit afterwards.
class AddressSpaceLimit {
public:
    AddressSpaceLimit()
    {
        getrlimit(RLIMIT_AS, &m_saved);
        rlimit capped = m_saved;
        // Allows 64 MiB of growth. Changing the soft limit alone lets the destructor raise it
        // again without privileges.
        capped.rlim_cur = CurrentSize() + (64u << 20);
        setrlimit(RLIMIT_AS, &capped);
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &m_saved); }

private:
    static rlim_t CurrentSize()
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0)
                return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
        return 0;
    }

    rlimit m_saved{};
};

TEST(CStringTest, AllocationFailureRaisesTheMemoryException)
{
    auto raisesMemoryException = [](auto&& allocate) {
        try {
            allocate();
        } catch (CException* e) {
            const bool isMemory = dynamic_cast<CMemoryException*>(e) != nullptr;
            // The flag is taken before Delete, since the exception must not be used afterwards.
            e->Delete();
            return isMemory;
        }
        return false;
    };

    CString tooLong;
    // INT_MAX exceeds the largest capacity, so this is refused before any memory is requested.
    EXPECT_TRUE(raisesMemoryException([&] { tooLong.GetBuffer(INT_MAX); }));

    CString unaffordable("kept");
    {
        AddressSpaceLimit limit;
        // 256 << 20 is 268435456 units, a permitted capacity, but its 512 MiB do not fit under the
        // limit, so the allocation itself fails.
        EXPECT_TRUE(raisesMemoryException([&] { unaffordable.GetBuffer(256 << 20); }));
    }
    // PrepareWrite allocates before it changes the string, so the old text survives the failure.
    EXPECT_EQ(Text(unaffordable), u"kept");
}

}  // namespace
