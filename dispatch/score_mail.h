// Composes the score mail in the device's message store, with the staged
// file attached, and submits it to the Outbox.
#pragma once

#include "platform/afx/string.h"
#include "platform/messaging/base/com.h"

// S_OK when the mail was submitted; otherwise the status of the call that
// stopped the send, E_FAIL when the staged file cannot be opened or is too
// large for the attachment's size property. Every failure is silent and
// leaves nothing in the store; a file error while the staged file is
// measured, read or closed escapes as the framework's CFileException,
// after everything acquired has been given back.
//
// A send that stops says where in failure, when given: the step, its status
// and, for the file's opening, the system's error code.
struct ScoreMailFailure {
    const char* step = nullptr;
    HRESULT status = 0;
    DWORD lastError = 0;
};
HRESULT SubmitScoreMail(const CString& sourcePath, const CString& attachmentName, ScoreMailFailure* failure = nullptr);

// From now on the store's upkeep after a mail is submitted, folding its
// log back into the store file, waits for the program's end. The mail is
// durable when SubmitScoreMail answers, so the user is told without
// waiting for it.
void LeaveStoreUpkeepToExit();
