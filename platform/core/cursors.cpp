// The system cursors. Only the shape matters here: the display shows the
// busy cursor over this process's windows while the hourglass is set.
#include "platform/core/error.h"
#include "platform/core/windows.h"
#include "platform/display/display.h"

namespace {

HCURSOR g_cursor = nullptr;

}  // namespace

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name)
{
    // Only the system's own cursors exist; a module has none.
    if (instance || (name != IDC_ARROW && name != IDC_WAIT)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HCURSOR>(const_cast<LPWSTR>(name));
}

HCURSOR SetCursor(HCURSOR cursor)
{
    const HCURSOR previous = g_cursor;
    g_cursor = cursor;
    if (display::Started())
        display::SetWaitCursor(cursor == LoadCursorW(nullptr, IDC_WAIT));
    return previous;
}

HCURSOR GetCursor()
{
    return g_cursor;
}
