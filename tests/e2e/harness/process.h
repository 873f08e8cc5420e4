// Child processes for the end-to-end tests: the program under test started
// with posix_spawn in an environment of the test's choosing, and short helper
// commands (xdotool, sqlite3, python3) run to completion with their
// output captured.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

using Clock = std::chrono::steady_clock;

// Variables to set (a value) or remove (nullopt) on top of this process's environment.
using EnvironmentChanges = std::map<std::string, std::optional<std::string>>;

struct CommandResult {
    int status = -1;  // the exit status, or -1 when the command did not exit normally
    std::string output;
};

// Runs argv[0] (looked up in PATH) and waits for it; stdout is captured,
// stderr passes through to the test's log.
CommandResult RunCommand(const std::vector<std::string>& argv, const EnvironmentChanges& changes = {});

class ChildProcess {
public:
    // With standardError, the child's standard error goes to that file
    // (created or truncated) instead of the test's log.
    ChildProcess(const std::vector<std::string>& argv, const EnvironmentChanges& changes,
                 const std::optional<std::string>& standardError = std::nullopt);
    // The child leads a process group of its own.
    ~ChildProcess();  // kills the group of a child still running, and reaps it
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool Running();
    // The exit status once the child has exited on its own before the
    // deadline; nullopt while it runs, -1 when a signal ended it.
    std::optional<int> WaitForExit(Clock::duration timeout);

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// How the kernel schedules a process's main thread.
struct Scheduling {
    long nice = 0;
    long policy = 0;
    bool operator==(const Scheduling&) const = default;
};

// Read from /proc; nullopt once the process is gone.
std::optional<Scheduling> SchedulingOf(pid_t pid);

// One short pause of a polling loop.
void PauseBriefly();

// Polls condition until it holds or the timeout passes; tells which.
template <class Condition> bool WaitUntil(Condition condition, Clock::duration timeout = std::chrono::seconds(15))
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (condition())
            return true;
        if (Clock::now() >= deadline)
            return false;
        PauseBriefly();
    }
}

}  // namespace e2e
