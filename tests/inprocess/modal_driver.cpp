// The modal driver's timer, its record of the windows it met, and the
// window lookups it shares with the tests.
#include "tests/inprocess/modal_driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "platform/core/message_box.h"

namespace {

// With the limit below, a step is given up on its 3001st unsuccessful tick in a row, so after 30
// seconds at the earliest.
constexpr UINT kTickMilliseconds = 10;
// Counted in ticks, not time: a loaded machine only makes the wait longer.
constexpr int kIdleTickLimit = 3000;

// The timer callback gets no pointer to its driver and finds it here, so only one driver may exist
// at a time.
ModalDriver* g_current = nullptr;

BOOL CollectDialog(HWND window, LPARAM param)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    // A longer class name is cut to 15 characters, which still cannot equal "#32770".
    WCHAR className[16] = {};
    if (process == static_cast<DWORD>(getpid()) && GetClassNameW(window, className, 16) &&
        std::u16string(className) == u"#32770" && IsWindowVisible(window))
        reinterpret_cast<std::vector<HWND>*>(param)->push_back(window);
    // TRUE keeps the enumeration going; FALSE would stop it at this window.
    return TRUE;
}

}  // namespace

std::vector<HWND> ProcessDialogs()
{
    std::vector<HWND> dialogs;
    EnumWindows(CollectDialog, reinterpret_cast<LPARAM>(&dialogs));
    return dialogs;
}

HWND FindDialog(const std::u16string& caption)
{
    HWND found = nullptr;
    // Runs to the end instead of stopping at a match: the list is oldest first, so the last match
    // is the newest.
    for (HWND dialog : ProcessDialogs())
        if (TextOf(dialog) == caption)
            found = dialog;
    return found;
}

std::u16string TextOf(HWND window)
{
    const int length = GetWindowTextLengthW(window);
    // One place more than the length, for the terminator, which the resize then drops: "Warning."
    // needs 9 and ends as 8.
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
    return text;
}

WindowSnapshot Snapshot(HWND dialog)
{
    WindowSnapshot snapshot;
    snapshot.handle = dialog;
    snapshot.caption = TextOf(dialog);
    if (HWND text = GetDlgItem(dialog, 0xFFFF))
        snapshot.text = TextOf(text);
    snapshot.icon = GetDlgItem(dialog, 20);
    if (snapshot.icon)
        snapshot.iconStyle = static_cast<DWORD>(GetWindowLongW(snapshot.icon, GWL_STYLE));
    snapshot.owner = GetOwner(dialog);
    // Read now because the owner is enabled again once the box closes.
    snapshot.ownerEnabled = snapshot.owner && IsWindowEnabled(snapshot.owner);
    RECT rect{};
    GetWindowRect(dialog, &rect);
    snapshot.width = rect.right - rect.left;
    return snapshot;
}

void ClickControl(HWND dialog, int id)
{
    // Posted, not sent: a sent click would run the handler inside the driver's step, and a box
    // opened there would find running_ set and never be answered.
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

void PostCommand(HWND dialog, int id)
{
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), 0);
}

ModalDriver::ModalDriver(std::vector<Step> steps) : steps_(std::move(steps))
{
    g_current = this;
    // Without a window the system picks the timer's id, so the returned value is the one to kill
    // later.
    timer_ = SetTimer(nullptr, 0, kTickMilliseconds, OnTimer);
    EXPECT_NE(timer_, 0u) << "no timer to drive the dialogs with";
}

ModalDriver::~ModalDriver()
{
    if (timer_)
        KillTimer(nullptr, timer_);
    // A tick still queued after KillTimer finds no driver here and does nothing.
    g_current = nullptr;
    EXPECT_TRUE(finished()) << "the modal run ended before step " << next_ + 1 << " of " << steps_.size();
}

std::vector<std::u16string> ModalDriver::seenCaptions() const
{
    std::vector<std::u16string> captions;
    for (const WindowSnapshot& window : seen_)
        captions.push_back(window.caption);
    return captions;
}

void ModalDriver::OnTimer(HWND, UINT, UINT_PTR, DWORD)
{
    // A step may run a modal loop of its own, which fires this timer again.
    if (g_current && !g_current->running_) {
        g_current->running_ = true;
        g_current->Tick();
        g_current->running_ = false;
    }
}

void ModalDriver::Tick()
{
    // Comes before the finished() check, so boxes that appear after the last step are recorded as
    // well.
    for (HWND dialog : ProcessDialogs())
        if (std::none_of(seen_.begin(), seen_.end(), [&](const WindowSnapshot& s) { return s.handle == dialog; }))
            seen_.push_back(Snapshot(dialog));
    if (finished())
        return;
    if (steps_[next_]()) {
        ++next_;
        // The limit applies to each step by itself, not to the whole run.
        idleTicks_ = 0;
    } else if (++idleTicks_ > kIdleTickLimit) {
        GiveUp();
    }
}

void ModalDriver::GiveUp()
{
    ADD_FAILURE() << "step " << next_ + 1 << " of " << steps_.size() << " never completed";
    // Counts all steps as done, so no more run and the destructor does not report a second
    // failure.
    next_ = steps_.size();
    // Cancel what is open, newest first, so the test returns.
    std::vector<HWND> open = ProcessDialogs();
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        PostCommand(*it, IDCANCEL);
}

ModalDriver::Step WaitForDialog(const std::u16string& caption, HWND* found)
{
    return [caption, found] {
        *found = FindDialog(caption);
        return *found != nullptr;
    };
}

ModalDriver::Step Click(const HWND* dialog, int id)
{
    // Takes the handle's address because the list of steps is built before the dialog exists; it
    // is read only when the step runs.
    return [dialog, id] {
        ClickControl(*dialog, id);
        return true;
    };
}

ModalDriver::Step AnswerBox(const std::u16string& caption)
{
    return [caption] {
        HWND box = FindDialog(caption);
        if (box)
            ClickControl(box, IDOK);
        return box != nullptr;
    };
}
