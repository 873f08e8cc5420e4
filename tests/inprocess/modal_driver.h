// Drives modal UI from inside the process: a timer of the core fires while
// any modal loop pumps, and runs the test's steps one at a time against
// this process's windows, read and pressed through the core's own API.
//
// Every dialog and message box the driver meets is recorded once, when it
// is first seen visible, so a test can check which boxes appeared and in
// what order. A step that never completes fails the test and cancels every
// open dialog, so a fault ends as a failure instead of a hang.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/core/windows.h"

// What a dialog or message box showed when the driver first saw it.
struct WindowSnapshot {
    HWND handle = nullptr;
    std::u16string caption;
    std::u16string text;  // a message box's static 0xFFFF
    HWND icon = nullptr;  // a message box's static 20
    DWORD iconStyle = 0;
    HWND owner = nullptr;
    bool ownerEnabled = false;  // the owner's state while this window was up
    int width = 0;
};

// This process's visible dialogs and message boxes (class "#32770"), oldest first.
std::vector<HWND> ProcessDialogs();
// The newest visible one with this caption, or NULL.
HWND FindDialog(const std::u16string& caption);
WindowSnapshot Snapshot(HWND dialog);
std::u16string TextOf(HWND window);

// A click on a dialog's control, as the display reports it: a posted
// WM_COMMAND that names the control.
void ClickControl(HWND dialog, int id);
// A command that no control sent (a menu, the caption's OK): lParam 0.
void PostCommand(HWND dialog, int id);

class ModalDriver {
public:
    // A step answers true once it is done; the next runs on a later tick.
    using Step = std::function<bool()>;

    explicit ModalDriver(std::vector<Step> steps);
    ~ModalDriver();
    ModalDriver(const ModalDriver&) = delete;
    ModalDriver& operator=(const ModalDriver&) = delete;

    bool finished() const { return next_ == steps_.size(); }
    const std::vector<WindowSnapshot>& seen() const { return seen_; }
    // The captions of the windows seen, in order.
    std::vector<std::u16string> seenCaptions() const;

private:
    static void OnTimer(HWND, UINT, UINT_PTR, DWORD);
    void Tick();
    void GiveUp();

    std::vector<Step> steps_;
    std::size_t next_ = 0;
    int idleTicks_ = 0;
    bool running_ = false;
    UINT_PTR timer_ = 0;
    std::vector<WindowSnapshot> seen_;
};

// Steps used by most tests.
// Waits for a visible dialog with this caption and hands its handle out.
ModalDriver::Step WaitForDialog(const std::u16string& caption, HWND* found);
// Waits for the box with this caption and presses its OK button.
ModalDriver::Step AnswerBox(const std::u16string& caption);
// Clicks a control of the dialog an earlier step found.
ModalDriver::Step Click(const HWND* dialog, int id);
