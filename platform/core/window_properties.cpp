// Visibility, geometry, text, focus and the family relations of the core's
// windows. Rectangles of top-level windows are in screen pixels; those of
// controls in their dialog's client pixels, as on the device.
#include <algorithm>

#include "platform/core/error.h"
#include "platform/core/window_table.h"

using namespace core;

namespace {

// Looks the window up and sets the last error when it is unknown. Functions here that use
// FindWindowRecord directly instead leave the last error alone on a miss.
WindowRecord* Require(HWND window)
{
    WindowRecord* record = FindWindowRecord(window);
    if (!record)
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return record;
}

// Copies as much as fits and always terminates it, returning the count without the terminator.
// "Settings" into a buffer of 5 stores "Sett" and returns 4. With no buffer or no room, nothing is
// written and the result is 0.
int CopyText(const std::u16string& text, LPWSTR buffer, int bufferMax)
{
    if (!buffer || bufferMax <= 0)
        return 0;
    const int count = std::min(static_cast<int>(text.size()), bufferMax - 1);
    std::copy_n(text.data(), count, buffer);
    buffer[count] = 0;
    return count;
}

}  // namespace

// Returns whether the window was visible before, not whether the call worked, so FALSE also comes
// back for a window that was hidden.
BOOL ShowWindow(HWND window, int command)
{
    WindowRecord* record = Require(window);
    if (!record)
        return FALSE;
    const BOOL wasVisible = (record->style & WS_VISIBLE) != 0;
    if (command == SW_HIDE)
        record->style &= ~WS_VISIBLE;
    else
        record->style |= WS_VISIBLE;
    display::SetVisible(record->widget, command != SW_HIDE);
    // Only top-level windows take the activation. The focus that SetFocus noted while the window
    // was hidden is applied now; if none was noted, or that control is gone, the lookup finds
    // nothing and the focus is left as it is.
    if (command != SW_HIDE && !record->parent) {
        display::Activate(record->widget);
        if (WindowRecord* focus = FindWindowRecord(record->pendingFocus))
            display::SetFocus(focus->widget);
    }
    return wasVisible;
}

BOOL IsWindowVisible(HWND window)
{
    const WindowRecord* record = FindWindowRecord(window);
    return record && (record->style & WS_VISIBLE) != 0;
}

// Returns whether the window was disabled before, so FALSE means either already enabled or
// unknown. Only this window's own flag changes; the records of its children are not touched.
BOOL EnableWindow(HWND window, BOOL enable)
{
    WindowRecord* record = Require(window);
    if (!record)
        return FALSE;
    const BOOL wasDisabled = !record->enabled;
    record->enabled = enable != FALSE;
    display::SetEnabled(record->widget, record->enabled);
    return wasDisabled;
}

BOOL IsWindowEnabled(HWND window)
{
    const WindowRecord* record = FindWindowRecord(window);
    return record && record->enabled;
}

// The second handle is ignored, so stacking order cannot be changed here. Position and size start
// from the current geometry, and each half is replaced only if its SWP_NO flag is absent.
BOOL SetWindowPos(HWND window, HWND, int x, int y, int cx, int cy, UINT flags)
{
    WindowRecord* record = Require(window);
    if (!record)
        return FALSE;
    display::Rect rect = display::Geometry(record->widget);
    if (!(flags & SWP_NOMOVE)) {
        rect.x = x;
        rect.y = y;
    }
    if (!(flags & SWP_NOSIZE)) {
        rect.width = cx;
        rect.height = cy;
    }
    display::SetGeometry(record->widget, rect);
    // Moving or resizing a top-level window also activates it unless the caller passes
    // SWP_NOACTIVATE.
    if (!(flags & SWP_NOACTIVATE) && !record->parent)
        display::Activate(record->widget);
    return TRUE;
}

