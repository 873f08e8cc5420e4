// CWinApp: the application object. One per process; constructing it makes
// it the framework's current application. It names the application, owns
// the pointer to the main window, shows the framework's message boxes and
// reports exceptions that escape a window message.
#pragma once

#include "platform/afx/message_map.h"
#include "platform/afx/string.h"

class CException;
class CWnd;

class CWinApp : public CCmdTarget {
public:
    explicit CWinApp(LPCWSTR appName = nullptr);
    ~CWinApp() override;
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitApplication();
    virtual BOOL InitInstance();
    virtual int ExitInstance();
    virtual int Run();
    virtual int DoMessageBox(LPCWSTR prompt, UINT type, UINT promptId);
    virtual LRESULT ProcessWndProcException(CException* e, const MSG* message);
    // 1 shows the wait cursor (nesting), -1 takes one back, 0 shows it again
    // if it is due (after a box replaced it).
    virtual void DoWaitCursor(int code);

    HINSTANCE m_hInstance = nullptr;
    HINSTANCE m_hPrevInstance = nullptr;
    LPWSTR m_lpCmdLine = nullptr;
    int m_nCmdShow = 0;
    LPCWSTR m_pszAppName = nullptr;
    LPCWSTR m_pszExeName = nullptr;
    CWnd* m_pMainWnd = nullptr;
    MSG m_msgCur{};
    int m_nWaitCursorCount = 0;
    HCURSOR m_hcurWaitCursorRestore = nullptr;

    // Storage behind m_pszAppName and m_pszExeName once start-up worked
    // them out.
    CString m_strAppName;
    CString m_strExeName;
};

CWinApp* AfxGetApp();

// The wait cursor for the life of the object: what the framework shows
// while a command runs.
class CWaitCursor {
public:
    CWaitCursor() { DoWaitCursor(1); }
    ~CWaitCursor() { DoWaitCursor(-1); }
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
    void Restore() { DoWaitCursor(0); }

private:
    static void DoWaitCursor(int code)
    {
        if (CWinApp* app = AfxGetApp())
            app->DoWaitCursor(code);
    }
};
