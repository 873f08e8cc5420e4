// The main dialog: the title picture, the "Send my game data" button and
// the copyright label. The button's handler lives with the score dispatch.
#pragma once

#include "platform/afx/afxwin.h"

class CScoreSenderDlg : public CDialog {
public:
    explicit CScoreSenderDlg(CWnd* parent = nullptr);
    ~CScoreSenderDlg() override;

protected:
    void DoDataExchange(CDataExchange* exchange) override;
    BOOL OnInitDialog() override;
    // Button 1000: stage the game's data file and mail it, then close.
    void OnSendGameData();

    HICON m_hAppIcon;

    DECLARE_MESSAGE_MAP()
};
