// A helper program (the password command, the sendmail program) run with a
// time limit. It starts in a process group of its own, and that whole group
// is ended when the helper has exited or its time is up, so nothing it
// started outlives it holding our pipes or the send lock's run. A helper
// that shares our terminal as its input gets the terminal's foreground
// while it runs, so a prompt can still be answered.
#pragma once

#include "platform/messaging/outbox/outbox_failure.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class HelperProcess {
public:
    using Clock = std::chrono::steady_clock;

    // The helper's standard streams; -1 leaves ours to it.
    struct Streams {
        int in = -1;
        int out = -1;
        int err = -1;
    };

    // Starts `argv` (found on PATH) or says why it cannot be run.
    static messaging::OutboxResult<HelperProcess> Start(const std::vector<std::string>& argv, Streams streams);

    HelperProcess(HelperProcess&& other) noexcept : pid_(other.pid_), terminal_(other.terminal_) { other.pid_ = -1; }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    HelperProcess& operator=(HelperProcess&&) = delete;
    ~HelperProcess();

    // Waits for the helper's exit until `deadline`, calling `tick` about 20
    // times a second meanwhile; its wait status, or nothing when its time
    // ran out (the group is then killed). The group ends either way.
    std::optional<int> Wait(Clock::time_point deadline, const std::function<void()>& tick = {});

private:
    HelperProcess(pid_t pid, bool terminal) : pid_(pid), terminal_(terminal) {}
    void EndGroup();

    pid_t pid_;
    bool terminal_;  // holds our terminal's foreground
};

// "exited 3" or "was killed by signal 9", for a wait status.
std::string ExitText(int status);
