// The program fixture: device root, start-up names and, at the end, a
// message queue left as a fresh process would have it.
#include "tests/inprocess/program_fixture.h"

#include <fstream>
#include <iterator>

#include "platform/afx/win_main.h"
#include "platform/core/module.h"
#include "platform/core/resources.h"
#include "platform/core/utf.h"
#include "tests/inprocess/modal_driver.h"

namespace fs = std::filesystem;

namespace {

WCHAR g_commandLine[] = u"";

void OnDrainTimer(HWND, UINT, UINT_PTR, DWORD) {}

// A dialog that was the main window posts a quit message when it goes; a
// later test's modal loop would end on it at once. The quit message is
// only handed out once the queue is empty, and a timer's message arrives
// only after that check, so waiting for a timer takes it out.
void DrainQuitMessage()
{
    const UINT_PTR timer = SetTimer(nullptr, 0, 1, OnDrainTimer);
    ASSERT_NE(timer, 0u);
    MSG message{};
    do {
        if (GetMessageW(&message, nullptr, 0, 0) < 0)
            break;
    } while (!(message.message == WM_TIMER && message.wParam == timer));
    KillTimer(nullptr, timer);
}

}  // namespace

ProgramTest::ProgramTest()
{
    EXPECT_TRUE(AfxWinInit(GetModuleHandleW(nullptr), nullptr, g_commandLine, 5));
}

ProgramTest::~ProgramTest()
{
    DrainQuitMessage();
    EXPECT_TRUE(ProcessDialogs().empty()) << "a dialog outlived its test";
}

std::u16string ProgramTest::ExecutableBaseName()
{
    fs::path name = fs::read_symlink("/proc/self/exe").filename();
    return *core::Utf8ToUtf16(name.replace_extension().string());
}

fs::path ProgramTest::GameFolder() const
{
    return root_.path() / "My Documents" / "Korvane Zarq Gamefiles";
}

void ProgramTest::WriteFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::optional<std::string> ProgramTest::ReadFile(const fs::path& path)
{
    if (!fs::exists(path))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
