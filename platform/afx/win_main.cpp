// AfxWinMain and AfxWinInit: handles and names recorded, the single-instance
// rule, InitInstance, and the exit code.
#include "platform/afx/win_main.h"

#include <cstdio>
#include <string>

#include "platform/afx/module_state.h"
#include "platform/afx/res/afxres.h"
#include "platform/afx/win_app.h"
#include "platform/core/utf.h"
#include "platform/core/windows.h"

namespace {

// The executable's name: the module path after its last backslash, slash
// or colon, cut at its last full stop.
CString ExecutableName(const CString& modulePathText)
{
    const std::u16string modulePath(static_cast<LPCWSTR>(modulePathText));
    const std::size_t separator = modulePath.find_last_of(u"\\/:");
    std::u16string name = separator == std::u16string::npos ? modulePath : modulePath.substr(separator + 1);
    if (const std::size_t dot = name.rfind(u'.'); dot != std::u16string::npos)
        name.resize(dot);
    return CString(name.c_str());
}

}  // namespace

BOOL AfxWinInit(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand)
{
    // A window program without a display cannot do anything: say why, once.
    std::string reason;
    if (!StartWindowing(reason)) {
        std::fprintf(stderr, "Sendwick: %s\n", reason.c_str());
        return FALSE;
    }
    AfxSetInstanceHandle(instance);
    AfxSetResourceHandle(instance);
    CWinApp* app = AfxGetApp();
    if (!app)
        return FALSE;
    app->m_hInstance = instance;
    app->m_hPrevInstance = previous;
    app->m_lpCmdLine = commandLine;
    app->m_nCmdShow = showCommand;

    CString path;
    AfxGetModuleFileName(nullptr, path);
    app->m_strExeName = ExecutableName(path);
    app->m_pszExeName = app->m_strExeName;
    if (!app->m_pszAppName) {
        if (!app->m_strAppName.LoadString(AFX_IDS_APP_TITLE))
            app->m_strAppName = app->m_strExeName;
        app->m_pszAppName = app->m_strAppName;
    }
    return TRUE;
}

void AfxWinTerm()
{
    // Window classes are the display's business here: nothing to unregister.
}

int AfxWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand)
{
    CWinApp* app = AfxGetApp();
    if (!app)
        return -1;
    // -1 is the answer of a start that handed over to a running instance;
    // a start without a display says so with a status of its own.
    int result = -1;
    if (!AfxWinInit(instance, previous, commandLine, showCommand))
        result = EXIT_CANNOT_START_WINDOWING;
    else if (app->InitApplication() && !AfxHandOverToRunningInstance())
        // InitInstance answering TRUE would mean "run the message loop".
        result = app->InitInstance() ? app->Run() : app->ExitInstance();
    AfxWinTerm();
    return result;
}
