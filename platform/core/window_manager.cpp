// The window table, message sending and the thread's message queue. Input
// from the display is turned into posted messages here, so everything the
// user does reaches a window procedure through GetMessage/DispatchMessage.
#include <algorithm>
#include <deque>
#include <unordered_map>

#include "platform/core/error.h"
#include "platform/core/message_box.h"
#include "platform/core/resources.h"
#include "platform/core/window_table.h"

namespace core {
namespace {

// Our handles are multiples of four from here on: the low bit stays free
// for the "raise owned windows too" flag of SetForegroundWindow, and they
// never collide with the handles of other processes' windows.
constexpr UINT_PTR kFirstHandle = 0x10000;

std::unordered_map<UINT_PTR, WindowRecord> g_windows;
UINT_PTR g_nextHandle = kFirstHandle;
std::deque<MSG> g_queue;
bool g_quitPosted = false;
int g_quitCode = 0;

// The newest visible, enabled top-level window that the window owns.
WindowRecord* EnabledOwnedWindow(HWND owner)
{
    WindowRecord* found = nullptr;
    for (auto& [value, record] : g_windows)
        if (record.owner == owner && !record.parent && record.enabled && (record.style & WS_VISIBLE) &&
            (!found || value > reinterpret_cast<UINT_PTR>(found->handle)))
            found = &record;
    return found;
}

class DisplayInput final : public display::EventSink {
public:
    void ButtonClicked(display::WidgetId button) override
    {
        if (WindowRecord* control = FindByWidget(button))
            PostMessageW(control->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(control->id), BN_CLICKED),
                         reinterpret_cast<LPARAM>(control->handle));
    }

    // The caption's OK is not a control: its command carries no window.
    void CaptionOkClicked(display::WidgetId window) override
    {
        if (WindowRecord* record = FindByWidget(window))
            PostMessageW(record->handle, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    }

    void CloseRequested(display::WidgetId window) override
    {
        if (WindowRecord* record = FindByWidget(window))
            PostMessageW(record->handle, WM_CLOSE, 0, 0);
    }

    void KeyPressed(display::WidgetId window, display::Key key) override
    {
        WindowRecord* record = FindByWidget(window);
        if (!record)
            return;
        if (key == display::Key::Escape) {
            PostMessageW(record->handle, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(record->handle, IDCANCEL)));
            return;
        }
        // Return presses the focused push button, else the dialog's OK.
        HWND focus = GetFocus();
        WindowRecord* focused = FindWindowRecord(focus);
        if (focused && focused->parent == record->handle && focused->className == u"Button") {
            PostMessageW(record->handle, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(focused->id), BN_CLICKED),
                         reinterpret_cast<LPARAM>(focus));
            return;
        }
        PostMessageW(record->handle, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(record->handle, IDOK)));
    }

    void ActivationChanged(display::WidgetId window, bool active) override
    {
        WindowRecord* record = FindByWidget(window);
        if (!record)
            return;
        // A window disabled by its modal box cannot be active: the box takes
        // the activation, and with it the keyboard.
        if (active && !record->enabled) {
            if (WindowRecord* box = EnabledOwnedWindow(record->handle)) {
                display::Activate(box->widget);
                return;
            }
        }
        SendMessageW(record->handle, WM_ACTIVATE, active ? WA_ACTIVE : WA_INACTIVE, 0);
    }

    void TimerElapsed(std::uint64_t timer) override { FireTimer(timer); }

    // Every top-level window hears of it, as on the device.
    void ScreenChanged() override
    {
        for (HWND window : TopLevelWindows())
            SendMessageW(window, WM_SETTINGCHANGE, SPI_SETWORKAREA, 0);
    }
};

DisplayInput g_input;
std::string g_displayError;

}  // namespace

WindowRecord& NewWindow()
{
    const UINT_PTR value = g_nextHandle;
    g_nextHandle += 4;
    WindowRecord& record = g_windows[value];
    record.handle = reinterpret_cast<HWND>(value);
    return record;
}

WindowRecord* FindWindowRecord(HWND window)
{
    const auto it = g_windows.find(reinterpret_cast<UINT_PTR>(window));
    return it == g_windows.end() ? nullptr : &it->second;
}

WindowRecord* FindByWidget(display::WidgetId widget)
{
    // 0 is the display's "none"; it is also the widget of a menu bar (a band
    // of its dialog) and of a window being destroyed, which it must not name.
    if (widget == 0)
        return nullptr;
    for (auto& [value, record] : g_windows)
        if (record.widget == widget)
            return &record;
    return nullptr;
}

