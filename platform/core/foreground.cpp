// Top-level windows across processes: enumeration, their processes and
// bringing one to the front. This process's windows are the core's own;
// every other process's are found on the X11 display.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/core/error.h"
#include "platform/core/foreign_windows.h"
#include "platform/core/utf.h"
#include "platform/core/window_table.h"
#include "platform/display/display.h"

using namespace core;

namespace {

// Other processes' windows get handles far above ours, made of their X11
// id; the two low bits stay clear like those of our own handles.
constexpr UINT_PTR kForeignBase = UINT_PTR{1} << 44;

HWND ForeignHandle(std::uint32_t window)
{
    return reinterpret_cast<HWND>(kForeignBase | (UINT_PTR{window} << 2));
}

std::optional<std::uint32_t> ForeignWindowOf(HWND handle)
{
    const UINT_PTR value = reinterpret_cast<UINT_PTR>(handle);
    if ((value & kForeignBase) == 0)
        return std::nullopt;
    return static_cast<std::uint32_t>((value & ~kForeignBase) >> 2);
}

WindowRecord* OwnWindowWithNativeId(std::uint32_t native)
{
    for (HWND window : TopLevelWindows())
        if (WindowRecord* record = FindWindowRecord(window); record && display::NativeId(record->widget) == native)
            return record;
    return nullptr;
}

}  // namespace

BOOL EnumWindows(WNDENUMPROC callback, LPARAM param)
{
    std::vector<HWND> own = TopLevelWindows();
    for (const display::ForeignWindow& window : display::ForeignWindows()) {
        if (WindowRecord* record = OwnWindowWithNativeId(window.window)) {
            std::erase(own, record->handle);
            if (!callback(record->handle, param))
                return TRUE;
        } else if (!callback(ForeignHandle(window.window), param)) {
            return TRUE;
        }
    }
    // Our windows that the display has no id for (an off-screen session).
    for (HWND window : own)
        if (!callback(window, param))
            return TRUE;
    return TRUE;
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId)
{
    DWORD pid = 0;
    if (FindWindowRecord(window)) {
        pid = static_cast<DWORD>(getpid());
    } else if (const auto native = ForeignWindowOf(window)) {
        for (const display::ForeignWindow& candidate : display::ForeignWindows())
            if (candidate.window == *native)
                pid = static_cast<DWORD>(candidate.pid);
    }
    if (pid == 0)
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    if (processId)
        *processId = pid;
    // One thread per process: the thread is named by the process.
    return pid;
}

BOOL SetForegroundWindow(HWND window)
{
    const UINT_PTR value = reinterpret_cast<UINT_PTR>(window);
    const bool withOwned = (value & 1) != 0;
    HWND target = reinterpret_cast<HWND>(value & ~UINT_PTR{1});
    if (WindowRecord* record = FindWindowRecord(target)) {
        display::Activate(record->widget);
        if (withOwned)
            for (HWND other : TopLevelWindows())
                if (WindowRecord* owned = FindWindowRecord(other); owned && owned->owner == target)
                    display::Activate(owned->widget);
        return TRUE;
    }
    if (const auto native = ForeignWindowOf(target))
        return display::ActivateForeignWindow(*native, withOwned) ? TRUE : FALSE;
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
}

DWORD GetProcessImageFileNameW(DWORD processId, LPWSTR buffer, DWORD bufferMax)
{
    const std::optional<std::filesystem::path> executable = ExecutableOfProcess(processId);
    if (!executable) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::optional<std::u16string> converted = Utf8ToUtf16(executable->string());
    if (!converted) {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    const std::u16string& path = *converted;
    if (!buffer || bufferMax == 0 || path.size() >= bufferMax) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = 0;
    return static_cast<DWORD>(path.size());
}

std::string DisplayOfInstancesElsewhere(LPCWSTR executablePath)
{
    const char* here = std::getenv("DISPLAY");
    const std::optional<std::string> path = executablePath ? Utf16ToUtf8(executablePath) : std::nullopt;
    if (!here || !*here || !path)
        return {};
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::optional<std::string> ownRuntimeDir =
        runtime && *runtime ? std::optional<std::string>(runtime) : std::nullopt;
    std::optional<std::string> elsewhere;
    for (const std::int64_t pid : OtherProcessesRunning(*path)) {
        const std::optional<ProcessStart> start = StartOfProcess(pid, *path);
        // Gone while we looked, or keeping its lock in another runtime
        // folder: not the instance whose lock this start found taken.
        if (!start || start->runtimeDir != ownRuntimeDir)
            continue;
        if (!start->display || start->display == DisplayWithoutScreen(here) ||
            (elsewhere && start->display != elsewhere))
            return {};
        elsewhere = start->display;
    }
    return elsewhere.value_or(std::string());
}
