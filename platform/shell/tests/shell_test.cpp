// Conformance of the shell's dialog support: full-screen set-up and the
// caption's OK, the menu bar built from its description, and the input
// panel state kept across activation.
#include <gtest/gtest.h>

#include <optional>

#include "platform/afx/res/afxres.h"
#include "platform/core/error.h"
#include "platform/core/resources.h"
#include "platform/core/windows.h"
#include "platform/shell/shell.h"
#include "platform/testing/test_resource.h"

namespace {

// Runs the shell functions against a real dialog that ShellTest builds for each test, and reads
// the outcome back through ordinary window calls and messages. Tests of refused requests first
// store kSentinel as the last error, so the code they then expect can only come from the call
// under test. The menu bar tests go through SHCreateMenuBar and then talk to the bar it returns in
// hwndMB.
constexpr DWORD kSentinel = 0xDEADBEEF;

// Returning true for WM_INITDIALOG accepts the default focus; false for everything else leaves the
// message to the dialog manager.
INT_PTR PlainDialog(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG;
}

// The test dialog (152 x 156 units, no caption OK in its own right).
class ShellTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::optional<DialogTemplate> dialog = LoadDialogTemplate(GetModuleHandleW(nullptr), IDD_TEST_DIALOG);
        ASSERT_TRUE(dialog);
        // Removed from the template, so that the style can only appear later through SHInitDialog.
        dialog->exStyle &= ~WS_EX_CAPTIONOKBTN;
        window = CreateDialogIndirectParamW(nullptr, *dialog, nullptr, PlainDialog, 0);
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override { DestroyWindow(window); }

    RECT Rect() const
    {
        RECT rect{};
        GetWindowRect(window, &rect);
        return rect;
    }

    HWND window = nullptr;
};

TEST_F(ShellTest, InitDialogAppliesEachFlagOnItsOwn)
{
    struct Case {
        DWORD flags;
        bool okButton;
        bool fullScreen;
    };
    // SHIDIF_SIPDOWN alone must change nothing visible, and the last row shows that the flags do
    // not shut each other out.
    const Case cases[] = {
        {SHIDIF_SIPDOWN, false, false},
        {SHIDIF_DONEBUTTON, true, false},
        {SHIDIF_SIZEDLGFULLSCREEN, false, true},
        {SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
        // Style and size stick to a window, so each case gets a fresh one. The old one goes first
        // because SetUp overwrites the handle; TearDown destroys the last.
        DestroyWindow(window);
        SetUp();
        // Position and size differ from 0, 0 and from 240 x 320, so an unwanted move or a missing
        // resize shows.
        SetWindowPos(window, nullptr, 7, 9, 100, 120, SWP_NOZORDER | SWP_NOACTIVATE);
        SHINITDLGINFO info{SHIDIM_FLAGS, window, c.flags};
        EXPECT_TRUE(SHInitDialog(&info));
        EXPECT_EQ((static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)) & WS_EX_CAPTIONOKBTN) != 0, c.okButton);
        const RECT rect = Rect();
        EXPECT_EQ(rect.left, 7) << "full-screen sizing moved the dialog";
        EXPECT_EQ(rect.top, 9);
        EXPECT_EQ(rect.right - rect.left, c.fullScreen ? kDeviceScreenWidth : 100);
        EXPECT_EQ(rect.bottom - rect.top, c.fullScreen ? kDeviceScreenHeight : 120);
    }
}

TEST_F(ShellTest, InitDialogRejectsBadRequests)
{
    // Asks for the OK button but does not mark dwFlags as valid in the mask, so the request must
    // be refused.
    SHINITDLGINFO noMask{0, window, SHIDIF_DONEBUTTON};
    SHINITDLGINFO noWindow{SHIDIM_FLAGS, reinterpret_cast<HWND>(0x4440), SHIDIF_DONEBUTTON};
    for (SHINITDLGINFO* info : {static_cast<SHINITDLGINFO*>(nullptr), &noMask, &noWindow}) {
        SetLastError(kSentinel);
        EXPECT_FALSE(SHInitDialog(info));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    }
    // The request without a mask named this live window, so the style would show here had it been
    // applied before the refusal.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)) & WS_EX_CAPTIONOKBTN, 0u);
}

// Everything not set here is zero, hwndMB included; the refusal test relies on that to see that no
// handle was written.
SHMENUBARINFO MenuBarInfo(HWND parent, UINT id, DWORD flags = 0)
{
    SHMENUBARINFO info{};
    info.cbSize = sizeof(info);
    info.hwndParent = parent;
    info.dwFlags = flags;
    info.nToolBarId = id;
    info.hInstRes = GetModuleHandleW(nullptr);
    return info;
}

