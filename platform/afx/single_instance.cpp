// The single-instance rule: one instance per executable path. A second
// start finds the first one's window, brings it to the front and ends.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/afx/module_state.h"
#include "platform/afx/win_main.h"
#include "platform/core/error.h"
#include "platform/core/mutex.h"
#include "platform/core/thread.h"
#include "platform/core/windows.h"

namespace {

constexpr int kRounds = 3;
constexpr DWORD kRoundMilliseconds = 1000;

struct Search {
    std::u16string executable;
    HWND found = nullptr;
};

BOOL FindWindowOfExecutable(HWND window, LPARAM param)
{
    auto* search = reinterpret_cast<Search*>(param);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == 0 || process == static_cast<DWORD>(getpid()))
        return TRUE;
    // Paths here have no length limit: grow the buffer until the whole fits.
    std::vector<WCHAR> path(MAX_PATH + 1);
    DWORD length;
    while ((length = GetProcessImageFileNameW(process, path.data(), static_cast<DWORD>(path.size()))) == 0 &&
           GetLastError() == ERROR_INSUFFICIENT_BUFFER)
        path.resize(path.size() * 2);
    if (length && search->executable == std::u16string(path.data(), length)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

BOOL AfxHandOverToRunningInstance()
{
    CString path;
    AfxGetModuleFileName(nullptr, path);
    std::u16string name(static_cast<LPCWSTR>(path));
    std::replace(name.begin(), name.end(), u'\\', u'/');
    // Never closed: the mutex marks this instance for its whole life.
    CreateMutexW(nullptr, FALSE, name.c_str());
    if (GetLastError() != ERROR_ALREADY_EXISTS)
        return FALSE;

    // The same user's instance on another display cannot be brought here,
    // and waiting for its window would only keep the user waiting: this
    // start runs beside it at once, and says so.
    if (const std::string elsewhere = DisplayOfInstancesElsewhere(path); !elsewhere.empty()) {
        std::fprintf(stderr, "Sendwick: already running on display %s; opening here as well\n", elsewhere.c_str());
        return FALSE;
    }

    Search search{std::u16string(static_cast<LPCWSTR>(path))};
    for (int round = 0; round < kRounds; ++round) {
        EnumWindows(FindWindowOfExecutable, reinterpret_cast<LPARAM>(&search));
        if (search.found) {
            // The low bit raises the window's message boxes with it.
            SetForegroundWindow(reinterpret_cast<HWND>(reinterpret_cast<UINT_PTR>(search.found) | 1));
            return TRUE;
        }
        // The other instance may be starting or ending: wait for it quietly.
        HANDLE thread = GetCurrentThread();
        const int priority = GetThreadPriority(thread);
        SetThreadPriority(thread, THREAD_PRIORITY_IDLE);
        Sleep(kRoundMilliseconds);
        SetThreadPriority(thread, priority);
    }
    return FALSE;
}
