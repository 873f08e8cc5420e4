// Windows and window messages: the handle table, message sending and the
// thread's message queue, geometry, focus, text, the dialog manager and
// other processes' top-level windows.
// Threading: one UI thread; call all of this from the thread that started
// the display (the first window or timer), never from another.
//
// Every window the core creates has a handle and a window procedure; input
// from the display arrives as posted messages (a click on a button becomes
// WM_COMMAND to its dialog), so the modal loops above see the same sequence
// of messages the device's window manager would deliver.
#pragma once

#include <string>
#include <vector>

#include "platform/core/types.h"

struct DialogTemplate;

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_SETTINGCHANGE = 0x001A;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr UINT WM_USER = 0x0400;

inline constexpr WORD BN_CLICKED = 0;
inline constexpr WPARAM SPI_SETWORKAREA = 0x002F;
inline constexpr WPARAM WA_INACTIVE = 0;
inline constexpr WPARAM WA_ACTIVE = 1;
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;

inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD DS_SETFONT = 0x00000040;
inline constexpr DWORD WS_EX_CAPTIONOKBTN = 0x80000000;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
inline constexpr DWORD SS_LEFT = 0x00000000;
inline constexpr DWORD SS_ICON = 0x00000003;
inline constexpr DWORD SS_BITMAP = 0x0000000E;
inline constexpr DWORD SS_TYPEMASK = 0x0000001F;
inline constexpr DWORD BS_PUSHBUTTON = 0x00000000;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x00000001;

inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOW = 5;

inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;

inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWL_ID = -12;
inline constexpr int GWL_USERDATA = -21;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

// Messages.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Blocks until a message is queued. FALSE for WM_QUIT; -1 when there is no
// display to wait on (the queue would never fill).
BOOL GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax);
LRESULT DispatchMessageW(const MSG* message);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Windows of this process.
BOOL IsWindow(HWND window);
BOOL DestroyWindow(HWND window);
BOOL ShowWindow(HWND window, int command);
BOOL IsWindowVisible(HWND window);
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowEnabled(HWND window);
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
BOOL GetWindowRect(HWND window, RECT* rect);
BOOL GetClientRect(HWND window, RECT* rect);
BOOL SetWindowTextW(HWND window, LPCWSTR text);
int GetWindowTextW(HWND window, LPWSTR buffer, int bufferMax);
int GetWindowTextLengthW(HWND window);
int GetClassNameW(HWND window, LPWSTR buffer, int bufferMax);
LONG GetWindowLongW(HWND window, int index);
// GWL_EXSTYLE (WS_EX_CAPTIONOKBTN shows or hides the caption's OK) and
// GWL_USERDATA can be changed; the previous value is returned.
LONG SetWindowLongW(HWND window, int index, LONG value);
HWND GetParent(HWND window);
HWND GetOwner(HWND window);
HWND SetFocus(HWND window);
HWND GetFocus();
HWND GetActiveWindow();
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
int GetSystemMetrics(int index);

// The system's cursors, shown over every window of this process: the arrow
// and the hourglass of a busy program. No cursor set means the arrow.
inline const LPCWSTR IDC_ARROW = MAKEINTRESOURCEW(32512);
inline const LPCWSTR IDC_WAIT = MAKEINTRESOURCEW(32514);
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
// Returns the cursor set before.
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();

// Timers: WM_TIMER to the window, or the callback when there is one.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC callback);
BOOL KillTimer(HWND window, UINT_PTR id);

// Dialogs. The template's units are dialog units of its own font.
HWND CreateDialogIndirectParamW(HINSTANCE instance, const DialogTemplate& dialog, HWND owner, DLGPROC procedure,
                                LPARAM initParam);
INT_PTR DialogBoxIndirectParamW(HINSTANCE instance, const DialogTemplate& dialog, HWND owner, DLGPROC procedure,
                                LPARAM initParam);
BOOL EndDialog(HWND dialog, INT_PTR result);
BOOL MapDialogRect(HWND dialog, RECT* rect);

// Top-level windows of every process on the display, this one's included.
BOOL EnumWindows(WNDENUMPROC callback, LPARAM param);
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);
// Raises the window and gives it the input; the handle's low bit also
// raises the windows it owns (message boxes above a dialog).
BOOL SetForegroundWindow(HWND window);
// The full path of the executable a process runs, as UTF-16.
DWORD GetProcessImageFileNameW(DWORD processId, LPWSTR buffer, DWORD bufferMax);
// The one X display on which every other running process of the executable
// was started, when that is not this process's display; empty when one runs
// here, none runs, or where they run cannot be told. (A desktop of its own:
// the device had one screen.)
std::string DisplayOfInstancesElsewhere(LPCWSTR executablePath);

// The shell's menu bar: a window of class "menu_worker" shown as the band
// at the bottom of its dialog, with one button per text.
HWND CreateMenuBarWindow(HWND dialog, const std::vector<std::u16string>& buttons, WNDPROC procedure);
void SetMenuBarButtons(HWND bar, const std::vector<std::u16string>& buttons);

// Connects to the display before the first window is made. False with a
// one-line reason when there is none; every window function then fails.
// A display lost while connecting ends the process with
// EXIT_CANNOT_START_WINDOWING, as its caller would after a FALSE.
bool StartWindowing(std::string& reason);
inline constexpr int EXIT_CANNOT_START_WINDOWING = 1;
