// The dialog manager: builds a dialog and its controls from a template,
// delivers WM_INITDIALOG before the dialog shows, supplies the defaults a
// dialog procedure leaves to it, and runs modal dialogs.
//
// A modal dialog disables its owner while it runs and ends when EndDialog
// marks it; a WM_QUIT met meanwhile ends it too and is posted again so that
// the loop outside sees it. Once ended it is hidden, its owner enabled and
// activated, and the dialog destroyed.
#include <cmath>

#include "platform/core/error.h"
#include "platform/core/message_box.h"
#include "platform/core/resources.h"
#include "platform/core/window_table.h"

using namespace core;

namespace {

// Rounds to the nearest whole number, halves away from zero: 7 * 6 / 4 = 10.5 gives 11.
// Multiplying as double keeps a large product from overflowing int.
int Scale(int value, int numerator, int denominator)
{
    return static_cast<int>(std::lround(static_cast<double>(value) * numerator / denominator));
}

display::Rect ToPixels(const display::BaseUnits& units, int x, int y, int cx, int cy)
{
    return {Scale(x, units.cx, 4), Scale(y, units.cy, 8), Scale(cx, units.cx, 4), Scale(cy, units.cy, 8)};
}

display::Font FontOf(const DialogTemplate& dialog)
{
    // A template that sets no font, or sets one without a face name, gets the fallback.
    if ((dialog.style & DS_SETFONT) && !dialog.faceName.empty())
        return {dialog.faceName, dialog.pointSize};
    return {u"System", 8};
}

bool CreateItem(HINSTANCE instance, HWND dialog, const WindowRecord& owner, const DialogItemTemplate& item)
{
    display::Rect rect = ToPixels(owner.baseUnits, item.x, item.y, item.cx, item.cy);
    if (item.className == u"Static" && (item.style & SS_TYPEMASK) == SS_BITMAP) {
        // The item's text names the bitmap; without text, the resource id does.
        LPCWSTR name = item.text.empty() ? MAKEINTRESOURCEW(item.textResourceId) : item.text.c_str();
        // A missing bitmap does not fail the item: the picture is created empty, at the template's
        // size.
        const display::Image* image = BitmapImage(LoadBitmapW(instance, name));
        // A picture static sizes itself to its bitmap.
        if (image) {
            rect.width = image->width;
            rect.height = image->height;
        }
        return AddControl(dialog, item.className, u"", item.style, item.exStyle, item.id, rect,
                          image ? *image : display::Image{}) != nullptr;
    }
    return AddControl(dialog, item.className, item.text, item.style, item.exStyle, item.id, rect, {}) != nullptr;
}

// Children stand in the order they were added, which for a template is the order of its items, so
// the first match is the first tab stop. Hidden and disabled controls are passed over.
HWND FirstTabStop(const WindowRecord& dialog)
{
    for (HWND child : dialog.children) {
        const WindowRecord* control = FindWindowRecord(child);
        if (control && (control->style & WS_TABSTOP) && (control->style & WS_VISIBLE) && control->enabled)
            return child;
    }
    return nullptr;
}

}  // namespace

