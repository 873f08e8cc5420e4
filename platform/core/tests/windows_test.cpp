// Conformance of the core's windows: dialogs built from a template, modal
// runs and their results, message boxes, timers, messages to handles that
// are not windows, and window text copied into short buffers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/message_box.h"
#include "platform/core/resources.h"
#include "platform/core/windows.h"
#include "platform/testing/test_resource.h"

// Found by argument lookup from the test macros, so outside the anonymous namespace.
static bool operator==(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// GoogleTest picks this up to print a mismatched rectangle as four numbers instead of raw bytes.
static void PrintTo(const RECT& r, std::ostream* out)
{
    *out << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

namespace {

constexpr DWORD kSentinel = 0xDEADBEEF;
// GetDlgItem finds a box's text under this id, the same one that reaches a template's controls
// without an id.
constexpr int kMessageTextId = 0xFFFF;
constexpr int kMessageIconId = 20;

DialogTemplate TestDialog()
{
    const std::optional<DialogTemplate> dialog = LoadDialogTemplate(GetModuleHandleW(nullptr), IDD_TEST_DIALOG);
    // A function that returns a value can't use ASSERT, so a failed load is recorded here and the
    // caller goes on with an empty template.
    EXPECT_TRUE(dialog.has_value());
    return dialog.value_or(DialogTemplate{});
}

std::u16string TextOf(HWND window)
{
    WCHAR buffer[256] = {};
    // The returned length, not the terminator, sets the string's size. Text beyond 255 characters
    // is cut off.
    return std::u16string(buffer, static_cast<std::size_t>(GetWindowTextW(window, buffer, 256)));
}

std::u16string ClassOf(HWND window)
{
    WCHAR buffer[64] = {};
    return std::u16string(buffer, static_cast<std::size_t>(GetClassNameW(window, buffer, 64)));
}

// Runs `step` from a timer while modal loops pump, until it answers true.
std::function<bool()> g_step;

// A false answer leaves the step in place for the next tick. A true one empties g_step, so later
// ticks do nothing and the destructor of ScopedStep can tell that it finished.
void RunStep(HWND, UINT, UINT_PTR, DWORD)
{
    if (g_step && g_step())
        g_step = nullptr;
}

// Lets a test act while a modal call blocks it: construct this first, then make the call, whose
// message loop fires the timer. There is a single g_step slot, so two of these must not overlap.
class ScopedStep {
public:
    explicit ScopedStep(std::function<bool()> step)
    {
        g_step = std::move(step);
        timer_ = SetTimer(nullptr, 0, 10, RunStep);
    }
    ~ScopedStep()
    {
        // The timer stops before the step is dropped, and with it the references the step holds to
        // the test's locals.
        KillTimer(nullptr, timer_);
        EXPECT_FALSE(g_step) << "the step never completed";
        g_step = nullptr;
    }

private:
    UINT_PTR timer_;
};

// Pumps this thread's messages until `done` holds.
void PumpUntil(const std::function<bool()>& done)
{
    MSG message;
    // GetMessageW blocks until something arrives, so `done` must depend on messages that keep
    // coming, such as a running timer's. A quit message or an error also ends the loop, leaving
    // the caller's checks to fail.
    while (!done() && GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
}

// This process's newest visible dialog or message box.
HWND NewestDialog()
{
    HWND newest = nullptr;
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            // Other programs' windows can be enumerated too, so the process id has to match as
            // well as the dialog class.
            if (process == static_cast<DWORD>(getpid()) && ClassOf(window) == u"#32770" && IsWindowVisible(window))
                *reinterpret_cast<HWND*>(param) = window;
            // Going on to the end makes the last match win, so "newest" relies on EnumWindows
            // listing older windows first. With no match the result stays nullptr.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&newest));
    return newest;
}

// What RecordInit saw at WM_INITDIALOG. `visible` starts out true so that a message that never
// came fails the "not yet shown" check.
struct InitSeen {
    int count = 0;
    bool visible = true;
    WPARAM focusControl = 0;
    LPARAM param = 0;
};
// Global because the dialog procedure has no other place to leave its findings; a test resets it
// before creating its dialog.
InitSeen g_init;

INT_PTR RecordInit(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_INITDIALOG)
        return FALSE;
    // The old count is read before the assignment replaces the whole struct, so a repeated
    // WM_INITDIALOG shows up as 2.
    g_init = {g_init.count + 1, IsWindowVisible(dialog) != FALSE, wParam, lParam};
    // TRUE leaves the focus to the dialog code, which gives it to the control passed in wParam.
    return TRUE;
}

// A control's rectangle relative to its dialog's client area.
RECT ClientRectOf(HWND dialog, HWND control)
{
    RECT outer{};
    RECT client{};
    RECT rect{};
    GetWindowRect(dialog, &outer);
    GetClientRect(dialog, &client);
    GetWindowRect(control, &rect);
    // The client area ends where the window does (no menu bar here).
    const LONG top = outer.bottom - client.bottom;
    // Only the top needs correcting, as the side borders are taken to have no width. A window from
    // 0 to 330 with a client height of 300 has its client top at 30, so a control at 50 is
    // reported at 20.
    return {rect.left - outer.left, rect.top - top, rect.right - outer.left, rect.bottom - top};
}

TEST(Dialog, TemplateBuildsItsControlsBeforeInitAndShowsAfter)
{
    g_init = {};
    HWND dialog = CreateDialogIndirectParamW(nullptr, TestDialog(), nullptr, RecordInit, 0x1234);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ClassOf(dialog), u"#32770");
    EXPECT_EQ(TextOf(dialog), u"Test dialog");
    EXPECT_EQ(g_init.count, 1);
    EXPECT_FALSE(g_init.visible) << "shown before WM_INITDIALOG";
    EXPECT_EQ(g_init.param, 0x1234);
    EXPECT_TRUE(IsWindowVisible(dialog)) << "WS_VISIBLE in the template";

    // "Second" sits above "First" on screen but comes after it in the
    // template: the first tab stop is the first one created.
    HWND first = GetDlgItem(dialog, IDC_TEST_FIRST_BUTTON);
    // At WM_INITDIALOG, wParam carries the handle of the control about to receive the focus.
    EXPECT_EQ(g_init.focusControl, reinterpret_cast<WPARAM>(first));
    EXPECT_EQ(GetFocus(), first);

    struct Control {
        int id;
        std::u16string className;
        std::u16string text;
        RECT units;  // left, top, right, bottom in dialog units
    };
    const Control controls[] = {
        {IDC_TEST_FIRST_BUTTON, u"Button", u"First", {5, 115, 135, 129}},
        {IDC_TEST_SECOND_BUTTON, u"Button", u"Second", {5, 95, 135, 109}},
    };
    for (const Control& expected : controls) {
        SCOPED_TRACE(testing::Message() << "control " << expected.id);
        HWND control = GetDlgItem(dialog, expected.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(GetDlgCtrlID(control), expected.id);
        EXPECT_EQ(GetParent(control), dialog);
        EXPECT_EQ(ClassOf(control), expected.className);
        EXPECT_EQ(TextOf(control), expected.text);
        RECT pixels = expected.units;
        // Mapping the expected units through the dialog itself keeps the test independent of the
        // font. The first button's {5, 115, 135, 129} is 130 by 14 units.
        ASSERT_TRUE(MapDialogRect(dialog, &pixels));
        EXPECT_EQ(ClientRectOf(dialog, control), pixels);
    }

    // The first id-less control is the picture, sized to its 200 x 96 bitmap.
    HWND picture = GetDlgItem(dialog, 0xFFFF);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(ClassOf(picture), u"Static");
    // The low bits of a static control's style hold its kind, so the other style flags are masked
    // off first.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongW(picture, GWL_STYLE)) & SS_TYPEMASK, SS_BITMAP);
    // Only the corner is in dialog units, so right and bottom just repeat it; the picture's size
    // is added in pixels and doesn't scale with the font.
    RECT origin{10, 5, 10, 5};
    MapDialogRect(dialog, &origin);
    EXPECT_EQ(ClientRectOf(dialog, picture), (RECT{origin.left, origin.top, origin.left + 200, origin.top + 96}));

    // With left and top at zero, the mapped right and bottom are the client width and height.
    RECT size{0, 0, 152, 156};
    MapDialogRect(dialog, &size);
    RECT client{};
    GetClientRect(dialog, &client);
    EXPECT_EQ(client, size);
    // Dialog units follow the font: four across and eight down are its base units.
    RECT base{0, 0, 4, 8};
    MapDialogRect(dialog, &base);
    EXPECT_GT(base.right, 0);
    EXPECT_GT(base.bottom, base.right);
    EXPECT_TRUE(DestroyWindow(dialog));
}

TEST(Dialog, MapDialogRectNeedsADialog)
{
    RECT rect{0, 0, 4, 8};
    SetLastError(kSentinel);
    EXPECT_FALSE(MapDialogRect(reinterpret_cast<HWND>(0x4440), &rect));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // A refused call must leave the caller's rectangle as it was.
    EXPECT_EQ(rect.right, 4);
}

// Ends the dialog before its modal loop has begun. The handle goes out through lParam so the test
// can check afterwards that the window is gone.
INT_PTR EndAtInit(HWND dialog, UINT message, WPARAM, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        *reinterpret_cast<HWND*>(lParam) = dialog;
        EndDialog(dialog, 42);
        return TRUE;
    }
    return FALSE;
}

// Ends the run with the id of whichever control sent the command, found in the low word of wParam.
// Tests that only need a plain dialog use it too.
INT_PTR EndWithCommand(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_COMMAND) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return message == WM_INITDIALOG;
}

TEST(Dialog, EndDialogDuringInitEndsTheRunWithItsResult)
{
    HWND dialog = nullptr;
    EXPECT_EQ(DialogBoxIndirectParamW(nullptr, TestDialog(), nullptr, EndAtInit, reinterpret_cast<LPARAM>(&dialog)),
              42);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(IsWindow(dialog)) << "the modal run leaves its dialog behind";
}

TEST(Dialog, ModalRunDisablesItsOwnerAndAnswersTheEndCode)
{
    HWND owner = CreateDialogIndirectParamW(nullptr, TestDialog(), nullptr, EndWithCommand, 0);
    ASSERT_NE(owner, nullptr);
    HWND modal = nullptr;
    // Starts as the wrong answer, so the check below fails if the step never ran.
    bool ownerEnabledDuring = true;
    INT_PTR result = 0;
    {
        // The inner scope ends the timer before the results are checked.
        ScopedStep step([&] {
            modal = NewestDialog();
            // Until the modal dialog is up, the newest one is still the owner, so the step waits
            // for another tick.
            if (modal == owner)
                return false;
            EXPECT_EQ(GetOwner(modal), owner);
            ownerEnabledDuring = IsWindowEnabled(owner) != FALSE;
            // A button press, the way the display reports one.
            SendMessageW(GetDlgItem(modal, IDC_TEST_SECOND_BUTTON), BM_CLICK, 0, 0);
            return true;
        });
        result = DialogBoxIndirectParamW(nullptr, TestDialog(), owner, EndWithCommand, 0);
    }
    EXPECT_EQ(result, IDC_TEST_SECOND_BUTTON);
    EXPECT_FALSE(ownerEnabledDuring);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_FALSE(IsWindow(modal));
    EXPECT_TRUE(DestroyWindow(owner));
}

TEST(Dialog, EndDialogRefusesWhatIsNotADialog)
{
    HWND dialog = CreateDialogIndirectParamW(nullptr, TestDialog(), nullptr, EndWithCommand, 0);
    ASSERT_NE(dialog, nullptr);
    // A child control, a handle that names no window, and null must all be refused with the same
    // error.
    const HWND notDialogs[] = {GetDlgItem(dialog, IDC_TEST_FIRST_BUTTON), reinterpret_cast<HWND>(0x4440), nullptr};
    for (HWND window : notDialogs) {
        SetLastError(kSentinel);
        EXPECT_FALSE(EndDialog(window, 1));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    }
    EXPECT_TRUE(DestroyWindow(dialog));
}

// The texts and states are copied while the box is up, because its handles mean nothing once it
// closes. `icon` is later only compared with null.
struct BoxSeen {
    std::u16string className;
    std::u16string caption;
    std::u16string text;
    HWND icon = nullptr;
    DWORD iconStyle = 0;
    std::u16string button;
    HWND owner = nullptr;
    bool ownerEnabled = true;
};

// Shows a box over `owner`, reads it while it is up, and answers with `answer`.
BoxSeen ShowBox(HWND owner, LPCWSTR caption, UINT type, int answer, int* result)
{
    BoxSeen seen;
    ScopedStep step([&] {
        HWND box = NewestDialog();
        if (!box || box == owner)
            return false;
        seen.className = ClassOf(box);
        seen.caption = TextOf(box);
        seen.text = TextOf(GetDlgItem(box, kMessageTextId));
        seen.icon = GetDlgItem(box, kMessageIconId);
        // Meaningful only when the box has an icon; the test checks that before looking at the
        // style.
        seen.iconStyle = static_cast<DWORD>(GetWindowLongW(seen.icon, GWL_STYLE));
        seen.button = TextOf(GetDlgItem(box, IDOK));
        seen.owner = GetOwner(box);
        seen.ownerEnabled = owner && IsWindowEnabled(owner);
        // Posted rather than sent, so the step returns first and the box's own loop then handles
        // the answer. The low word is the button id, the high word the notification.
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(answer), BN_CLICKED), 0);
        return true;
    });
    *result = MessageBoxW(owner, u"Line one.\n\nLine two.", caption, type);
    return seen;
}

