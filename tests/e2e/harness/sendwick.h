// The program under test, started as a user would start it, on a given
// device, and worked through its windows: the dialog, its send button and
// caption OK, and the OK of a message box. Every wait has a deadline; a
// window that does not come in time fails the test with a message.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/harness/device.h"
#include "tests/e2e/harness/process.h"
#include "tests/e2e/harness/x_display.h"

namespace e2e {

inline constexpr const char* kDialogTitle = "Korvane Zarq Sendwick";

// The executable the build made.
std::filesystem::path BuiltExecutable();

// A relative folder path longer than the device's 260-character limit.
inline std::string LongFolders()
{
    std::string folders;
    for (char number = '1'; number <= '4'; ++number)
        folders +=
            std::string("Ein recht langer Ordnername für die Spielstände von Korvane Zarq, Nummer ") + number + "/";
    return folders;
}

// How many seconds a test waits for something the program does at once.
inline constexpr auto kPatience = std::chrono::seconds(20);

struct Launch {
    std::filesystem::path executable = BuiltExecutable();
    // Another X display than the test's (":N").
    std::optional<std::string> display;
    // Where the program's standard error goes, instead of the test's log.
    std::optional<std::filesystem::path> standardError;
    // Set or removed on top of what every start gets.
    EnvironmentChanges environment;
};

struct BoxSeen {
    std::string title;
    bool ownedByDialog = false;
};

// What a user saw after an action: the boxes, in order (each answered with
// OK), and how the program ended.
struct Outcome {
    std::vector<BoxSeen> boxes;
    std::optional<int> exitStatus;  // nullopt: still running at the deadline
};

class Sendwick {
public:
    Sendwick(const Device& device, XDisplay& display, const Launch& launch = {});

    pid_t pid() const { return process_.pid(); }
    bool Running() { return process_.Running(); }

    TopLevel WaitForDialog();
    // A shown window of this process with the title, other than the dialog.
    TopLevel WaitForBox(const std::string& title);
    std::optional<TopLevel> BoxNow(const std::string& title);

    // Wait until the program has painted the dialog (its send button
    // shows), or a box (its caption shows as the dialog's does). Qt paints
    // a window only after it has handled the window's map, its request to
    // be activated included, so a test that sends the window away after
    // this cannot have that request bring it back.
    void WaitUntilPainted(const TopLevel& dialog);
    void WaitUntilPainted(const TopLevel& box, const TopLevel& dialog);

    void PressSend(const TopLevel& dialog);
    void PressCaptionOk(const TopLevel& dialog);
    void PressBoxOk(const TopLevel& box);

    // Presses send, then OK in every box that comes, until the program ends.
    Outcome SendAndFinish();
    Outcome AnswerBoxesUntilExit(const TopLevel& dialog);

    // The exit status, or nullopt when the program is still running.
    std::optional<int> WaitForExit(Clock::duration timeout = kPatience);

private:
    XDisplay& display_;
    ChildProcess process_;
};

}  // namespace e2e