namespace core {

// Makes the empty dialog window, still hidden. Controls are added afterwards, and FinishDialog
// then initialises and shows it.
HWND CreateDialogWindow(const std::u16string& caption, DWORD style, DWORD exStyle, const display::Font& font,
                        HWND owner, DLGPROC procedure)
{
    if (!EnsureDisplay())
        return nullptr;
    // The owner may be a control; the dialog belongs to the top-level window around it.
    WindowRecord* top = owner ? TopLevelOf(owner) : nullptr;
    if (owner && !top) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    WindowRecord& record = NewWindow();
    record.className = u"#32770";
    record.text = caption;
    // Kept hidden whatever the caller asks, so that WM_INITDIALOG runs before the user sees
    // anything. FinishDialog gets the requested style separately.
    record.style = style & ~WS_VISIBLE;
    record.exStyle = exStyle;
    record.owner = top ? top->handle : nullptr;
    record.procedure = DialogProcedure;
    record.dialogProcedure = procedure;
    record.font = font;
    // Every later conversion from dialog units, MapDialogRect's included, uses these, so they must
    // match the font the dialog is drawn with.
    record.baseUnits = display::FontBaseUnits(font);
    // WS_CAPTION is made of two bits. Comparing with the whole mask keeps a style with just one of
    // them, such as a plain border, from getting a caption.
    record.widget = display::CreateTopLevel(top ? top->widget : 0, caption, font, (style & WS_CAPTION) == WS_CAPTION);
    // The caption's OK button of the device's dialogs.
    if (exStyle & WS_EX_CAPTIONOKBTN)
        display::SetCaptionOkButton(record.widget, true);
    return record.handle;
}

HWND AddControl(HWND dialog, const std::u16string& className, const std::u16string& text, DWORD style, DWORD exStyle,
                int id, const display::Rect& rect, const display::Image& picture)
{
    WindowRecord* parent = FindWindowRecord(dialog);
    if (!parent)
        return nullptr;
    display::WidgetId widget = 0;
    if (className == u"Button")
        widget = display::CreateButton(parent->widget, text, rect);
    else if (className == u"Static" && (style & SS_TYPEMASK) == SS_BITMAP)
        widget = display::CreatePicture(parent->widget, picture, rect);
    else if (className == u"Static")
        widget = display::CreateLabel(parent->widget, text, rect);
    // Classes other than Button and Static leave widget at 0. Failing before NewWindow leaves no
    // record without a widget.
    if (!widget) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    WindowRecord& control = NewWindow();
    control.className = className;
    control.text = text;
    control.style = style;
    control.exStyle = exStyle;
    control.id = id;
    control.parent = dialog;
    control.procedure = ControlProcedure;
    control.widget = widget;
    // Visibility and the enabled state come from the style and are passed to the widget, so record
    // and display start out agreeing.
    control.enabled = (style & WS_DISABLED) == 0;
    display::SetVisible(widget, (style & WS_VISIBLE) != 0);
    display::SetEnabled(widget, control.enabled);
    // The position in this list decides which control FirstTabStop finds.
    FindWindowRecord(dialog)->children.push_back(control.handle);
    return control.handle;
}

HWND AddIconControl(HWND dialog, display::StandardIcon icon, int id, const display::Rect& rect)
{
    WindowRecord* parent = FindWindowRecord(dialog);
    if (!parent)
        return nullptr;
    WindowRecord& control = NewWindow();
    control.className = u"Static";
    // Without WS_TABSTOP the icon is never chosen for the first focus.
    control.style = WS_CHILD | WS_VISIBLE | SS_ICON;
    control.id = id;
    control.parent = dialog;
    control.procedure = ControlProcedure;
    control.widget = display::CreateIcon(parent->widget, icon, rect);
    FindWindowRecord(dialog)->children.push_back(control.handle);
    return control.handle;
}

// Sends WM_INITDIALOG, then sets the focus and shows the dialog. Call it after the controls exist,
// since the first tab stop is looked up here. Null means the dialog was destroyed during its
// initialisation.
HWND FinishDialog(HWND dialog, DWORD style, LPARAM initParam)
{
    WindowRecord* record = FindWindowRecord(dialog);
    HWND firstTabStop = FirstTabStop(*record);
    // A nonzero answer asks for the default focus; 0 means the procedure has dealt with the focus
    // itself.
    const LRESULT setFocus = SendMessageW(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstTabStop), initParam);
    // The procedure may have destroyed the dialog while handling the message, so the handle is
    // tested before further use.
    if (!IsWindow(dialog))
        return nullptr;
    if (setFocus && firstTabStop)
        SetFocus(firstTabStop);
    // Tests the caller's style, because WS_VISIBLE was removed from the one in the record.
    if (style & WS_VISIBLE)
        ShowWindow(dialog, SW_SHOW);
    return dialog;
}

LRESULT ControlProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const WindowRecord* control = FindWindowRecord(window);
    // A click on a disabled button reaches no handler; it falls through to the default procedure.
    if (message == BM_CLICK && control && control->className == u"Button" && control->enabled) {
        // Packed as CWnd::OnCommand unpacks it: id in the low word, notification code in the high
        // word. The button's handle in lParam marks the command as sent by a control.
        SendMessageW(control->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(control->id), BN_CLICKED),
                     reinterpret_cast<LPARAM>(window));
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Asks the dialog's own procedure first and supplies defaults only for what it leaves unhandled.
LRESULT DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    const WindowRecord* record = FindWindowRecord(window);
    const INT_PTR handled = record->dialogProcedure ? record->dialogProcedure(window, message, wParam, lParam) : FALSE;
    // The answer to WM_INITDIALOG goes back even when it is 0, since FinishDialog needs it. The
    // window test stops default handling for a dialog that its procedure has just destroyed.
    if (message == WM_INITDIALOG || handled || !IsWindow(window))
        return handled;
    if (message == WM_CLOSE) {
        // Closing a dialog is cancelling it.
        SendMessageW(window, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(IDCANCEL), BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(window, IDCANCEL)));
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace core