// Right and bottom are one past the last pixel. A null rect returns FALSE without setting the last
// error.
BOOL GetWindowRect(HWND window, RECT* rect)
{
    const WindowRecord* record = Require(window);
    if (!record || !rect)
        return FALSE;
    display::Rect r = display::Geometry(record->widget);
    if (record->parent) {
        // Controls report screen coordinates, like every window rectangle.
        const WindowRecord* dialog = FindWindowRecord(record->parent);
        const display::Rect outer = display::Geometry(dialog->widget);
        // A control's geometry counts from below its dialog's caption. At (10, 20) in a dialog at
        // (0, 30) with a caption of 24, it is reported at (10, 74).
        r.x += outer.x;
        r.y += outer.y + display::CaptionHeight(dialog->widget);
    }
    *rect = {r.x, r.y, r.x + r.width, r.y + r.height};
    return TRUE;
}

// The origin is always 0, 0, so right and bottom are the width and height. A top-level window's
// geometry includes its caption and menu bar, which are taken off: 300 high with 24 and 26 leaves
// 250. A window smaller than its bars reports 0, not a negative height.
BOOL GetClientRect(HWND window, RECT* rect)
{
    const WindowRecord* record = Require(window);
    if (!record || !rect)
        return FALSE;
    const display::Rect r = display::Geometry(record->widget);
    int height = r.height;
    if (!record->parent)
        height -= display::CaptionHeight(record->widget) + display::MenuBarHeight(record->widget);
    *rect = {0, 0, r.width, std::max(0, height)};
    return TRUE;
}

// Stores the text in the record, where GetWindowTextW reads it, and passes it to the display. Null
// counts as empty. The window procedure is not told; DefWindowProcW calls this for WM_SETTEXT, so
// sending that message from here would loop.
BOOL SetWindowTextW(HWND window, LPCWSTR text)
{
    WindowRecord* record = Require(window);
    if (!record)
        return FALSE;
    record->text = text ? std::u16string(text) : std::u16string();
    display::SetText(record->widget, record->text);
    return TRUE;
}

// Answers from the record without asking the display. 0 can mean empty text, an unusable buffer or
// an unknown window.
int GetWindowTextW(HWND window, LPWSTR buffer, int bufferMax)
{
    const WindowRecord* record = Require(window);
    return record ? CopyText(record->text, buffer, bufferMax) : 0;
}

// The terminator is not counted, so a buffer for GetWindowTextW needs one unit more.
int GetWindowTextLengthW(HWND window)
{
    const WindowRecord* record = Require(window);
    return record ? static_cast<int>(record->text.size()) : 0;
}

int GetClassNameW(HWND window, LPWSTR buffer, int bufferMax)
{
    const WindowRecord* record = Require(window);
    return record ? CopyText(record->className, buffer, bufferMax) : 0;
}

