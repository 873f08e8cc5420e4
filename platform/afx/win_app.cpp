// CWinApp's defaults: the message loop it would run, the framework's
// message boxes and the report of exceptions escaping a window message.
#include "platform/afx/win_app.h"

#include "platform/afx/exceptions.h"
#include "platform/afx/message_box.h"
#include "platform/afx/res/afxres.h"
#include "platform/afx/wnd.h"

namespace {

CWinApp* g_app = nullptr;

}  // namespace

CWinApp::CWinApp(LPCWSTR appName) : m_pszAppName(appName)
{
    g_app = this;
}

CWinApp::~CWinApp()
{
    if (g_app == this)
        g_app = nullptr;
}

CWinApp* AfxGetApp()
{
    return g_app;
}

BOOL CWinApp::InitApplication()
{
    return TRUE;
}

BOOL CWinApp::InitInstance()
{
    return TRUE;
}

int CWinApp::ExitInstance()
{
    // The last message's parameter, as the device's framework answers;
    // nothing reads it.
    return static_cast<int>(m_msgCur.wParam);
}

int CWinApp::Run()
{
    for (;;) {
        const BOOL got = ::GetMessageW(&m_msgCur, nullptr, 0, 0);
        if (got <= 0)
            return ExitInstance();
        ::DispatchMessageW(&m_msgCur);
    }
}

int CWinApp::DoMessageBox(LPCWSTR prompt, UINT type, UINT)
{
    // Owned by the main window while it is there and usable.
    HWND owner = m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr;
    if (owner && !::IsWindowEnabled(owner))
        owner = nullptr;
    // An OK box that names no icon gets the exclamation mark.
    if ((type & MB_ICONMASK) == 0 && (type & MB_TYPEMASK) == MB_OK)
        type |= MB_ICONEXCLAMATION;
    return ::MessageBoxW(owner, prompt, m_pszAppName, type | MB_SETFOREGROUND);
}

void CWinApp::DoWaitCursor(int code)
{
    m_nWaitCursorCount += code;
    if (m_nWaitCursorCount > 0) {
        const HCURSOR previous = ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
        if (code > 0 && m_nWaitCursorCount == 1)
            m_hcurWaitCursorRestore = previous;
    } else {
        m_nWaitCursorCount = 0;
        ::SetCursor(m_hcurWaitCursorRestore);
    }
}

LRESULT CWinApp::ProcessWndProcException(CException* e, const MSG* message)
{
    UINT fallback = AFX_IDP_INTERNAL_FAILURE;
    LRESULT result = 0;
    if (message && message->message == WM_COMMAND) {
        // A command not sent by a control (a menu, the caption's OK).
        if (message->lParam == 0)
            fallback = AFX_IDP_COMMAND_FAILURE;
        // The command counts as handled: nothing else will run for it.
        result = 1;
    }
    if (dynamic_cast<CMemoryException*>(e))
        e->ReportError(MB_ICONEXCLAMATION, fallback);
    else if (!dynamic_cast<CUserException*>(e))
        e->ReportError(MB_ICONSTOP, fallback);
    return result;
}

int AfxMessageBox(LPCWSTR text, UINT type, UINT helpId)
{
    CWinApp* app = AfxGetApp();
    return app ? app->DoMessageBox(text, type, helpId) : ::MessageBoxW(nullptr, text, nullptr, type);
}

int AfxMessageBox(UINT promptId, UINT type, UINT helpId)
{
    CString prompt;
    prompt.LoadString(promptId);
    // -1 means "the prompt's own id" as help context.
    if (helpId == static_cast<UINT>(-1))
        helpId = promptId;
    return AfxMessageBox(prompt, type, helpId);
}
