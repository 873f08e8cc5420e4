// The application object: runs the main dialog once and ends.
#pragma once

#include "platform/afx/afxwin.h"

class CScoreSenderApp : public CWinApp {
public:
    CScoreSenderApp();
    ~CScoreSenderApp() override;

    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};