TEST(MessageBox, EachIconStyleGivesTheSameBoxWithOrWithoutAnIcon)
{
    HWND owner = CreateDialogIndirectParamW(nullptr, TestDialog(), nullptr, EndWithCommand, 0);
    ASSERT_NE(owner, nullptr);
    struct Case {
        UINT type;
        bool icon;
    };
    const Case cases[] = {
        {MB_OK, false},
        {MB_ICONSTOP, true},
        {MB_ICONQUESTION, true},
        {MB_ICONEXCLAMATION, true},
        {MB_ICONINFORMATION, true},
        {MB_ICONEXCLAMATION | MB_SETFOREGROUND, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << c.type);
        int result = 0;
        const BoxSeen seen = ShowBox(owner, u"Caption", c.type, IDOK, &result);
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(seen.className, u"#32770");
        EXPECT_EQ(seen.caption, u"Caption");
        EXPECT_EQ(seen.text, u"Line one.\n\nLine two.");
        EXPECT_EQ(seen.button, u"OK");
        EXPECT_EQ(seen.owner, owner);
        EXPECT_FALSE(seen.ownerEnabled) << "the owner took input under its box";
        EXPECT_EQ(seen.icon != nullptr, c.icon);
        if (c.icon) {
            EXPECT_EQ(seen.iconStyle & SS_TYPEMASK, SS_ICON);
        }
        // Each case needs the owner enabled again, or the next one couldn't show that its own box
        // disabled it.
        EXPECT_TRUE(IsWindowEnabled(owner));
    }
    EXPECT_TRUE(DestroyWindow(owner));
}

