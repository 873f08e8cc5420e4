// The executable's path as the device reports a module's file name,
// including how it is cut when the buffer is short.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/core/error.h"
#include "platform/core/module.h"
#include "platform/core/resources.h"

namespace {

// Checks GetModuleFileNameW against the link target of /proc/self/exe, which ExpectedPath reads
// afresh on each call. The tests set the last error to kSentinel before calling, so an error that
// was set can be told from one that was left alone.
constexpr DWORD kSentinel = 0xdeadbeef;

std::u16string ExpectedPath()
{
    const std::string utf8 = std::filesystem::read_symlink("/proc/self/exe").string();
    return std::u16string(utf8.begin(), utf8.end());  // build paths are ASCII
}

TEST(GetModuleFileName, TheExecutableByNullOrByItsHandle)
{
    for (HMODULE module : {static_cast<HMODULE>(nullptr), GetModuleHandleW(nullptr)}) {
        WCHAR buffer[MAX_PATH * 4];
        SetLastError(kSentinel);
        const DWORD length = GetModuleFileNameW(module, buffer, std::size(buffer));
        EXPECT_EQ(std::u16string(buffer), ExpectedPath());
        EXPECT_EQ(length, ExpectedPath().size());
        EXPECT_EQ(GetLastError(), kSentinel);
    }
}

TEST(GetModuleFileName, ShortBuffers)
{
    const std::u16string path = ExpectedPath();
    const auto length = static_cast<DWORD>(path.size());
    // For a path of 20 units, size 21 holds it with its terminator and 20 is returned. Size 20
    // keeps only 19 units and the terminator yet also returns 20, so a cut shows as a result equal
    // to the size.
    const struct {
        DWORD size;
        DWORD result;
        std::u16string contents;
        DWORD error;
    } cases[] = {
        {length + 1, length, path, kSentinel},
        {length, length, path.substr(0, length - 1), ERROR_INSUFFICIENT_BUFFER},
        {2, 2, path.substr(0, 1), ERROR_INSUFFICIENT_BUFFER},
        {1, 1, u"", ERROR_INSUFFICIENT_BUFFER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // The spare units keep buffer[c.size] inside the string even for the largest size, length
        // + 1.
        std::u16string buffer(length + 8, u'#');
        SetLastError(kSentinel);
        EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), c.size), c.result);
        EXPECT_EQ(std::u16string(buffer.c_str()), c.contents);
        EXPECT_EQ(buffer[c.size], u'#');  // nothing written past the buffer
        EXPECT_EQ(GetLastError(), c.error);
    }

    // With size 0 there is no room even for a terminator, so the unit must stay as it was.
    WCHAR untouched = u'#';
    SetLastError(kSentinel);
    EXPECT_EQ(GetModuleFileNameW(nullptr, &untouched, 0), 0u);
    EXPECT_EQ(untouched, u'#');
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(GetModuleFileName, OtherModulesAreNotFound)
{
    WCHAR buffer[MAX_PATH];
    SetLastError(kSentinel);
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(0x1234), buffer, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

}  // namespace
