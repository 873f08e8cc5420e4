// The handheld shell's dialog support: full-screen dialogs with the OK
// button in the caption, the lowered input panel, the menu bar at the
// bottom of the screen, and keeping the input panel's state per dialog.
//
// On the desktop the device's screen is a 240 x 320 window: a full-screen
// dialog fills it, with its caption strip at the top and the menu bar at
// the bottom. There is no input panel here, so "lowered" is what it stays.
#pragma once

#include "platform/core/types.h"

inline constexpr int kDeviceScreenWidth = 240;
inline constexpr int kDeviceScreenHeight = 320;

inline constexpr DWORD SHIDIM_FLAGS = 0x0001;
inline constexpr DWORD SHIDIF_DONEBUTTON = 0x0001;
inline constexpr DWORD SHIDIF_SIZEDLG = 0x0002;
inline constexpr DWORD SHIDIF_SIZEDLGFULLSCREEN = 0x0004;
inline constexpr DWORD SHIDIF_SIPDOWN = 0x0008;

struct SHINITDLGINFO {
    DWORD dwMask;
    HWND hDlg;
    DWORD dwFlags;
};

BOOL SHInitDialog(SHINITDLGINFO* info);

inline constexpr DWORD SHCMBF_EMPTYBAR = 0x0001;
inline constexpr UINT TB_DELETEBUTTON = 0x0400 + 22;
inline constexpr UINT TB_BUTTONCOUNT = 0x0400 + 24;

struct SHMENUBARINFO {
    DWORD cbSize;
    HWND hwndParent;
    DWORD dwFlags;
    UINT nToolBarId;
    HINSTANCE hInstRes;
    int nBmpId;
    int cBmpImages;
    HWND hwndMB;
    DWORD clrBk;
};

// Creates the bar that nToolBarId describes at the bottom of the parent's
// window; hwndMB receives it. TB_DELETEBUTTON and TB_BUTTONCOUNT work on
// it; DestroyWindow removes it.
BOOL SHCreateMenuBar(SHMENUBARINFO* info);

// The input panel's state kept for one dialog; the device's record is 12
// bytes (size, last focus, and a word of flags).
struct SHACTIVATEINFO {
    DWORD cbSize;
    HWND hwndLastFocus;
    UINT fSipUp : 1;
    UINT fSipOnDeactivation : 1;
    UINT fActive : 1;
    UINT fReserved : 29;
};

BOOL SHHandleWMActivate(HWND window, WPARAM wParam, LPARAM lParam, SHACTIVATEINFO* info, DWORD flags);
BOOL SHHandleWMSettingChange(HWND window, WPARAM wParam, LPARAM lParam, SHACTIVATEINFO* info);
