// The send button: check for the game's best-run file, move it aside under
// the previous-copy name, mail it, and close the dialog.
#include "dispatch/game_data_location.h"
#include "dispatch/score_mail.h"
#include "platform/core/files.h"
#include "ui/score_sender_dlg.h"

void CScoreSenderDlg::OnSendGameData()
{
    const CString folder(GameDataLocation::kFolder);
    const CString bestRunName(GameDataLocation::kBestRunFileName);
    const CString previousCopyName(GameDataLocation::kPreviousCopyFileName);
    const CString bestRunPath = folder + bestRunName;
    const CString previousCopyPath = folder + previousCopyName;

    if (GetFileAttributesW(bestRunPath) == INVALID_FILE_ATTRIBUTES) {
        MessageBox(u"I can't find the file that needs emailing.\n\nNo mail has been composed.", u"Warning.",
                   MB_ICONEXCLAMATION);
    } else {
        // Neither result matters: what lies at the previous-copy name
        // afterwards is what gets mailed.
        DeleteFileW(previousCopyPath);
        MoveFileW(bestRunPath, previousCopyPath);
        ComposeScoreMail(*this, previousCopyPath, bestRunName);
    }
    OnOK();
}
