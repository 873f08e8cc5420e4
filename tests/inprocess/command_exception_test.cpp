// Exceptions that escape the send button's handler: the framework reports
// each kind as it should, and the dialog stays open with a working button.
#include "platform/afx/exceptions.h"
#include "platform/core/message_box.h"
#include "tests/inprocess/modal_driver.h"
#include "tests/inprocess/program_fixture.h"
#include "ui/score_sender_dlg.h"

namespace {

// The main dialog whose send button throws once, then does its real work.
class ThrowingDialog : public CScoreSenderDlg {
public:
    // Takes a plain function pointer, so the parameter table's lambdas must capture nothing.
    explicit ThrowingDialog(void (*thrower)()) : thrower_(thrower) {}

    // Counts runs of the handler, not just the ones that threw. The driver's steps poll it to
    // learn that the posted click has been handled.
    int throws = 0;

protected:
    void OnSendOrThrow()
    {
        // The count goes up before thrower_ runs, because a throw leaves the handler there and
        // then. Counted afterwards, it would stay 0 and the second click would throw again.
        if (throws++ == 0)
            thrower_();
        // Reached from the second click on. The test writes no best-run file, so this ends in the
        // "Warning." box that the last step answers.
        OnSendGameData();
    }

    DECLARE_MESSAGE_MAP()

private:
    void (*thrower_)();
};

// The derived class's map is searched before the base's, so the button's click lands in
// OnSendOrThrow, and OnSendGameData runs only through the direct call there.
BEGIN_MESSAGE_MAP(ThrowingDialog, CScoreSenderDlg)
ON_BN_CLICKED(kSendButton, OnSendOrThrow)
END_MESSAGE_MAP()

struct Thrown {
    const char* name;
    void (*thrower)();
    bool fromControl;  // the command names the button, or no window at all
    // No value: nothing is reported.
    std::optional<std::u16string> report;
    // Compared with the whole type the framework asked for, so any extra flag in the request fails
    // the test. The "User" row's 0 is never compared, as the test returns before that check.
    UINT icon;
};

class CommandExceptionTest : public ProgramTest, public testing::WithParamInterface<Thrown> {};

TEST_P(CommandExceptionTest, IsReportedAndTheDialogStaysUsable)
{
    const Thrown& thrown = GetParam();
    ThrowingDialog dialog(thrown.thrower);
    // Makes the dialog the main window, as it is while the program itself runs it. The quit
    // message this causes when the dialog goes is drained by the fixture's destructor.
    app.m_pMainWnd = &dialog;
    HWND window = nullptr;
    bool openAfterwards = false;
    INT_PTR result = 0;
    std::vector<WindowSnapshot> seen;
    {
        ModalDriver driver({WaitForDialog(kDialogCaption, &window),
                            [&] {
                                if (thrown.fromControl)
                                    ClickControl(window, kSendButton);
                                else
                                    PostCommand(window, kSendButton);
                                return true;
                            },
                            [&] {
                                // The click was only posted, so the handler may not have run yet.
                                // Without this check a kind with no report would pass at once,
                                // before anything was thrown.
                                if (dialog.throws == 0)
                                    return false;
                                return !thrown.report || FindDialog(ExecutableBaseName()) != nullptr;
                            },
                            [&] {
                                if (thrown.report)
                                    ClickControl(FindDialog(ExecutableBaseName()), IDOK);
                                return true;
                            },
                            [&] {
                                // Back to the dialog alone; then its button must work again.
                                if (ProcessDialogs() != std::vector<HWND>{window} || !IsWindowEnabled(window))
                                    return false;
                                // Set only when the dialog is alone and enabled again, which shows
                                // that the exception did not end it.
                                openAfterwards = true;
                                // This click names the button in every case, even where the first
                                // command named no window.
                                ClickControl(window, kSendButton);
                                return true;
                            },
                            AnswerBox(u"Warning.")});
        result = dialog.DoModal();
        // Copied out because the driver, which owns the record, is gone when the checks below run.
        seen = driver.seen();
    }
    EXPECT_TRUE(openAfterwards);
    EXPECT_EQ(dialog.throws, 2);
    EXPECT_EQ(result, IDOK) << "the second click did not reach the handler";

    std::vector<std::u16string> expectedCaptions{kDialogCaption};
    if (thrown.report)
        expectedCaptions.push_back(ExecutableBaseName());
    expectedCaptions.push_back(u"Warning.");
    std::vector<std::u16string> captions;
    for (const WindowSnapshot& shown : seen)
        captions.push_back(shown.caption);
    // An assertion rather than an expectation, since seen[1] is read below and must be the report.
    ASSERT_EQ(captions, expectedCaptions);
    if (!thrown.report) {
        // The "Warning." box is not expected among the requests either, so they are empty here and
        // hold exactly one entry below.
        EXPECT_TRUE(app.requests.empty());
        return;
    }
    EXPECT_EQ(seen[1].text, *thrown.report);
    ASSERT_NE(seen[1].icon, nullptr);
    EXPECT_EQ(seen[1].iconStyle & SS_TYPEMASK, SS_ICON);
    ASSERT_EQ(app.requests.size(), 1u);
    EXPECT_EQ(app.requests[0].prompt, *thrown.report);
    EXPECT_EQ(app.requests[0].type, thrown.icon);
}

// The two WithoutMessage rows throw the same exception and differ only in fromControl: a command
// naming the button must give "Internal application error.", one with lParam 0 "Command failed."
INSTANTIATE_TEST_SUITE_P(
    Kinds, CommandExceptionTest,
    testing::Values(Thrown{"File", [] { throw new CFileException(CFileException::hardIO); }, true,
                           u"A hardware I/O error was reported while accessing an unnamed file.", MB_ICONSTOP},
                    Thrown{"Memory", [] { AfxThrowMemoryException(); }, true, u"Out of memory.", MB_ICONEXCLAMATION},
                    Thrown{"User", [] { AfxThrowUserException(); }, true, std::nullopt, 0},
                    Thrown{"WithoutMessageFromControl", [] { throw new CException; }, true,
                           u"Internal application error.", MB_ICONSTOP},
                    Thrown{"WithoutMessageFromNoControl", [] { throw new CException; }, false, u"Command failed.",
                           MB_ICONSTOP}),
    [](const testing::TestParamInfo<Thrown>& test) { return test.param.name; });

}  // namespace
