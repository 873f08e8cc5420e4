// Start-up of the program proper: socket support, then the main dialog,
// modally; the process ends when the dialog closes.
#include "app/score_sender_app.h"

#include "res/resource.h"
#include "ui/score_sender_dlg.h"

BEGIN_MESSAGE_MAP(CScoreSenderApp, CWinApp)
END_MESSAGE_MAP()

CScoreSenderApp::CScoreSenderApp() : CWinApp(nullptr) {}

CScoreSenderApp::~CScoreSenderApp() = default;

BOOL CScoreSenderApp::InitInstance()
{
    if (!AfxSocketInit()) {
        AfxMessageBox(IDS_SOCKETS_INIT_FAILED, MB_OK, static_cast<UINT>(-1));
        return FALSE;
    }
    CScoreSenderDlg dialog(nullptr);
    m_pMainWnd = &dialog;
    // The framework lets go of its main window when that window is destroyed;
    // if none was ever made, the pointer must not outlive the dialog.
    if (dialog.DoModal() == -1)
        m_pMainWnd = nullptr;
    // FALSE: there is no message loop to run after the dialog.
    return FALSE;
}