TEST(MessageBox, WithoutCaptionOrOwnerAndClosedByCancel)
{
    int result = 0;
    // The null caption must come out as "Error", and the IDCANCEL command must still be answered
    // with IDOK.
    const BoxSeen seen = ShowBox(nullptr, nullptr, MB_OK, IDCANCEL, &result);
    EXPECT_EQ(seen.caption, u"Error");
    EXPECT_EQ(seen.owner, nullptr);
    EXPECT_EQ(result, IDOK) << "a box with one OK button answers IDOK however it is closed";
}

std::vector<UINT_PTR> g_timerCalls;

// A timer without a window reports a null handle, and its id is all that tells it from another.
void CountTimer(HWND window, UINT message, UINT_PTR id, DWORD)
{
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(message, WM_TIMER);
    g_timerCalls.push_back(id);
}

TEST(Timer, CallbackTimerRepeatsWithItsIdUntilKilled)
{
    g_timerCalls.clear();
    // Without a window the requested id of 0 is not used; the returned value is the id that the
    // callback receives and KillTimer needs.
    const UINT_PTR timer = SetTimer(nullptr, 0, 5, CountTimer);
    ASSERT_NE(timer, 0u);
    PumpUntil([] { return g_timerCalls.size() >= 3; });
    // Comparing with an equally long list of the same id checks every call, however many came in
    // before the pump stopped.
    EXPECT_EQ(g_timerCalls, std::vector<UINT_PTR>(g_timerCalls.size(), timer));
    EXPECT_TRUE(KillTimer(nullptr, timer));
    SetLastError(kSentinel);
    // The second kill fails because the first already removed the timer.
    EXPECT_FALSE(KillTimer(nullptr, timer));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

std::vector<WPARAM> g_windowTimers;

INT_PTR RecordTimers(HWND, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_TIMER)
        g_windowTimers.push_back(wParam);
    return message == WM_INITDIALOG;
}

