// The wait cursor around a command: shown while the send button's handler
// runs, the arrow over a box the handler raises, and gone once the handler
// returns or throws.
#include "platform/afx/exceptions.h"
#include "tests/inprocess/modal_driver.h"
#include "tests/inprocess/program_fixture.h"
#include "ui/score_sender_dlg.h"

namespace {

// The main dialog, noting the cursor when its handler starts; its first run
// throws, the next does the real work.
class CursorWatchingDialog : public CScoreSenderDlg {
public:
    std::vector<HCURSOR> atHandlerStart;

protected:
    void OnSendWatched()
    {
        atHandlerStart.push_back(GetCursor());
        if (atHandlerStart.size() == 1)
            throw new CFileException(CFileException::hardIO);
        OnSendGameData();
    }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CursorWatchingDialog, CScoreSenderDlg)
ON_BN_CLICKED(kSendButton, OnSendWatched)
END_MESSAGE_MAP()

using WaitCursorTest = ProgramTest;

TEST_F(WaitCursorTest, ShowsWhileTheHandlerRunsAndNotOverItsBoxesOrAfterIt)
{
    const HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
    const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
    ASSERT_NE(wait, nullptr);
    CursorWatchingDialog dialog;
    app.m_pMainWnd = &dialog;
    HWND window = nullptr;
    HCURSOR overReport = nullptr, afterThrow = nullptr, overWarning = nullptr;
    {
        ModalDriver driver({WaitForDialog(kDialogCaption, &window), Click(&window, kSendButton),
                            [&] {
                                if (!FindDialog(ExecutableBaseName()))
                                    return false;
                                overReport = GetCursor();
                                ClickControl(FindDialog(ExecutableBaseName()), IDOK);
                                return true;
                            },
                            [&] {
                                if (ProcessDialogs() != std::vector<HWND>{window})
                                    return false;
                                afterThrow = GetCursor();
                                ClickControl(window, kSendButton);
                                return true;
                            },
                            [&] {
                                if (!FindDialog(u"Warning."))
                                    return false;
                                overWarning = GetCursor();
                                return true;
                            },
                            AnswerBox(u"Warning.")});
        dialog.DoModal();
        EXPECT_TRUE(driver.finished());
    }
    EXPECT_EQ(dialog.atHandlerStart, (std::vector<HCURSOR>{wait, wait}));
    EXPECT_EQ(overReport, arrow);
    EXPECT_NE(afterThrow, wait);
    EXPECT_EQ(overWarning, arrow);
    EXPECT_NE(GetCursor(), wait);
}

}  // namespace
