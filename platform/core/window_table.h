// The core's record of every window it created (internal to the core).
#pragma once

#include <string>
#include <vector>

#include "platform/core/windows.h"
#include "platform/display/display.h"

namespace core {

struct WindowRecord {
    HWND handle = nullptr;
    display::WidgetId widget = 0;
    HWND parent = nullptr;  // controls: their dialog
    HWND owner = nullptr;  // top-level windows: the window they stay above
    WNDPROC procedure = nullptr;
    DLGPROC dialogProcedure = nullptr;
    std::u16string className;
    std::u16string text;
    int id = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    LONG userData = 0;
    bool enabled = true;
    display::Font font;
    display::BaseUnits baseUnits;
    HICON icons[2] = {nullptr, nullptr};
    HWND pendingFocus = nullptr;  // focus asked for while the window was hidden
    bool dialogEnded = false;
    INT_PTR dialogResult = 0;
    std::vector<HWND> children;
};

// Creates a record with a fresh handle; the caller fills it in.
WindowRecord& NewWindow();
WindowRecord* FindWindowRecord(HWND window);
WindowRecord* FindByWidget(display::WidgetId widget);
void ForgetWindow(HWND window);
// This process's top-level windows, oldest first.
std::vector<HWND> TopLevelWindows();
// The top-level window of a window (itself when it is one).
WindowRecord* TopLevelOf(HWND window);
// Its handle; null when the window is null or no longer a window.
HWND TopLevelHandleOf(HWND window);
// Starts the display and routes its input into the message queue; false
// (last error set) when there is no display.
bool EnsureDisplay();

// The window procedure of controls (buttons and statics).
LRESULT ControlProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The window procedure of dialogs: the dialog's own procedure first, then
// the dialog manager's defaults.
LRESULT DialogProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace core

namespace core {

// The dialog manager's building blocks, shared with the message box.
HWND CreateDialogWindow(const std::u16string& caption, DWORD style, DWORD exStyle, const display::Font& font,
                        HWND owner, DLGPROC procedure);
HWND AddControl(HWND dialog, const std::u16string& className, const std::u16string& text, DWORD style, DWORD exStyle,
                int id, const display::Rect& rect, const display::Image& picture);
HWND AddIconControl(HWND dialog, display::StandardIcon icon, int id, const display::Rect& rect);
// Sends WM_INITDIALOG, gives the focus and shows the dialog if its style says so.
HWND FinishDialog(HWND dialog, DWORD style, LPARAM initParam);
// Posts the WM_TIMER of a display timer.
void FireTimer(std::uint64_t key);
// Kills every timer of the window, as destroying it does.
void KillWindowTimers(HWND window);
// Runs a modal loop until the dialog ends; the owner is disabled meanwhile.
INT_PTR RunModalDialog(HWND dialog, HWND owner);

}  // namespace core
