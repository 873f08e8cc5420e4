// The menu bar at the bottom of a dialog's screen, built from a menu-bar
// description resource. Its buttons are texts; a bar whose buttons were all
// deleted stays as an empty strip, as on the device.
#include <map>
#include <vector>

#include "platform/core/error.h"
#include "platform/core/resources.h"
#include "platform/core/windows.h"
#include "platform/shell/shell.h"

namespace {

// Keeps the button texts of each bar under its window handle and answers the count and delete
// messages from that list. SHCreateMenuBar checks the request, turns the description's string ids
// into texts, creates the window and then files the list here. MenuBarProcedure shortens the list
// later and drops it at WM_NCDESTROY.
std::map<HWND, std::vector<std::u16string>> g_buttons;

LRESULT MenuBarProcedure(HWND bar, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto& buttons = g_buttons[bar];
    switch (message) {
    case TB_BUTTONCOUNT:
        return static_cast<LRESULT>(buttons.size());
    case TB_DELETEBUTTON:
        if (wParam >= buttons.size())
            return FALSE;
        // The index was checked above: with one button, 0 is removed and 1 refused.
        buttons.erase(buttons.begin() + static_cast<std::ptrdiff_t>(wParam));
        SetMenuBarButtons(bar, buttons);
        return TRUE;
    case WM_NCDESTROY:
        g_buttons.erase(bar);
        return 0;
    default:
        return DefWindowProcW(bar, message, wParam, lParam);
    }
}

}  // namespace

BOOL SHCreateMenuBar(SHMENUBARINFO* info)
{
    if (!info || info->cbSize < sizeof(SHMENUBARINFO) || !IsWindow(info->hwndParent)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::u16string> buttons;
    if (!(info->dwFlags & SHCMBF_EMPTYBAR)) {
        const std::optional<MenuBarTemplate> description = LoadMenuBarTemplate(info->hInstRes, info->nToolBarId);
        if (!description) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return FALSE;
        }
        for (const MenuBarButton& button : description->buttons) {
            LPCWSTR text = nullptr;
            // With a buffer size of 0, LoadStringW stores a pointer to the resource's own text,
            // which need not end in a null; hence the returned length.
            const int length =
                button.stringId ? LoadStringW(info->hInstRes, button.stringId, reinterpret_cast<LPWSTR>(&text), 0) : 0;
            buttons.emplace_back(text ? std::u16string(text, static_cast<std::size_t>(length)) : std::u16string());
        }
    }
    HWND bar = CreateMenuBarWindow(info->hwndParent, buttons, MenuBarProcedure);
    if (!bar)
        return FALSE;
    // Filed only now, because the handle that serves as key does not exist earlier.
    g_buttons[bar] = std::move(buttons);
    info->hwndMB = bar;
    return TRUE;
}
