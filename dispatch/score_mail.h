// Composes the score mail in the device's message store, with the staged
// file attached, and submits it to the Outbox.
#pragma once

#include "platform/afx/string.h"

// True when the mail was submitted. Every failure is silent and leaves
// nothing in the store; a file error while the staged file is measured,
// read or closed escapes as the framework's CFileException, after
// everything acquired has been given back.
bool SubmitScoreMail(const CString& sourcePath, const CString& attachmentName);
