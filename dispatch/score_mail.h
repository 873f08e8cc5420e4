// Composes the score mail in the device's message store, with the staged
// file attached, submits it, and tells the user it waits in the Outbox.
#pragma once

#include "platform/afx/afxwin.h"

// Silent on every failure before submission (nothing is left in the store);
// a file error while the staged file is measured, read or closed escapes as
// the framework's CFileException, after everything acquired is given back.
void ComposeScoreMail(CWnd& owner, const CString& sourcePath, const CString& attachmentName);
