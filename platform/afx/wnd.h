// CWnd: a window as the framework sees it. Every message a framework
// window receives goes through AfxCallWndProc, which routes it through the
// message maps and turns an escaping framework exception into the
// application's report, so one failed handler never ends the program.
#pragma once

#include "platform/afx/message_map.h"
#include "platform/afx/string.h"
#include "platform/core/message_box.h"

class CWnd : public CCmdTarget {
public:
    CWnd();
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;

    // The framework object of a window; for windows it does not own, a
    // temporary stand-in that lives as long as the process.
    static CWnd* FromHandle(HWND window);
    static CWnd* FromHandlePermanent(HWND window);
    BOOL Attach(HWND window);
    HWND Detach();

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    int MessageBox(LPCWSTR text, LPCWSTR caption = nullptr, UINT type = MB_OK);
    void CenterWindow(CWnd* alternateOwner = nullptr);
    void GetWindowRect(RECT* rect) const;
    virtual BOOL DestroyWindow();

    // Runs data exchange: FALSE when a control's value did not validate.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);

protected:
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual void DoDataExchange(class CDataExchange* exchange);
    // The window is gone: the application's main window is reset and the
    // thread is told to quit.
    virtual void OnNcDestroy();
    virtual void PostNcDestroy() {}
};

// Data exchange between controls and members; nothing is bound in this
// framework's programs yet, so it only carries the direction.
class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    CWnd* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
};

// The framework's wrapper around every message to a framework window.
LRESULT AfxCallWndProc(CWnd* window, HWND handle, UINT message, WPARAM wParam, LPARAM lParam);
