// CDialog: a modal dialog built from a dialog template. On the handheld
// every framework dialog is full-screen, gets the shell's empty menu bar and
// the OK button in its caption, and hands activation and setting changes to
// the shell so it can keep the input panel's state for it.
//
// A modal run: DoModal creates the window (WM_INITDIALOG runs the menu bar
// set-up, then OnInitDialog) and pumps messages while the modal flag is
// set; EndDialog clears it and records the result; the window is then
// hidden, its menu bar and the window destroyed, and the result returned.
#pragma once

#include "platform/afx/wnd.h"
#include "platform/shell/shell.h"

class CDialog : public CWnd {
public:
    CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    // IDOK, IDCANCEL (or what EndDialog was given), or -1 when the dialog
    // could not be created.
    virtual INT_PTR DoModal();
    void EndDialog(int result);

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

protected:
    void OnActivate(UINT state, CWnd* other, BOOL minimized);
    void OnSettingChange(UINT flags, LPCWSTR section);
    LRESULT HandleInitDialog(WPARAM, LPARAM);
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    LPCWSTR m_lpszTemplateName;
    CWnd* m_pParentWnd;
    BOOL m_bFullScreen = TRUE;
    SHACTIVATEINFO m_sai{};
    HWND m_hWndMB = nullptr;
    INT_PTR m_nModalResult = -1;
    bool m_continueModal = false;

    DECLARE_MESSAGE_MAP()
};

// The dialog procedure of framework dialogs: attaches the CDialog on
// WM_INITDIALOG and routes every message through AfxCallWndProc.
INT_PTR AfxDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
