// CDialog: a modal dialog built from a dialog template. On the handheld
// every framework dialog is full-screen, gets the shell's empty menu bar and
// the OK button in its caption, and hands activation and setting changes to
// the shell so it can keep the input panel's state for it.
//
// A modal run is the dialog manager's (DialogBoxIndirectParamW): it creates
// the window (WM_INITDIALOG runs the menu bar set-up, then OnInitDialog),
// runs until EndDialog, destroys the window and returns the result.
#pragma once

#include "platform/afx/wnd.h"
#include "platform/shell/shell.h"

class CDialog : public CWnd {
public:
    CDialog(UINT templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    // IDOK, IDCANCEL (or what EndDialog was given), -1 when the dialog
    // could not be created, 0 when its owner is not a window.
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

    DECLARE_MESSAGE_MAP()
};

// The dialog procedure of framework dialogs: attaches the CDialog on
// WM_INITDIALOG and routes every message through AfxCallWndProc.
INT_PTR AfxDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
