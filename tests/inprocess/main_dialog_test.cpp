// The main dialog as the program runs it: the messages it receives and in
// what order, how it sits on the screen, and the ways it ends.
#include <algorithm>
#include <iterator>

#include "platform/afx/module_state.h"
#include "platform/core/message_box.h"
#include "platform/core/resources.h"
#include "platform/shell/shell.h"
#include "tests/inprocess/modal_driver.h"
#include "tests/inprocess/program_fixture.h"
#include "ui/score_sender_dlg.h"

namespace {

// The main dialog with what it received recorded, and its menu bar in view.
class RecordingDialog : public CScoreSenderDlg {
public:
    // One message as it arrived, with the window's visibility at that moment. The defaulted
    // comparison lets whole sequences be checked with a single EXPECT_EQ.
    struct Received {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        bool visible;

        bool operator==(const Received&) const = default;
    };

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // Recorded before the base class handles it, so visible is the state on arrival and a
        // message sent during handling is listed after the one that caused it.
        received.push_back({message, wParam, lParam, IsWindowVisible(m_hWnd) != FALSE});
        return CScoreSenderDlg::WindowProc(message, wParam, lParam);
    }

    // Where the dialog's own initialisation left it, before the window
    // system shows it (and may nudge it to keep a frame on screen).
    BOOL OnInitDialog() override
    {
        // The base class runs first because it sizes and centres the dialog; measured earlier,
        // placed would hold the template's rectangle.
        const BOOL result = CScoreSenderDlg::OnInitDialog();
        GetWindowRect(&placed);
        return result;
    }

    // Opens the inherited handle to the tests, which look at the bar while the dialog runs and
    // again after it has gone.
    HWND menuBar() const { return m_hWndMB; }

    RECT placed{};

    // The messages whose order the dialog's behaviour rests on; the
    // initialisation's parameters are the dialog manager's business.
    std::vector<Received> essential() const
    {
        std::vector<Received> kept;
        for (const Received& r : received) {
            if (r.message == WM_INITDIALOG)
                kept.push_back({r.message, 0, 0, r.visible});
            else if (r.message == WM_SETICON || r.message == WM_COMMAND || r.message == WM_CLOSE ||
                     r.message == WM_DESTROY || r.message == WM_NCDESTROY)
                kept.push_back(r);
        }
        return kept;
    }

    std::vector<Received> received;
};

using MainDialogTest = ProgramTest;
using R = RecordingDialog::Received;

TEST_F(MainDialogTest, MessagesArriveInOrder)
{
    RecordingDialog dialog;
    HWND window = nullptr;
    HWND sendButton = nullptr;
    INT_PTR result = 0;
    {
        ModalDriver driver({WaitForDialog(kDialogCaption, &window),
                            [&] {
                                // Fetched while the dialog lives, because the expected WM_COMMAND
                                // below carries this handle in its lParam.
                                sendButton = GetDlgItem(window, kSendButton);
                                // With no best-run file written, the click leads to the "Warning."
                                // box, and answering that lets the dialog end with IDOK.
                                ClickControl(window, kSendButton);
                                return true;
                            },
                            AnswerBox(u"Warning.")});
        result = dialog.DoModal();
        // The handler ran: the warning is its box.
        EXPECT_EQ(driver.seenCaptions(), (std::vector<std::u16string>{kDialogCaption, u"Warning."}));
    }
    EXPECT_EQ(result, IDOK);
    // The expected WM_SETICON entries compare the handle itself, so loading resource 128 again has
    // to give the same handle the dialog set.
    const HICON icon = LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(128));
    ASSERT_NE(icon, nullptr);
    // The window system gets the icon at each size a desktop draws it.
    std::vector<std::pair<int, int>> sizes;
    for (const display::Image& image : IconImages(icon))
        sizes.emplace_back(image.width, image.height);
    EXPECT_EQ(sizes,
              (std::vector<std::pair<int, int>>{
                  {16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}}));
    ASSERT_NE(sendButton, nullptr);
    // The match is exact, so a repeated or additional message of these kinds fails too. Both icons
    // must be set before the dialog is visible, the click must come while it is, and it must be
    // hidden again before WM_DESTROY. No WM_CLOSE is expected on this path.
    const std::vector<R> expected{
        {WM_INITDIALOG, 0, 0, false},
        {WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon), false},
        {WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon), false},
        {WM_COMMAND, MAKEWPARAM(kSendButton, BN_CLICKED), reinterpret_cast<LPARAM>(sendButton), true},
        {WM_DESTROY, 0, 0, false},
        {WM_NCDESTROY, 0, 0, false},
    };
    EXPECT_EQ(dialog.essential(), expected);
}

// Where the device-sized dialog lies on each screen the tests give it: the
// offscreen platform's own (800 by 800), small_screen.json's (smaller than
// the dialog) and short_screen.json's (wide enough, not tall enough).
struct Placement {
    int screenWidth, screenHeight;
    // Half the space left over on each axis, but never negative. For a 240 by 320 dialog, 800 by
    // 800 gives (800-240)/2 = 280 and (800-320)/2 = 240. On 1024 by 300 the left is 392, while the
    // top would be -10 and becomes 0.
    int left, top;
};
constexpr Placement kPlacements[] = {{800, 800, 280, 240}, {200, 250, 0, 0}, {1024, 300, 392, 0}};