void ForgetWindow(HWND window)
{
    g_windows.erase(reinterpret_cast<UINT_PTR>(window));
}

std::vector<HWND> TopLevelWindows()
{
    std::vector<HWND> windows;
    for (const auto& [value, record] : g_windows)
        if (!record.parent)
            windows.push_back(record.handle);
    std::sort(windows.begin(), windows.end());
    return windows;
}

WindowRecord* TopLevelOf(HWND window)
{
    WindowRecord* record = FindWindowRecord(window);
    while (record && record->parent)
        record = FindWindowRecord(record->parent);
    return record;
}

HWND TopLevelHandleOf(HWND window)
{
    const WindowRecord* top = window ? TopLevelOf(window) : nullptr;
    return top ? top->handle : nullptr;
}

bool EnsureDisplay()
{
    if (display::Started())
        return true;
    if (!g_displayError.empty() || !display::Start(g_displayError, EXIT_CANNOT_START_WINDOWING)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    display::SetEventSink(&g_input);
    return true;
}

}  // namespace core

using namespace core;

bool StartWindowing(std::string& reason)
{
    const bool started = EnsureDisplay();
    reason = started ? std::string() : g_displayError;
    return started;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowRecord* record = FindWindowRecord(window);
    if (!record) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return record->procedure(window, message, wParam, lParam);
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (window && !FindWindowRecord(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    g_queue.push_back({window, message, wParam, lParam});
    return TRUE;
}

void PostQuitMessage(int exitCode)
{
    g_quitPosted = true;
    g_quitCode = exitCode;
}

BOOL GetMessageW(MSG* message, HWND, UINT, UINT)
{
    for (;;) {
        // Messages for windows destroyed meanwhile are dropped, as their
        // queue went with them.
        while (!g_queue.empty()) {
            *message = g_queue.front();
            g_queue.pop_front();
            if (!message->hwnd || IsWindow(message->hwnd))
                return TRUE;
        }
        if (g_quitPosted) {
            g_quitPosted = false;
            *message = {nullptr, WM_QUIT, static_cast<WPARAM>(g_quitCode), 0};
            return FALSE;
        }
        if (!display::Started())
            return -1;
        display::ProcessEvents(true);
    }
}

LRESULT DispatchMessageW(const MSG* message)
{
    if (message->message == WM_TIMER && message->lParam) {
        reinterpret_cast<TIMERPROC>(message->lParam)(message->hwnd, WM_TIMER, message->wParam, 0);
        return 0;
    }
    if (!message->hwnd)
        return 0;
    return SendMessageW(message->hwnd, message->message, message->wParam, message->lParam);
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WindowRecord* record = FindWindowRecord(window);
    if (!record)
        return 0;
    switch (message) {
    case WM_SETICON: {
        // The window system shows one icon set: the big icon's, or the small
        // one's. It is handed over only when that set changes, as all its
        // sizes are converted each time.
        const auto shownOf = [record] { return record->icons[1] ? record->icons[1] : record->icons[0]; };
        const HICON shownBefore = shownOf();
        const std::size_t which = wParam == ICON_BIG ? 1 : 0;
        HICON previous = record->icons[which];
        record->icons[which] = reinterpret_cast<HICON>(lParam);
        if (record->widget && shownOf() != shownBefore)
            display::SetWindowIcon(record->widget, IconImages(shownOf()));
        return reinterpret_cast<LRESULT>(previous);
    }
    case WM_SETTEXT:
        return SetWindowTextW(window, reinterpret_cast<LPCWSTR>(lParam));
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    default:
        return 0;
    }
}

BOOL IsWindow(HWND window)
{
    return FindWindowRecord(window) != nullptr;
}

BOOL DestroyWindow(HWND window)
{
    WindowRecord* record = FindWindowRecord(window);
    if (!record) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    SendMessageW(window, WM_DESTROY, 0, 0);
    record = FindWindowRecord(window);
    if (!record)
        return TRUE;
    const std::vector<HWND> children = record->children;
    for (HWND child : children)
        DestroyWindow(child);
    record = FindWindowRecord(window);
    if (!record)
        return TRUE;
    if (WindowRecord* parent = FindWindowRecord(record->parent)) {
        std::erase(parent->children, window);
        // A menu bar is a band of its dialog's window, not a widget of its own.
        if (record->className == u"menu_worker")
            display::SetMenuBar(parent->widget, false, {});
    }
    KillWindowTimers(window);
    if (record->widget)
        display::Destroy(record->widget);
    record->widget = 0;
    SendMessageW(window, WM_NCDESTROY, 0, 0);
    ForgetWindow(window);
    return TRUE;
}
