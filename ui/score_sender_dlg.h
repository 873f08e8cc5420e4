// The main dialog: the title picture, the "Send my game data" button and
// the copyright label. The button's handler is in send_game_data.cpp.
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
