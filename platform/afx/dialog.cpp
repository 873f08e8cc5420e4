// CDialog's modal run, its default commands and its hand-over to the shell.
#include "platform/afx/dialog.h"

#include "platform/afx/module_state.h"
#include "platform/afx/res/afxres.h"
#include "platform/afx/win_app.h"
#include "platform/core/resources.h"

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_MESSAGE(WM_INITDIALOG, HandleInitDialog)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
ON_WM_ACTIVATE()
ON_WM_SETTINGCHANGE()
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_lpszTemplateName(MAKEINTRESOURCEW(templateId)), m_pParentWnd(parent)
{
    m_sai.cbSize = sizeof(m_sai);
}

CDialog::~CDialog()
{
    if (m_hWnd)
        ::DestroyWindow(m_hWnd);
}

INT_PTR CDialog::DoModal()
{
    const UINT templateId = static_cast<UINT>(reinterpret_cast<UINT_PTR>(m_lpszTemplateName));
    const std::optional<DialogTemplate> dialog = LoadDialogTemplate(AfxGetResourceHandle(), templateId);
    if (!dialog)
        return -1;

    // The owner: the parent given, else the application's main window once
    // it has one (never this dialog itself).
    HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
    CWinApp* app = AfxGetApp();
    if (!owner && app && app->m_pMainWnd && app->m_pMainWnd != this)
        owner = app->m_pMainWnd->m_hWnd;

    // The dialog manager runs the modal loop and destroys the window, and
    // its menu bar with it, before it returns.
    const INT_PTR result =
        ::DialogBoxIndirectParamW(AfxGetResourceHandle(), *dialog, owner, AfxDlgProc, reinterpret_cast<LPARAM>(this));
    m_hWndMB = nullptr;
    return result;
}

void CDialog::EndDialog(int result)
{
    if (m_hWnd)
        ::EndDialog(m_hWnd, result);
}

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM)
{
    // Every modal dialog gets the shell's menu bar, emptied of the
    // placeholder's button; a dialog without one is still usable.
    SHMENUBARINFO bar{};
    bar.cbSize = sizeof(bar);
    bar.hwndParent = m_hWnd;
    bar.nToolBarId = AFX_IDR_MENUBAR_PLACEHOLDER;
    bar.hInstRes = AfxGetResourceHandle();
    if (SHCreateMenuBar(&bar)) {
        m_hWndMB = bar.hwndMB;
        ::SendMessageW(m_hWndMB, TB_DELETEBUTTON, 0, 0);
    }
    return OnInitDialog();
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    if (m_bFullScreen) {
        ::SetForegroundWindow(m_hWnd);
        SHINITDLGINFO init{SHIDIM_FLAGS, m_hWnd, SHIDIF_DONEBUTTON | SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_SIPDOWN};
        SHInitDialog(&init);
    }
    return TRUE;
}

void CDialog::OnOK()
{
    if (!UpdateData(TRUE))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

void CDialog::OnActivate(UINT state, CWnd* other, BOOL minimized)
{
    SHHandleWMActivate(m_hWnd, MAKEWPARAM(static_cast<WORD>(state), static_cast<WORD>(minimized)),
                       reinterpret_cast<LPARAM>(other ? other->m_hWnd : nullptr), &m_sai, 0);
}

void CDialog::OnSettingChange(UINT flags, LPCWSTR section)
{
    SHHandleWMSettingChange(m_hWnd, flags, reinterpret_cast<LPARAM>(section), &m_sai);
}

LRESULT CDialog::DefWindowProc(UINT, WPARAM, LPARAM)
{
    // What a dialog leaves unhandled goes back to the dialog manager.
    return 0;
}

INT_PTR AfxDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
        if (auto* dialog = reinterpret_cast<CDialog*>(lParam); dialog && !CWnd::FromHandlePermanent(window))
            dialog->Attach(window);
    CWnd* target = CWnd::FromHandlePermanent(window);
    if (!target)
        return FALSE;
    return AfxCallWndProc(target, window, message, wParam, lParam);
}