TEST_F(MainDialogTest, FillsTheDeviceScreenCentredWithFocusOnTheButton)
{
    RecordingDialog dialog;
    HWND window = nullptr;
    RECT rect{};
    HWND focus = nullptr;
    HWND sendButton = nullptr;
    DWORD exStyle = 0;
    HWND bar = nullptr;
    // Starts at -1 so that a step that never ran cannot pass for the expected count of 0.
    LRESULT barButtons = -1;
    std::u16string barClass(32, u'\0');
    HWND barParent = nullptr;
    std::u16string buttonText;
    {
        ModalDriver driver({WaitForDialog(kDialogCaption, &window), [&] {
                                GetWindowRect(window, &rect);
                                focus = GetFocus();
                                sendButton = GetDlgItem(window, kSendButton);
                                exStyle = static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE));
                                bar = dialog.menuBar();
                                // Cuts the buffer to the length the call returns; otherwise the
                                // trailing zeros would make the comparison with "menu_worker"
                                // fail.
                                barClass.resize(static_cast<std::size_t>(
                                    GetClassNameW(bar, barClass.data(), static_cast<int>(barClass.size()))));
                                barParent = GetParent(bar);
                                barButtons = SendMessageW(bar, TB_BUTTONCOUNT, 0, 0);
                                buttonText = TextOf(sendButton);
                                // Ends the dialog through IDOK without pressing the send button,
                                // so no box appears and the driver needs no further step.
                                PostCommand(window, IDOK);
                                return true;
                            }});
        EXPECT_EQ(dialog.DoModal(), IDOK);
    }
    // Only the size is taken from the rectangle read on screen. The position is checked through
    // placed, which was measured before the window system could move the dialog.
    EXPECT_EQ(rect.right - rect.left, kDeviceScreenWidth);
    EXPECT_EQ(rect.bottom - rect.top, kDeviceScreenHeight);
    EXPECT_EQ(dialog.placed.right - dialog.placed.left, kDeviceScreenWidth);
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    const auto placement = std::find_if(std::begin(kPlacements), std::end(kPlacements), [&](const Placement& p) {
        return p.screenWidth == screenWidth && p.screenHeight == screenHeight;
    });
    // A screen missing from the table is a failure, not a skip: a new screen configuration needs
    // its own row. The remaining checks still run.
    if (placement == std::end(kPlacements)) {
        ADD_FAILURE() << "no placement known for a " << screenWidth << "x" << screenHeight << " screen";
    } else {
        EXPECT_EQ(dialog.placed.left, placement->left);
        EXPECT_EQ(dialog.placed.top, placement->top);
    }
    ASSERT_NE(sendButton, nullptr);
    EXPECT_EQ(focus, sendButton) << "focus is not on the send button";
    EXPECT_EQ(buttonText, u"Send my game data");
    EXPECT_NE(exStyle & WS_EX_CAPTIONOKBTN, 0u) << "no OK button in the caption";
    ASSERT_NE(bar, nullptr) << "no menu bar";
    EXPECT_EQ(barClass, u"menu_worker");
    EXPECT_EQ(barParent, window);
    EXPECT_EQ(barButtons, 0) << "the placeholder's button is still on the bar";
    // Checked after DoModal has returned, when the handle must no longer name a window.
    EXPECT_FALSE(IsWindow(bar)) << "the menu bar outlived its dialog";
}

struct Ending {
    const char* name;
    // Runs inside a driver step and only posts its message, so the step returns before the dialog
    // begins to close.
    void (*end)(HWND dialog);
    WORD command;  // what the dialog is told to do
    INT_PTR result;
};

class MainDialogEndingTest : public ProgramTest, public testing::WithParamInterface<Ending> {};

TEST_P(MainDialogEndingTest, EndsWithItsCodeTouchingNothing)
{
    // A best-run file is present so that a stray send would show: it would move the file to the
    // previous copy and open a box.
    WriteFile(BestRunFile(), "best run");
    RecordingDialog dialog;
    HWND window = nullptr;
    INT_PTR result = 0;
    {
        ModalDriver driver({WaitForDialog(kDialogCaption, &window), [&] {
                                GetParam().end(window);
                                return true;
                            }});
        result = dialog.DoModal();
        EXPECT_EQ(driver.seenCaptions(), std::vector<std::u16string>{kDialogCaption}) << "a box was shown";
    }
    EXPECT_EQ(result, GetParam().result);
    // Gathers the ids of all commands received, in order. Only the low word of wParam is kept, as
    // the high word is the notification code.
    const auto commands = [&] {
        std::vector<WORD> ids;
        for (const R& r : dialog.received)
            if (r.message == WM_COMMAND)
                ids.push_back(LOWORD(r.wParam));
        return ids;
    }();
    // Exactly one command may arrive. For "Close" it is IDCANCEL although only WM_CLOSE was
    // posted, so closing has to pass through the cancel command.
    EXPECT_EQ(commands, std::vector<WORD>{GetParam().command});
    EXPECT_EQ(ReadFile(BestRunFile()), "best run");
    // No value means that the file does not exist, which an empty file would not satisfy.
    EXPECT_EQ(ReadFile(PreviousCopyFile()), std::nullopt);
}

// The send button's id is in none of the rows; each ending gives the dialog a result equal to the
// command it received.
INSTANTIATE_TEST_SUITE_P(Endings, MainDialogEndingTest,
                         testing::Values(Ending{"CaptionOk", [](HWND d) { PostCommand(d, IDOK); }, IDOK, IDOK},
                                         Ending{"Cancel", [](HWND d) { PostCommand(d, IDCANCEL); }, IDCANCEL, IDCANCEL},
                                         Ending{"Close", [](HWND d) { PostMessageW(d, WM_CLOSE, 0, 0); }, IDCANCEL,
                                                IDCANCEL}),
                         [](const testing::TestParamInfo<Ending>& test) { return test.param.name; });

}  // namespace