// Returns a finished dialog or null; a control that cannot be created takes the whole dialog down
// with it.
HWND CreateDialogIndirectParamW(HINSTANCE instance, const DialogTemplate& dialog, HWND owner, DLGPROC procedure,
                                LPARAM initParam)
{
    const display::Font font = FontOf(dialog);
    HWND window = CreateDialogWindow(dialog.caption, dialog.style, dialog.exStyle, font, owner, procedure);
    if (!window)
        return nullptr;
    WindowRecord* record = FindWindowRecord(window);
    // The template's size is that of the client area, so the caption is added on top. With base
    // units of 6 by 13, 160 by 100 gives 240 by 163 pixels; a caption of 24 makes the window 187
    // high.
    const display::Rect client = ToPixels(record->baseUnits, dialog.x, dialog.y, dialog.cx, dialog.cy);
    display::SetGeometry(record->widget,
                         {client.x, client.y, client.width, client.height + display::CaptionHeight(record->widget)});
    for (const DialogItemTemplate& item : dialog.items) {
        if (!CreateItem(instance, window, *FindWindowRecord(window), item)) {
            DestroyWindow(window);
            return nullptr;
        }
    }
    return FinishDialog(window, dialog.style, initParam);
}

namespace core {

// Returns the value given to EndDialog, or -1 when the dialog was destroyed or the loop stopped
// before it was ended.
INT_PTR RunModalDialog(HWND dialog, HWND owner)
{
    // Only an owner that was enabled is disabled and later enabled again. One that was already
    // disabled, perhaps by another dialog, stays so.
    const bool ownerWasEnabled = owner && IsWindowEnabled(owner);
    if (ownerWasEnabled)
        EnableWindow(owner, FALSE);
    // The dialog takes the input, so it shows the arrow, even while its
    // owner is busy; the owner's cursor comes back with it.
    const HCURSOR ownerCursor = SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    MSG message;
    BOOL got = TRUE;
    // Tested before waiting, so a dialog ended during WM_INITDIALOG returns without needing a
    // message.
    while (IsWindow(dialog) && !FindWindowRecord(dialog)->dialogEnded) {
        got = GetMessageW(&message, nullptr, 0, 0);
        // GetMessageW answers 0 for WM_QUIT and -1 for an error. Both stop the loop, but only the
        // quit is posted again below, with its exit code.
        if (got <= 0)
            break;
        DispatchMessageW(&message);
    }
    if (got == FALSE)
        PostQuitMessage(static_cast<int>(message.wParam));
    // Looked up after the loop, because a handler may have destroyed the dialog; the record is
    // then null.
    const WindowRecord* record = FindWindowRecord(dialog);
    const INT_PTR result = record && record->dialogEnded ? record->dialogResult : -1;
    // Hidden before its owner comes back, so the owner, not some other
    // window, takes the activation.
    if (record)
        ShowWindow(dialog, SW_HIDE);
    SetCursor(ownerCursor);
    if (ownerWasEnabled)
        EnableWindow(owner, TRUE);
    if (IsWindow(dialog))
        DestroyWindow(dialog);
    // The owner too may have gone while the dialog ran, so its top-level window is looked up
    // afresh.
    if (WindowRecord* top = owner ? TopLevelOf(owner) : nullptr)
        display::Activate(top->widget);
    return result;
}

}  // namespace core

INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, const DialogTemplate& dialog, HWND owner, DLGPROC procedure,
                                LPARAM initParam)
{
    // As on the device: 0 for an owner that is not a window, -1 for any
    // other failure.
    if (owner && !IsWindow(owner)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    HWND window = CreateDialogIndirectParamW(instance, dialog, owner, procedure, initParam);
    // The top-level window around the owner is what gets disabled, so a control passed as owner
    // blocks its whole window.
    return window ? RunModalDialog(window, TopLevelHandleOf(owner)) : -1;
}

// Only marks the dialog and stores the result; hiding and destroying are left to RunModalDialog.
// The calling handler can therefore go on using the window until it returns.
BOOL EndDialog(HWND dialog, INT_PTR result)
{
    WindowRecord* record = FindWindowRecord(dialog);
    // Controls have windows too, but run ControlProcedure, so their handles are refused here.
    if (!record || record->procedure != DialogProcedure) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    record->dialogEnded = true;
    // A second call before the loop looks again replaces the first result.
    record->dialogResult = result;
    // Wakes a loop that waits for input.
    PostMessageW(dialog, WM_NULL, 0, 0);
    return TRUE;
}

// Converts a rectangle from dialog units to pixels in place, with the dialog's own base units.
BOOL MapDialogRect(HWND dialog, RECT* rect)
{
    const WindowRecord* record = FindWindowRecord(dialog);
    if (!record || !rect) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    // Position and size are scaled separately and joined into edges again. With base units of 6 by
    // 13, {7, 7, 57, 21} has size 50 by 14 and becomes {11, 11, 86, 34}.
    const display::Rect r =
        ToPixels(record->baseUnits, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    *rect = {r.x, r.y, r.x + r.width, r.y + r.height};
    return TRUE;
}
