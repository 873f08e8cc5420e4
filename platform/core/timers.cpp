// Timers: WM_TIMER posted to a window, or a callback run from the message
// loop for a timer without one. They fire only while a loop pumps messages.
#include <map>

#include "platform/core/error.h"
#include "platform/core/window_table.h"

using namespace core;

namespace {

struct Timer {
    HWND window;
    UINT_PTR id;
    TIMERPROC callback;
};

// Keyed by the display's timer number; window timers are also found by
// (window, id) so that setting one again restarts it.
std::map<std::uint64_t, Timer> g_timers;
std::uint64_t g_nextTimer = 1;

std::uint64_t Find(HWND window, UINT_PTR id)
{
    for (const auto& [key, timer] : g_timers)
        if (timer.window == window && timer.id == id)
            return key;
    return 0;
}

}  // namespace

namespace core {

void FireTimer(std::uint64_t key)
{
    const auto it = g_timers.find(key);
    if (it == g_timers.end())
        return;
    const Timer timer = it->second;
    PostMessageW(timer.window, WM_TIMER, timer.id, reinterpret_cast<LPARAM>(timer.callback));
}

void KillWindowTimers(HWND window)
{
    std::erase_if(g_timers, [window](const auto& entry) {
        if (entry.second.window != window)
            return false;
        display::StopTimer(entry.first);
        return true;
    });
}

}  // namespace core

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT milliseconds, TIMERPROC callback)
{
    if (!EnsureDisplay() || (window && !IsWindow(window))) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::uint64_t key = window ? Find(window, id) : 0;
    if (!key) {
        key = g_nextTimer++;
        // A timer without a window is named by its own number.
        g_timers[key] = {window, window ? id : static_cast<UINT_PTR>(key), callback};
    }
    g_timers[key].callback = callback;
    display::StartTimer(key, static_cast<int>(milliseconds));
    return g_timers[key].id;
}

BOOL KillTimer(HWND window, UINT_PTR id)
{
    for (auto it = g_timers.begin(); it != g_timers.end(); ++it) {
        if (it->second.window == window && it->second.id == id) {
            display::StopTimer(it->first);
            g_timers.erase(it);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