// 0 is also a legitimate value, and success does not clear the last error, so a caller that must
// tell them apart has to clear it beforehand.
LONG GetWindowLongW(HWND window, int index)
{
    const WindowRecord* record = Require(window);
    if (!record)
        return 0;
    switch (index) {
    case GWL_STYLE:
        return static_cast<LONG>(record->style);
    case GWL_EXSTYLE:
        return static_cast<LONG>(record->exStyle);
    case GWL_ID:
        return record->id;
    case GWL_USERDATA:
        return record->userData;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
}

// Returns the value being replaced. Only the extended style and the user data can be set;
// GWL_STYLE and GWL_ID, though readable above, fail as invalid parameters.
LONG SetWindowLongW(HWND window, int index, LONG value)
{
    WindowRecord* record = Require(window);
    if (!record)
        return 0;
    LONG previous = 0;
    switch (index) {
    case GWL_EXSTYLE:
        previous = static_cast<LONG>(record->exStyle);
        record->exStyle = static_cast<DWORD>(value);
        // The caption's OK button follows the style bit at once. Controls have no caption, so for
        // them only the record changes.
        if (!record->parent)
            display::SetCaptionOkButton(record->widget, (record->exStyle & WS_EX_CAPTIONOKBTN) != 0);
        return previous;
    case GWL_USERDATA:
        previous = record->userData;
        record->userData = value;
        return previous;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
}

// Gives the menu bar a window record so it has a handle and a procedure, but no widget of its own:
// the display draws it as part of the dialog. DestroyWindow recognises it by this class name and
// removes the band.
HWND CreateMenuBarWindow(HWND dialog, const std::vector<std::u16string>& buttons, WNDPROC procedure)
{
    WindowRecord* parent = Require(dialog);
    if (!parent)
        return nullptr;
    WindowRecord& bar = NewWindow();
    bar.className = u"menu_worker";
    bar.style = WS_CHILD | WS_VISIBLE;
    bar.parent = dialog;
    bar.procedure = procedure;
    // Listing the bar as a child makes it go when the dialog is destroyed. NewWindow has just
    // inserted into the table, but an unordered_map keeps pointers to its elements valid, so
    // parent is still usable below.
    FindWindowRecord(dialog)->children.push_back(bar.handle);
    display::SetMenuBar(parent->widget, true, buttons);
    return bar.handle;
}

// Replaces the whole button set on the dialog that holds the bar. A handle without a parent has no
// such dialog, and nothing happens.
void SetMenuBarButtons(HWND bar, const std::vector<std::u16string>& buttons)
{
    const WindowRecord* record = Require(bar);
    if (const WindowRecord* dialog = record ? FindWindowRecord(record->parent) : nullptr)
        display::SetMenuBar(dialog->widget, true, buttons);
}

// A control answers with its dialog, a top-level window with its owner, or null if it has none.
HWND GetParent(HWND window)
{
    const WindowRecord* record = Require(window);
    return record ? (record->parent ? record->parent : record->owner) : nullptr;
}

HWND GetOwner(HWND window)
{
    const WindowRecord* record = Require(window);
    return record ? record->owner : nullptr;
}

HWND SetFocus(HWND window)
{
    // Read before pendingFocus changes, because GetFocus may fall back on that very field and
    // would then return the new window.
    HWND previous = GetFocus();
    WindowRecord* record = Require(window);
    if (!record)
        return nullptr;
    // Focus asked for before the window shows is applied when it does.
    if (WindowRecord* top = TopLevelOf(window))
        top->pendingFocus = window;
    display::SetFocus(record->widget);
    return previous;
}

// Prefers the widget the display says has the focus. If that is none of our windows, the answer is
// the focus remembered for the active window, which may be null.
HWND GetFocus()
{
    if (display::Started())
        if (WindowRecord* record = FindByWidget(display::FocusedWidget()))
            return record->handle;
    if (WindowRecord* active = FindWindowRecord(GetActiveWindow()))
        return active->pendingFocus;
    return nullptr;
}

HWND GetActiveWindow()
{
    // The window system's answer first; without a window manager nothing
    // may be active, and then the newest visible window takes the input.
    HWND newest = nullptr;
    // The list is sorted by handle and handles only grow, so the last visible window seen is the
    // newest.
    for (HWND window : TopLevelWindows()) {
        const WindowRecord* record = FindWindowRecord(window);
        if (display::IsActive(record->widget))
            return window;
        if (record->style & WS_VISIBLE)
            newest = window;
    }
    return newest;
}

// Searches direct children in the order they were added and returns the first with this id. A miss
// gives null without setting the last error, which suits KeyPressed, where a dialog may lack an OK
// or Cancel button.
HWND GetDlgItem(HWND dialog, int id)
{
    const WindowRecord* record = FindWindowRecord(dialog);
    if (!record)
        return nullptr;
    for (HWND child : record->children)
        if (const WindowRecord* control = FindWindowRecord(child); control && control->id == id)
            return child;
    return nullptr;
}

int GetDlgCtrlID(HWND control)
{
    const WindowRecord* record = Require(control);
    return record ? record->id : 0;
}

// Does not start the display: until something else has, every metric is 0. An index other than the
// two screen sizes also gives 0, with no error set.
int GetSystemMetrics(int index)
{
    if (!display::Started())
        return 0;
    const display::Size screen = display::ScreenSize();
    switch (index) {
    case SM_CXSCREEN:
        return screen.width;
    case SM_CYSCREEN:
        return screen.height;
    default:
        return 0;
    }
}
