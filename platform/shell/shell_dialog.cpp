// Full-screen dialog set-up and the per-dialog input panel state.
#include "platform/core/error.h"
#include "platform/core/windows.h"
#include "platform/shell/shell.h"

BOOL SHInitDialog(SHINITDLGINFO* info)
{
    if (!info || !(info->dwMask & SHIDIM_FLAGS) || !IsWindow(info->hDlg)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (info->dwFlags & SHIDIF_DONEBUTTON)
        SetWindowLongW(
            info->hDlg, GWL_EXSTYLE,
            static_cast<LONG>(static_cast<DWORD>(GetWindowLongW(info->hDlg, GWL_EXSTYLE)) | WS_EX_CAPTIONOKBTN));
    if (info->dwFlags & SHIDIF_SIZEDLGFULLSCREEN)
        SetWindowPos(info->hDlg, nullptr, 0, 0, kDeviceScreenWidth, kDeviceScreenHeight,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // SHIDIF_SIPDOWN: there is no input panel to lower on the desktop.
    return TRUE;
}

BOOL SHHandleWMActivate(HWND window, WPARAM wParam, LPARAM, SHACTIVATEINFO* info, DWORD)
{
    if (!info || !IsWindow(window)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const bool active = LOWORD(wParam) != WA_INACTIVE;
    if (!active) {
        // Remember where the input was, to give it back on reactivation.
        info->hwndLastFocus = GetFocus();
        info->fSipOnDeactivation = info->fSipUp;
    } else if (info->hwndLastFocus && IsWindow(info->hwndLastFocus)) {
        SetFocus(info->hwndLastFocus);
    }
    info->fActive = active ? 1 : 0;
    return TRUE;
}

BOOL SHHandleWMSettingChange(HWND window, WPARAM, LPARAM, SHACTIVATEINFO* info)
{
    if (!info || !IsWindow(window)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The input panel never comes up on the desktop: its state stays down.
    info->fSipUp = 0;
    return TRUE;
}