TEST(Timer, WindowTimerPostsWmTimerWithTheGivenId)
{
    HWND dialog = CreateDialogIndirectParamW(nullptr, TestDialog(), nullptr, RecordTimers, 0);
    ASSERT_NE(dialog, nullptr);
    g_windowTimers.clear();
    // With a window the caller's id is kept, and the null callback sends the ticks to the dialog
    // procedure as WM_TIMER.
    EXPECT_EQ(SetTimer(dialog, 7, 5, nullptr), 7u);
    PumpUntil([] { return g_windowTimers.size() >= 2; });
    EXPECT_EQ(g_windowTimers, std::vector<WPARAM>(g_windowTimers.size(), 7));
    EXPECT_TRUE(KillTimer(dialog, 7));
    // Left running on purpose, so that destroying the window is what has to remove it.
    EXPECT_EQ(SetTimer(dialog, 9, 5, nullptr), 9u);
    EXPECT_TRUE(DestroyWindow(dialog));
    SetLastError(kSentinel);
    EXPECT_FALSE(KillTimer(dialog, 9)) << "the window's timer outlived it";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    SetLastError(kSentinel);
    EXPECT_EQ(SetTimer(dialog, 8, 5, nullptr), 0u) << "a timer for a window that is gone";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(Messages, HandlesThatAreNotWindowsFailWithInvalidHandle)
{
    HWND gone = CreateDialogIndirectParamW(nullptr, TestDialog(), nullptr, EndWithCommand, 0);
    ASSERT_NE(gone, nullptr);
    ASSERT_TRUE(DestroyWindow(gone));
    // One handle was a window until just now and the other never was; both must fail alike.
    for (HWND window : {gone, reinterpret_cast<HWND>(0x4440)}) {
        SCOPED_TRACE(testing::Message() << window);
        SetLastError(kSentinel);
        // Zero can also be a window's own reply to a message, so the last error is what proves the
        // failure.
        EXPECT_EQ(SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"x")), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
        SetLastError(kSentinel);
        EXPECT_FALSE(PostMessageW(window, WM_USER, 0, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
        SetLastError(kSentinel);
        EXPECT_FALSE(DestroyWindow(window));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
        EXPECT_FALSE(IsWindow(window));
        // Owned boxes and dialogs are refused before anything is shown.
        SetLastError(kSentinel);
        EXPECT_EQ(MessageBoxW(window, u"Text", u"Caption", MB_OK), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
        SetLastError(kSentinel);
        EXPECT_EQ(DialogBoxIndirectParamW(nullptr, TestDialog(), window, EndWithCommand, 0), 0);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
        // Also relies on earlier tests having destroyed their dialogs, since the search covers the
        // whole process.
        EXPECT_EQ(NewestDialog(), nullptr);
    }
}

TEST(Focus, NothingFocusedIsNoWindow)
{
    const std::optional<DialogTemplate> hidden = LoadDialogTemplate(GetModuleHandleW(nullptr), IDD_TEST_PLAIN_DIALOG);
    ASSERT_TRUE(hidden.has_value());
    HWND dialog = CreateDialogIndirectParamW(nullptr, *hidden, nullptr, EndWithCommand, 0);
    ASSERT_NE(dialog, nullptr);
    // A menu bar has no widget of its own, as "nothing focused" has none.
    HWND bar = CreateMenuBarWindow(dialog, {u"Menu"}, DefWindowProcW);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_TRUE(DestroyWindow(dialog));
}

TEST(WindowText, CopiesWhatFitsAndTerminates)
{
    HWND dialog = CreateDialogIndirectParamW(nullptr, TestDialog(), nullptr, EndWithCommand, 0);
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(SetWindowTextW(dialog, u"Zürich"));
    // The length counts UTF-16 units, so "ü" is one, although it takes two bytes in UTF-8.
    EXPECT_EQ(GetWindowTextLengthW(dialog), 6);
    struct Case {
        int bufferMax;
        int copied;
        std::u16string text;
    };
    // The buffer size includes the terminator: 6 leaves room for the five characters of "Züric", 7
    // fits the whole word, and 1 holds the terminator alone.
    const Case cases[] = {
        {1, 0, u""}, {2, 1, u"Z"}, {6, 5, u"Züric"}, {7, 6, u"Zürich"}, {64, 6, u"Zürich"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "buffer of " << c.bufferMax);
        // The filler exposes a missing terminator, because reading up to the first null would then
        // pick up "#" characters.
        std::u16string buffer(64, u'#');
        EXPECT_EQ(GetWindowTextW(dialog, buffer.data(), c.bufferMax), c.copied);
        EXPECT_EQ(std::u16string(buffer.c_str()), c.text) << "not terminated after what was copied";
    }
    // A zero-length buffer is not written at all.
    std::u16string untouched(4, u'#');
    EXPECT_EQ(GetWindowTextW(dialog, untouched.data(), 0), 0);
    EXPECT_EQ(untouched, u"####");
    EXPECT_TRUE(DestroyWindow(dialog));
}

}  // namespace
