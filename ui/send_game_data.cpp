// The send button: stage the game's best-run file, mail it, say how it
// went, and close the dialog.
#include "dispatch/game_data_staging.h"
#include "dispatch/score_mail.h"
#include "ui/score_sender_dlg.h"

void CScoreSenderDlg::OnSendGameData()
{
    if (const std::optional<StagedGameData> staged = StageGameData()) {
        if (SubmitScoreMail(staged->sourcePath, staged->attachmentName) == S_OK)
            MessageBox(u"The email has been composed and is in your ActiveSync Outbox.", u"Success.",
                       MB_ICONINFORMATION);
    } else {
        MessageBox(u"I can't find the file that needs emailing.\n\nNo mail has been composed.", u"Warning.",
                   MB_ICONEXCLAMATION);
    }
    OnOK();
}