TEST_F(ShellTest, MenuBarFromThePlaceholderEmptiesToAStrip)
{
    RECT before{};
    GetClientRect(window, &before);
    SHMENUBARINFO info = MenuBarInfo(window, AFX_IDR_MENUBAR_PLACEHOLDER);
    ASSERT_TRUE(SHCreateMenuBar(&info));
    HWND bar = info.hwndMB;
    ASSERT_NE(bar, nullptr);
    WCHAR className[32] = {};
    GetClassNameW(bar, className, 32);
    EXPECT_EQ(std::u16string(className), u"menu_worker");
    EXPECT_EQ(GetParent(bar), window);
    EXPECT_EQ(SendMessageW(bar, TB_BUTTONCOUNT, 0, 0), 1);
    // The bar holds one button, so index 1 is the first one past the end.
    EXPECT_FALSE(SendMessageW(bar, TB_DELETEBUTTON, 1, 0)) << "deleted a button past the end";
    EXPECT_TRUE(SendMessageW(bar, TB_DELETEBUTTON, 0, 0));
    EXPECT_EQ(SendMessageW(bar, TB_BUTTONCOUNT, 0, 0), 0);
    // The empty bar still takes its band off the client area.
    RECT with{};
    GetClientRect(window, &with);
    EXPECT_LT(with.bottom, before.bottom);

    EXPECT_TRUE(DestroyWindow(bar));
    EXPECT_FALSE(IsWindow(bar));
    RECT after{};
    GetClientRect(window, &after);
    // The band must come back in full once the bar is gone, so the height is compared with the one
    // before creation.
    EXPECT_EQ(after.bottom, before.bottom);
}

TEST_F(ShellTest, EmptyBarNeedsNoDescription)
{
    // This id has no menu bar description, as the refusal test shows; creation succeeds only
    // because the flag skips the lookup.
    SHMENUBARINFO info = MenuBarInfo(window, IDS_TEST_NO_BLOCK, SHCMBF_EMPTYBAR);
    ASSERT_TRUE(SHCreateMenuBar(&info));
    EXPECT_EQ(SendMessageW(info.hwndMB, TB_BUTTONCOUNT, 0, 0), 0);
}

TEST_F(ShellTest, MenuBarRefusesBadRequests)
{
    struct Case {
        const char* name;
        SHMENUBARINFO info;
        DWORD error;
    };
    SHMENUBARINFO shortSize = MenuBarInfo(window, AFX_IDR_MENUBAR_PLACEHOLDER);
    // Just below the accepted minimum, with all other fields valid, so only the size check can
    // refuse it.
    shortSize.cbSize = sizeof(SHMENUBARINFO) - 4;
    const Case cases[] = {
        {"record too short", shortSize, ERROR_INVALID_PARAMETER},
        {"no parent", MenuBarInfo(reinterpret_cast<HWND>(0x4440), AFX_IDR_MENUBAR_PLACEHOLDER),
         ERROR_INVALID_PARAMETER},
        {"no description", MenuBarInfo(window, IDS_TEST_NO_BLOCK), ERROR_RESOURCE_NAME_NOT_FOUND},
        // Promises two buttons and holds one.
        {"damaged description", MenuBarInfo(window, IDR_TEST_SHORT_MENUBAR), ERROR_RESOURCE_NAME_NOT_FOUND},
    };
    // Taken by value because the table is const and SHCreateMenuBar needs a record it may write
    // to.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(kSentinel);
        EXPECT_FALSE(SHCreateMenuBar(&c.info));
        EXPECT_EQ(c.info.hwndMB, nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(ShellTest, ActivationGivesTheFocusBack)
{
    HWND first = GetDlgItem(window, IDC_TEST_FIRST_BUTTON);
    HWND second = GetDlgItem(window, IDC_TEST_SECOND_BUTTON);
    SHACTIVATEINFO info{};
    info.cbSize = sizeof(info);

    // The focus starts on the second button, is noted on deactivation and then moved to the first.
    // Only a real restore can bring it back to the second.
    SetFocus(second);
    ASSERT_TRUE(SHHandleWMActivate(window, WA_INACTIVE, 0, &info, 0));
    EXPECT_EQ(info.hwndLastFocus, second);
    EXPECT_EQ(info.fActive, 0u);
    SetFocus(first);
    ASSERT_TRUE(SHHandleWMActivate(window, WA_ACTIVE, 0, &info, 0));
    EXPECT_EQ(GetFocus(), second);
    EXPECT_EQ(info.fActive, 1u);

    // Raised by hand first, so that the handler's clearing of it can be seen.
    info.fSipUp = 1;
    EXPECT_TRUE(SHHandleWMSettingChange(window, 0, 0, &info));
    EXPECT_EQ(info.fSipUp, 0u) << "there is no input panel to keep up";

    SetLastError(kSentinel);
    EXPECT_FALSE(SHHandleWMActivate(window, WA_ACTIVE, 0, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    SetLastError(kSentinel);
    // The record is valid here, so the refusal must come from the window handle.
    EXPECT_FALSE(SHHandleWMSettingChange(reinterpret_cast<HWND>(0x4440), 0, 0, &info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
