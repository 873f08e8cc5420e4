// CWnd: the handle map, message routing and the exception report around
// every message.
#include "platform/afx/wnd.h"

#include <memory>
#include <unordered_map>

#include "platform/afx/exceptions.h"
#include "platform/afx/win_app.h"

namespace {

// Window handle to the framework object attached to it. The pointers are borrowed: Attach adds an
// entry, Detach and the destructor take it out.
std::unordered_map<HWND, CWnd*>& PermanentMap()
{
    static std::unordered_map<HWND, CWnd*> map;
    return map;
}

std::unordered_map<HWND, std::unique_ptr<CWnd>>& TemporaryMap()
{
    static std::unordered_map<HWND, std::unique_ptr<CWnd>> map;
    return map;
}

}  // namespace

CWnd::CWnd() = default;

CWnd::~CWnd()
{
    // Only the map entry goes; the window itself is not destroyed here.
    if (m_hWnd)
        PermanentMap().erase(m_hWnd);
}

CWnd* CWnd::FromHandlePermanent(HWND window)
{
    // find, not operator[], so that asking about an unknown window leaves no null entry behind.
    const auto it = PermanentMap().find(window);
    return it == PermanentMap().end() ? nullptr : it->second;
}

CWnd* CWnd::FromHandle(HWND window)
{
    if (!window)
        return nullptr;
    if (CWnd* permanent = FromHandlePermanent(window))
        return permanent;
    // The first request creates an empty slot and fills it below; later requests for the same
    // handle get the same object.
    auto& slot = TemporaryMap()[window];
    if (!slot) {
        slot = std::make_unique<CWnd>();
        slot->m_hWnd = window;
    }
    return slot.get();
}

BOOL CWnd::Attach(HWND window)
{
    // An object holds one window at a time: Detach must come before a second Attach.
    if (!window || m_hWnd)
        return FALSE;
    m_hWnd = window;
    PermanentMap()[window] = this;
    return TRUE;
}

// Gives the handle back to the caller, null if there was none. The window lives on without its
// framework object.
HWND CWnd::Detach()
{
    HWND window = m_hWnd;
    if (window)
        PermanentMap().erase(window);
    m_hWnd = nullptr;
    return window;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
}

int CWnd::MessageBox(LPCWSTR text, LPCWSTR caption, UINT type)
{
    // Without a caption the application object must exist, since its name becomes the title.
    return ::MessageBoxW(m_hWnd, text, caption ? caption : AfxGetApp()->m_pszAppName, type);
}

void CWnd::CenterWindow(CWnd* alternateOwner)
{
    // Centred on the owner's window, or on the whole screen when there is
    // none (the alternate owner, if given, stands in for the owner).
    HWND owner = alternateOwner ? alternateOwner->m_hWnd : ::GetOwner(m_hWnd);
    RECT area{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    RECT center = area;
    // A hidden owner counts as none: center keeps the whole screen.
    if (owner && ::IsWindowVisible(owner))
        ::GetWindowRect(owner, &center);
    RECT dialog{};
    ::GetWindowRect(m_hWnd, &dialog);
    const int width = dialog.right - dialog.left;
    const int height = dialog.bottom - dialog.top;
    // On an 800 wide screen, an owner from 600 to 800 and a dialog 300 wide give 700 - 150 = 550.
    // The right edge would be 850, so x is pulled back to 500.
    int x = (center.left + center.right) / 2 - width / 2;
    int y = (center.top + center.bottom) / 2 - height / 2;
    if (x < area.left)
        x = area.left;
    else if (x + width > area.right)
        x = area.right - width;
    if (y < area.top)
        y = area.top;
    else if (y + height > area.bottom)
        y = area.bottom - height;
    ::SetWindowPos(m_hWnd, nullptr, x, y, -1, -1, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWnd::GetWindowRect(RECT* rect) const
{
    ::GetWindowRect(m_hWnd, rect);
}

BOOL CWnd::DestroyWindow()
{
    // m_hWnd is not cleared here; OnNcDestroy does that when WM_NCDESTROY arrives.
    return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE;
}

BOOL CWnd::UpdateData(BOOL saveAndValidate)
{
    CDataExchange exchange(this, saveAndValidate);
    try {
        // Only CUserException means a failed validation. Other exceptions pass through to the
        // caller.
        DoDataExchange(&exchange);
    } catch (CUserException* e) {
        // The exchange told the user what failed; the update just fails.
        e->Delete();
        return FALSE;
    }
    return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Stays 0 for a handled message whose handler returns no value.
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result))
        result = DefWindowProc(message, wParam, lParam);
    return result;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM)
{
    // A command may take a while (a large send): the wait cursor shows until
    // its handler returns or throws.
    CWaitCursor wait;
    // The low word is the command's id, the high word the notification code. FALSE sends the
    // command on to DefWindowProc.
    return OnCmdMsg(LOWORD(wParam), HIWORD(wParam));
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // Commands are routed by id through OnCommand and are not looked up as WM_COMMAND entries in
    // the message map.
    if (message == WM_COMMAND) {
        if (!OnCommand(wParam, lParam))
            return FALSE;
        *result = 1;
        return TRUE;
    }
    // Taken before the map lookup, so a map entry cannot keep the clean-up from running. A class
    // that wants to add to it overrides the virtual instead.
    if (message == WM_NCDESTROY) {
        OnNcDestroy();
        return TRUE;
    }
    const AFX_MSGMAP_ENTRY* entry = FindEntry(message, 0, 0);
    if (!entry)
        return FALSE;
    // nSig tells which handler type pfn holds, and so how wParam and lParam are unpacked. Of
    // these, only the lwl form sets the result.
    switch (entry->nSig) {
    case AfxSig_vv:
        (this->*entry->pfn.v)();
        break;
    case AfxSig_lwl:
        *result = (this->*entry->pfn.lwl)(wParam, lParam);
        break;
    case AfxSig_vwWb:
        (this->*entry->pfn.vwWb)(LOWORD(wParam), FromHandle(reinterpret_cast<HWND>(lParam)), HIWORD(wParam));
        break;
    case AfxSig_vws:
        (this->*entry->pfn.vws)(static_cast<UINT>(wParam), reinterpret_cast<LPCWSTR>(lParam));
        break;
    case AfxSig_end:
        return FALSE;
    }
    return TRUE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

void CWnd::OnNcDestroy()
{
    CWinApp* app = AfxGetApp();
    if (app && app->m_pMainWnd == this) {
        // The main window is gone: the thread's work is over.
        ::PostQuitMessage(0);
        // Cleared so that DoMessageBox no longer looks for an owner in an object that may soon be
        // gone.
        app->m_pMainWnd = nullptr;
    }
    // Detached first, so PostNcDestroy sees an object without a window. Nothing touches the object
    // after PostNcDestroy, so an override may delete it.
    Detach();
    PostNcDestroy();
}

LRESULT AfxCallWndProc(CWnd* window, HWND handle, UINT message, WPARAM wParam, LPARAM lParam)
{
    try {
        return window->WindowProc(message, wParam, lParam);
    } catch (CException* e) {
        const MSG current{handle, message, wParam, lParam};
        // The report answers 1 for WM_COMMAND and 0 for other messages. It leaves the exception
        // alive, so it is deleted here, after its last use.
        const LRESULT result = AfxGetApp()->ProcessWndProcException(e, &current);
        e->Delete();
        return result;
    }
}
