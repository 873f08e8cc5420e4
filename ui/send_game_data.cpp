// The send button: stage the game's best-run file, mail it, say how it
// went, and close the dialog. A send that fails shows nothing on screen, as
// on the device; one line on standard error (the journal, when started from
// the desktop) says where it stopped, so the user is not left guessing.
#include <cstdio>

#include "dispatch/game_data_staging.h"
#include "dispatch/score_mail.h"
#include "ui/score_sender_dlg.h"

namespace {

void ReportSilentFailure(const ScoreMailFailure& failure)
{
    std::fprintf(stderr, "Sendwick: no mail was composed (%s: status 0x%08lX", failure.step,
                 static_cast<unsigned long>(static_cast<ULONG>(failure.status)));
    if (failure.lastError)
        std::fprintf(stderr, ", error %lu", static_cast<unsigned long>(failure.lastError));
    std::fprintf(stderr, ")\n");
}

}  // namespace

void CScoreSenderDlg::OnSendGameData()
{
    if (const std::optional<StagedGameData> staged = StageGameData()) {
        ScoreMailFailure failure;
        LeaveStoreUpkeepToExit();
        if (SubmitScoreMail(staged->sourcePath, staged->attachmentName, &failure) == S_OK)
            MessageBox(u"The email has been composed and is in your ActiveSync Outbox.", u"Success.",
                       MB_ICONINFORMATION);
        else
            ReportSilentFailure(failure);
    } else {
        MessageBox(u"I can't find the file that needs emailing.\n\nNo mail has been composed.", u"Warning.",
                   MB_ICONEXCLAMATION);
    }
    OnOK();
}
