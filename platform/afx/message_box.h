// The framework's message boxes: captioned with the application name and
// shown through CWinApp::DoMessageBox.
#pragma once

#include "platform/core/message_box.h"

int AfxMessageBox(LPCWSTR text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT promptId, UINT type = MB_OK, UINT helpId = static_cast<UINT>(-1));
