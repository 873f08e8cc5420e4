// The main dialog's construction, initialisation and message map.
#include "ui/score_sender_dlg.h"

#include "res/resource.h"

// Routes the send button's click to its handler and prepares the window before it is shown, using
// an icon loaded at construction.
BEGIN_MESSAGE_MAP(CScoreSenderDlg, CDialog)
ON_BN_CLICKED(IDC_SEND_GAME_DATA, OnSendGameData)
END_MESSAGE_MAP()

CScoreSenderDlg::CScoreSenderDlg(CWnd* parent)
    : CDialog(IDD_SENDWICK_DIALOG, parent),
      m_hAppIcon(LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(IDI_SENDWICK)))
{}

CScoreSenderDlg::~CScoreSenderDlg() = default;

void CScoreSenderDlg::DoDataExchange(CDataExchange* exchange)
{
    CDialog::DoDataExchange(exchange);
}

BOOL CScoreSenderDlg::OnInitDialog()
{
    // The base class goes first, so its own setup is done before the window is adjusted.
    CDialog::OnInitDialog();
    SendMessage(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hAppIcon));
    SendMessage(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_hAppIcon));
    CenterWindow(CWnd::FromHandle(nullptr));
    // TRUE leaves the initial keyboard focus to the dialog manager.
    return TRUE;
}
