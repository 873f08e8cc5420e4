// Start-up of the program: the socket set-up's failure report, and the
// main window pointer around the dialog's run.
#include <new>

#include "platform/afx/module_state.h"
#include "platform/afx/sockets.h"
#include "platform/afx/win_app.h"
#include "platform/core/message_box.h"
#include "tests/inprocess/modal_driver.h"
#include "tests/inprocess/program_fixture.h"

namespace {

// Armed, the next non-throwing allocation of this process fails, as it
// would when memory runs out; the socket set-up allocates that way.
bool g_failNextNothrowNew = false;

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (g_failNextNothrowNew) {
        g_failNextNothrowNew = false;
        return nullptr;
    }
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace {

using StartupTest = ProgramTest;

TEST_F(StartupTest, FailedSocketSetUpShowsItsMessageAndNoDialog)
{
    // Socket support is set up once per thread; start from none.
    AfxSocketTerm();
    g_failNextNothrowNew = true;
    BOOL result = TRUE;
    {
        ModalDriver driver({AnswerBox(ExecutableBaseName())});
        result = app.InitInstance();
        ASSERT_EQ(driver.seen().size(), 1u) << "only the failure message may show";
        const WindowSnapshot& box = driver.seen()[0];
        EXPECT_EQ(box.caption, ExecutableBaseName());
        EXPECT_EQ(box.text, u"Windows CE sockets initialization failed.");
        EXPECT_EQ(box.owner, nullptr);
        // The program asks for a plain OK box; the framework gives it an icon.
        ASSERT_NE(box.icon, nullptr);
        EXPECT_EQ(box.iconStyle & SS_TYPEMASK, SS_ICON);
    }
    EXPECT_FALSE(g_failNextNothrowNew) << "the socket set-up did not allocate";
    EXPECT_EQ(result, FALSE);
    ASSERT_EQ(app.requests.size(), 1u);
    EXPECT_EQ(app.requests[0].type, MB_OK);
    EXPECT_EQ(app.requests[0].promptId, 103u) << "the help id is the prompt's own";
    EXPECT_EQ(app.m_pMainWnd, nullptr);
}

TEST_F(StartupTest, MainWindowIsTheDialogWhileItRuns)
{
    HWND dialog = nullptr;
    bool hadMainWindow = false;
    HWND mainWindow = nullptr;
    BOOL result = TRUE;
    {
        ModalDriver driver({WaitForDialog(kDialogCaption, &dialog), [&] {
                                // The dialog object is a local of InitInstance: read it while it lives.
                                const CWnd* main = AfxGetApp()->m_pMainWnd;
                                hadMainWindow = main != nullptr;
                                mainWindow = main ? main->m_hWnd : nullptr;
                                PostCommand(dialog, IDOK);
                                return true;
                            }});
        result = app.InitInstance();
        EXPECT_EQ(driver.seenCaptions(), std::vector<std::u16string>{kDialogCaption});
    }
    EXPECT_EQ(result, FALSE);
    EXPECT_TRUE(hadMainWindow);
    EXPECT_EQ(mainWindow, dialog);
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_FALSE(IsWindow(dialog));
}

TEST_F(StartupTest, NoMainWindowIsLeftWhenTheDialogCannotBeMade)
{
    // A module without the dialog's template.
    const HINSTANCE resources = AfxGetResourceHandle();
    int noModule = 0;
    AfxSetResourceHandle(reinterpret_cast<HINSTANCE>(&noModule));
    const BOOL result = app.InitInstance();
    AfxSetResourceHandle(resources);
    EXPECT_EQ(result, FALSE);
    EXPECT_EQ(app.m_pMainWnd, nullptr) << "the main window pointer outlived the dialog";
}

}  // namespace
