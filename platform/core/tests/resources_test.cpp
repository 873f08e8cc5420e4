// Conformance of the resource functions against the test resource script:
// lookup, the string table, icons, bitmaps, dialog templates and the
// framework's menu-bar description.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "platform/afx/res/afxres.h"
#include "platform/core/error.h"
#include "platform/core/resources.h"
#include "platform/testing/test_resource.h"

namespace {

// Loads strings, raw data, dialog templates, icons, bitmaps and a menu bar from the running
// executable and compares them with literal values, which must change together with the test
// resources. Failure cases mostly set the last error to kSentinel first, so that a stale error
// can't pass for a new one. Pictures are compared after decoding, as display::Image pixels with
// alpha in the top byte, then red, green and blue.
constexpr DWORD kSentinel = 0xDEADBEEF;

// A null name asks for the running executable, which is where the test resources are linked in.
HINSTANCE Module()
{
    return GetModuleHandleW(nullptr);
}

// Also checks that the returned length leaves out the terminator and that the text has no null
// inside it. The buffer holds 255 units and a terminator, so a longer test string would come back
// cut.
std::u16string Load(UINT id)
{
    WCHAR buffer[256];
    int length = LoadStringW(Module(), id, buffer, 256);
    EXPECT_EQ(std::char_traits<char16_t>::length(buffer), static_cast<std::size_t>(length));
    return buffer;
}

TEST(LoadString, PresentStringsCopyWholeAndLeaveLastErrorAlone)
{
    struct Case {
        UINT id;
        std::u16string text;
    };
    // String tables are stored in blocks of sixteen, with id / 16 + 1 naming the block and id % 16
    // the slot. Id 31 is thus the last slot of block 2 and id 32 the first of block 3, which is
    // why both sides of a boundary are tried. Lengths count UTF-16 units, so the emoji counts as
    // two.
    const Case cases[] = {
        {IDS_TEST_PLAIN, u"Plain text"},
        {IDS_TEST_NON_ASCII, u"Grüße aus Zürich, 東京 😀"},
        {IDS_TEST_LAST_IN_BLOCK, u"Last of its block"},
        {IDS_TEST_FIRST_IN_BLOCK, u"First of the next block"},
        {AFX_IDP_FILE_HARD_IO, u"A hardware I/O error was reported while accessing %1."},
        {AFX_IDP_INTERNAL_FAILURE, u"Internal application error."},
        {AFX_IDP_COMMAND_FAILURE, u"Command failed."},
        {AFX_IDS_UNNAMED_FILE, u"an unnamed file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        SetLastError(kSentinel);
        EXPECT_EQ(Load(c.id), c.text);
        EXPECT_EQ(GetLastError(), kSentinel);
    }
}

TEST(LoadString, AbsentStringsAnswerZeroAndAnEmptyBuffer)
{
    // A string that is present but empty is reported just like an undefined one, so callers can't
    // tell the two apart.
    for (UINT id : {UINT{IDS_TEST_EMPTY}, UINT{IDS_TEST_UNDEFINED}, UINT{IDS_TEST_NO_BLOCK}, UINT{AFX_IDS_APP_TITLE}}) {
        SCOPED_TRACE(id);
        // Starts out filled, so that a zero in the first unit proves the call wrote the
        // terminator.
        WCHAR buffer[8] = u"garbage";
        SetLastError(kSentinel);
        EXPECT_EQ(LoadStringW(Module(), id, buffer, 8), 0);
        EXPECT_EQ(buffer[0], 0);
        EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);

        // With size 0 the buffer argument is taken as the place to store a pointer. On failure
        // that pointer must be cleared, not left at its old value.
        LPCWSTR pointer = u"garbage";
        EXPECT_EQ(LoadStringW(Module(), id, reinterpret_cast<LPWSTR>(&pointer), 0), 0);
        EXPECT_EQ(pointer, nullptr);
    }
}

TEST(LoadString, ZeroBufferSizeGivesAPointerIntoTheResource)
{
    LPCWSTR pointer = nullptr;
    int length = LoadStringW(Module(), IDS_TEST_NON_ASCII, reinterpret_cast<LPWSTR>(&pointer), 0);
    ASSERT_NE(pointer, nullptr);
    // Strings in a string table carry a length and no terminator, so the text has to be built from
    // the returned length.
    EXPECT_EQ(std::u16string(pointer, static_cast<std::size_t>(length)), u"Grüße aus Zürich, 東京 😀");
}

TEST(LoadString, TruncatesToTheBufferAndAlwaysTerminates)
{
    struct Case {
        int bufferMax;
        std::u16string expected;
    };
    // "Plain text" has 10 units, so size 11 is the smallest that holds it whole. Size 6 keeps five
    // units and the terminator, and size 1 has room for the terminator alone and returns 0.
    const Case cases[] = {{1, u""}, {2, u"P"}, {6, u"Plain"}, {11, u"Plain text"}, {12, u"Plain text"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bufferMax);
        // Larger than the biggest size tried, so buffer[12] is still inside the array when it is
        // checked for a stray write.
        WCHAR buffer[16];
        std::fill(std::begin(buffer), std::end(buffer), u'#');
        EXPECT_EQ(LoadStringW(Module(), IDS_TEST_PLAIN, buffer, c.bufferMax), static_cast<int>(c.expected.size()));
        EXPECT_EQ(std::u16string(buffer), c.expected);
        EXPECT_EQ(buffer[c.bufferMax], u'#') << "wrote past the buffer";
    }
}

TEST(LoadString, RejectsBadArguments)
{
    WCHAR buffer[4];
    SetLastError(kSentinel);
    EXPECT_EQ(LoadStringW(Module(), IDS_TEST_PLAIN, nullptr, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(LoadStringW(Module(), IDS_TEST_PLAIN, buffer, -1), 0);
    // The address of a local serves as a handle that belongs to no module.
    EXPECT_EQ(LoadStringW(reinterpret_cast<HINSTANCE>(buffer), IDS_TEST_PLAIN, buffer, 4), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(FindResource, TextNamesIgnoreCase)
{
    HRSRC byNumber = FindResourceW(nullptr, MAKEINTRESOURCEW(IDB_TEST_PICTURE), RT_BITMAP);
    ASSERT_NE(byNumber, nullptr);
    for (LPCWSTR name : {u"TestPicture", u"testpicture", u"TESTPICTURE"}) {
        HRSRC byText = FindResourceW(Module(), name, RT_BITMAP);
        ASSERT_NE(byText, nullptr);
        // The picture is stored twice, under a number and under a text name, so the handles differ
        // while the sizes agree.
        EXPECT_NE(byText, byNumber);
        EXPECT_EQ(SizeofResource(Module(), byText), SizeofResource(Module(), byNumber));
    }
}

// The expected size is a 40-byte header plus 200 x 96 pixels of three bytes, 57600. Rows need no
// padding, as 600 bytes is already a multiple of four.
TEST(FindResource, DataIsTheCompiledResource)
{
    HRSRC found = FindResourceW(Module(), MAKEINTRESOURCEW(IDB_TEST_PICTURE), RT_BITMAP);
    ASSERT_NE(found, nullptr);
    // A bitmap resource is the file without its 14-byte file header.
    EXPECT_EQ(SizeofResource(Module(), found), 40u + 57600u);
    const void* data = LockResource(LoadResource(Module(), found));
    ASSERT_NE(data, nullptr);
    DWORD headerSize;
    // Copied out rather than read through a cast pointer, which would rely on the alignment of the
    // raw data.
    std::memcpy(&headerSize, data, sizeof headerSize);
    EXPECT_EQ(headerSize, 40u);
}

TEST(FindResource, MissingNamesTypesAndModulesSetTheirErrors)
{
    struct Case {
        HMODULE module;
        LPCWSTR name;
        LPCWSTR type;
        DWORD error;
    };
    int notAModule = 0;
    // The type is judged before the name: "TestPicture" exists as a bitmap, yet under an unknown
    // type the error is about the type. The name error appears only when the type has entries but
    // not this one.
    const Case cases[] = {
        {Module(), MAKEINTRESOURCEW(999), RT_BITMAP, ERROR_RESOURCE_NAME_NOT_FOUND},
        {Module(), u"NoSuchPicture", RT_BITMAP, ERROR_RESOURCE_NAME_NOT_FOUND},
        {Module(), MAKEINTRESOURCEW(1), RT_CURSOR, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {Module(), u"TestPicture", u"NOSUCHTYPE", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {reinterpret_cast<HMODULE>(&notAModule), MAKEINTRESOURCEW(IDB_TEST_PICTURE), RT_BITMAP, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SetLastError(kSentinel);
        EXPECT_EQ(FindResourceW(c.module, c.name, c.type), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    SetLastError(kSentinel);
    EXPECT_EQ(GetModuleHandleW(u"other.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(SizeofResource(Module(), reinterpret_cast<HRSRC>(&notAModule)), 0u);
    EXPECT_EQ(LoadResource(Module(), reinterpret_cast<HRSRC>(&notAModule)), nullptr);
}

TEST(DialogTemplate, HeaderAndControlsInTemplateOrder)
{
    std::optional<DialogTemplate> dialog = LoadDialogTemplate(Module(), IDD_TEST_DIALOG);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->style, 0x90C00040u);
    EXPECT_EQ(dialog->exStyle, 0x80040000u);
    EXPECT_EQ((std::array{dialog->x, dialog->y, dialog->cx, dialog->cy}), (std::array<short, 4>{0, 0, 152, 156}));
    // A menu or class field holds either a number or a text. Ordinal 0 with empty text means that
    // the template names neither.
    EXPECT_EQ(dialog->menu.ordinal, 0);
    EXPECT_EQ(dialog->menu.text, u"");
    EXPECT_EQ(dialog->windowClass.ordinal, 0);
    EXPECT_EQ(dialog->windowClass.text, u"");
    EXPECT_EQ(dialog->caption, u"Test dialog");
    EXPECT_EQ(dialog->pointSize, 8);
    EXPECT_EQ(dialog->faceName, u"System");

    struct Expected {
        WORD id;
        std::u16string className;
        std::u16string text;
        WORD textResourceId;
        DWORD style;
        std::array<short, 4> rect;
    };
    // The picture control carries a resource id in place of text, so its text is empty, while the
    // others have text and id 0. Both static controls have the id 0xFFFF, which is -1 in a WORD,
    // so items are matched by position and not by id.
    const Expected expected[] = {
        {IDC_TEST_FIRST_BUTTON, u"Button", u"First", 0, 0x50010000, {5, 115, 130, 14}},
        {IDC_TEST_SECOND_BUTTON, u"Button", u"Second", 0, 0x50010000, {5, 95, 130, 14}},
        {0xFFFF, u"Static", u"", IDB_TEST_PICTURE, 0x5000000E, {10, 5, 133, 59}},
        {0xFFFF, u"Static", u"Label", 0, 0x50020000, {10, 140, 116, 8}},
    };
    // Stops the test on a wrong count, since the loop indexes the items by the expected table.
    ASSERT_EQ(dialog->items.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const DialogItemTemplate& item = dialog->items[i];
        EXPECT_EQ(item.id, expected[i].id);
        EXPECT_EQ(item.className, expected[i].className);
        EXPECT_EQ(item.text, expected[i].text);
        EXPECT_EQ(item.textResourceId, expected[i].textResourceId);
        EXPECT_EQ(item.style, expected[i].style);
        EXPECT_EQ(item.exStyle, 0u);
        EXPECT_EQ((std::array{item.x, item.y, item.cx, item.cy}), expected[i].rect);
        EXPECT_TRUE(item.creationData.empty());
    }
}

TEST(DialogTemplate, MenuAndClassFieldsAndNoFont)
{
    std::optional<DialogTemplate> dialog = LoadDialogTemplate(Module(), IDD_TEST_PLAIN_DIALOG);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->style, 0x80000000u);
    // Coordinates are signed 16-bit values, and a reader that took them as unsigned would give
    // 65532 here.
    EXPECT_EQ(dialog->x, -4);
    // This template names its menu by number and its class by text, so both forms of the field are
    // covered.
    EXPECT_EQ(dialog->menu.ordinal, IDM_TEST_MENU);
    EXPECT_EQ(dialog->windowClass.text, u"TESTCLASS");
    EXPECT_EQ(dialog->caption, u"");
    // A template without a font gives size 0 and an empty face name.
    EXPECT_EQ(dialog->pointSize, 0);
    EXPECT_EQ(dialog->faceName, u"");
    EXPECT_TRUE(dialog->items.empty());
}

TEST(DialogTemplate, MissingOrTruncatedIsAbsent)
{
    SetLastError(kSentinel);
    EXPECT_FALSE(LoadDialogTemplate(Module(), 999));
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    SetLastError(kSentinel);
    // The resource is found but its data ends too early, so the error is about the data and no
    // partly filled template is returned.
    EXPECT_FALSE(LoadDialogTemplate(Module(), IDD_TEST_TRUNCATED));
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
}

bool IsGrey(std::uint32_t argb)
{
    // The casts keep the low byte of each shift: 0xFF808080 >> 16 is 0xFF80, which becomes 0x80.
    // Alpha therefore plays no part in the result.
    const auto red = static_cast<BYTE>(argb >> 16), green = static_cast<BYTE>(argb >> 8),
               blue = static_cast<BYTE>(argb);
    return red == green && green == blue;
}

TEST(Icon, GroupGivesEverySizeWithTransparentCornersAndAnOpaqueBadge)
{
    HICON icon = LoadIconW(Module(), MAKEINTRESOURCEW(IDI_TEST_ICON));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(LoadIconW(Module(), MAKEINTRESOURCEW(IDI_TEST_ICON)), icon) << "icons are shared";

    // The images are expected in ascending order of size, as they are matched by index.
    const int sizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
    std::vector<display::Image> images = IconImages(icon);
    ASSERT_EQ(images.size(), std::size(sizes));
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        const display::Image& image = images[i];
        const int size = sizes[i];
        SCOPED_TRACE(size);
        ASSERT_EQ(image.width, size);
        ASSERT_EQ(image.height, size);
        ASSERT_EQ(image.argb.size(), std::size_t(size * size));
        // Pixels lie row by row from the top without padding, so in the 16-pixel image at(0, 1) is
        // index 16.
        auto at = [&](int x, int y) { return image.argb[static_cast<std::size_t>(y * size + x)]; };
        for (auto [x, y] : {std::pair{0, 0}, {size - 1, 0}, {0, size - 1}, {size - 1, size - 1}}) {
            EXPECT_EQ(at(x, y) >> 24, 0u) << x << "," << y;
        }
        // The rim of the badge is black; its middle holds the light letter.
        for (std::uint32_t rim : {at(size / 2, 1), at(1, size / 2), at(size - 2, size / 2)}) {
            EXPECT_EQ(rim >> 24, 0xFFu);
            // Only the blue byte is tested. The loop below requires equal channels in every
            // visible pixel, so it stands for all three.
            EXPECT_LT(rim & 0xFF, 0x10u);
        }
        std::uint32_t lightest = 0;
        for (std::uint32_t argb : image.argb) {
            // Alpha must be either 0 or 0xFF, with no half-transparent edges. Fully transparent
            // pixels are skipped because their colour doesn't show.
            if (argb >> 24 == 0)
                continue;
            EXPECT_EQ(argb >> 24, 0xFFu);
            EXPECT_TRUE(IsGrey(argb));
            lightest = std::max(lightest, argb & 0xFF);
        }
        // An all-black badge would pass every check above, so this one shows that the letter was
        // drawn.
        EXPECT_GE(lightest, 0xA0u);
    }
}

TEST(Icon, MissingOrDamagedIsNull)
{
    SetLastError(kSentinel);
    EXPECT_EQ(LoadIconW(Module(), MAKEINTRESOURCEW(999)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    SetLastError(kSentinel);
    // The name is found this time, so the error is about the data, unlike for the unknown id
    // above.
    EXPECT_EQ(LoadIconW(Module(), MAKEINTRESOURCEW(IDI_TEST_MISSING_IMAGE)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
    int notAnIcon = 0;
    // A handle that no icon load returned, null included, gives an empty list.
    EXPECT_TRUE(IconImages(reinterpret_cast<HICON>(&notAnIcon)).empty());
    EXPECT_TRUE(IconImages(nullptr).empty());
}

TEST(Bitmap, TitlePictureIsGreyOnWhiteWithDarkInk)
{
    HBITMAP bitmap = LoadBitmapW(Module(), MAKEINTRESOURCEW(IDB_TEST_PICTURE));
    ASSERT_NE(bitmap, nullptr);
    // Loading the same bitmap again must return the same handle, not a second copy.
    EXPECT_EQ(LoadBitmapW(Module(), MAKEINTRESOURCEW(IDB_TEST_PICTURE)), bitmap);
    const display::Image* image = BitmapImage(bitmap);
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->width, 200);
    ASSERT_EQ(image->height, 96);
    ASSERT_EQ(image->argb.size(), 200u * 96u);
    EXPECT_TRUE(std::all_of(image->argb.begin(), image->argb.end(),
                            [](std::uint32_t argb) { return argb >> 24 == 0xFF && IsGrey(argb); }));
    // Checks the four corners: in the last row, 95 * 200 + x gives index 19000 for the left one
    // and 19199 for the right one.
    for (std::size_t x : {0u, 199u}) {
        EXPECT_EQ(image->argb[x], 0xFFFFFFFFu);
        EXPECT_EQ(image->argb[95 * 200 + x], 0xFFFFFFFFu);
    }
    // With alpha equal and all pixels grey, the smallest number is also the darkest pixel, so its
    // blue byte is the darkest level.
    EXPECT_LT(*std::min_element(image->argb.begin(), image->argb.end()) & 0xFF, 0x40u);

    HBITMAP byText = LoadBitmapW(Module(), u"testpicture");
    ASSERT_NE(byText, nullptr);
    EXPECT_EQ(BitmapImage(byText)->argb, image->argb);
}

TEST(Bitmap, RowOrderAndPixelPacking)
{
    struct Case {
        UINT id;
        int width;
        int height;
        std::vector<std::uint32_t> argb;
    };
    // Pixels are listed from the top row down, whichever way the file stores them.
    // Device-independent bitmaps with a positive height store the bottom row first and those with
    // a negative height the top row. One-bit rows are read from the highest bit of each byte, so a
    // width of 3 must take three bits and ignore the rest. Alpha comes out as 0xFF throughout.
    const Case cases[] = {
        {IDB_TEST_BOTTOM_UP, 2, 2, {0xFF112233, 0xFF445566, 0xFF778899, 0xFFAABBCC}},
        {IDB_TEST_TOP_DOWN, 2, 2, {0xFF778899, 0xFFAABBCC, 0xFF112233, 0xFF445566}},
        {IDB_TEST_ONE_BIT, 3, 1, {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const display::Image* image = BitmapImage(LoadBitmapW(Module(), MAKEINTRESOURCEW(c.id)));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        EXPECT_EQ(image->argb, c.argb);
    }
}

TEST(Bitmap, MissingIsNull)
{
    SetLastError(kSentinel);
    EXPECT_EQ(LoadBitmapW(Module(), MAKEINTRESOURCEW(999)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    int notABitmap = 0;
    EXPECT_EQ(BitmapImage(reinterpret_cast<HBITMAP>(&notABitmap)), nullptr);
}

TEST(MenuBarTemplate, FrameworkPlaceholderHasOneEnabledButtonWithoutImage)
{
    std::optional<MenuBarTemplate> bar = LoadMenuBarTemplate(Module(), AFX_IDR_MENUBAR_PLACEHOLDER);
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->menuId, 28700);
    // Must stop the test on an empty list, because the first button is read next.
    ASSERT_EQ(bar->buttons.size(), 1u);
    const MenuBarButton& button = bar->buttons[0];
    // 0xFFFE is -2 in 16 bits, the toolbar controls' value for a button without an image. The
    // field has to be compared in its unsigned form.
    EXPECT_EQ(button.image, 0xFFFE);
    EXPECT_EQ(button.command, 28700);
    EXPECT_EQ(button.state, 0x04);
    EXPECT_EQ(button.style, 0x0010);
    EXPECT_EQ(button.stringId, 0);
    EXPECT_EQ(button.submenu, 0xFFFF);
}

TEST(MenuBarTemplate, ShortDescriptionIsAbsent)
{
    SetLastError(kSentinel);
    // A description that is too short is rejected whole, with the same error as a truncated dialog
    // template.
    EXPECT_FALSE(LoadMenuBarTemplate(Module(), IDR_TEST_SHORT_MENUBAR));
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_DATA_NOT_FOUND);
    EXPECT_FALSE(LoadMenuBarTemplate(Module(), 999));
}

}  // namespace
