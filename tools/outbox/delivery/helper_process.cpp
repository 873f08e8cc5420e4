// Spawning in a new process group and waiting with a deadline by polling,
// which keeps the caller free to report progress meanwhile.
#include "tools/outbox/delivery/helper_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

extern char** environ;

namespace {

// Whether a helper reading our standard input would read our terminal while
// we hold its foreground.
bool SharesOurTerminal(int in)
{
    return in < 0 && ::isatty(STDIN_FILENO) == 1 && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

// Moves the terminal's foreground; a process outside the foreground asking
// for it would otherwise be stopped by SIGTTOU.
void GiveForeground(pid_t group)
{
    struct sigaction ignore {};
    struct sigaction before {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGTTOU, &ignore, &before);
    ::tcsetpgrp(STDIN_FILENO, group);
    ::sigaction(SIGTTOU, &before, nullptr);
}

}  // namespace

messaging::OutboxResult<HelperProcess> HelperProcess::Start(const std::vector<std::string>& argv, Streams streams)
{
    std::vector<char*> words;
    for (const std::string& word : argv)
        words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int targets[] = {0, 1, 2};
    const int sources[] = {streams.in, streams.out, streams.err};
    for (int i = 0; i < 3; ++i)
        if (sources[i] >= 0)
            posix_spawn_file_actions_adddup2(&actions, sources[i], targets[i]);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, words[0], &actions, &attributes, words.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return messaging::OutboxError{messaging::OutboxFailure::CannotReadOrWrite,
                                      "cannot run " + argv.front() + ": " + std::strerror(spawned)};
    const bool terminal = SharesOurTerminal(streams.in);
    if (terminal) {
        GiveForeground(pid);
        // It may have read before it had the terminal, and been stopped for it.
        ::kill(-pid, SIGCONT);
    }
    return HelperProcess(pid, terminal);
}

HelperProcess::~HelperProcess()
{
    if (pid_ > 0) {
        EndGroup();
        ::waitpid(pid_, nullptr, 0);
    }
}

void HelperProcess::EndGroup()
{
    ::kill(-pid_, SIGKILL);
    if (terminal_)
        GiveForeground(::getpgrp());
    terminal_ = false;
}

std::optional<int> HelperProcess::Wait(Clock::time_point deadline, const std::function<void()>& tick)
{
    for (;;) {
        // Looked at without reaping: until the helper is reaped its group
        // id cannot be taken by another, so ending the group reaches only
        // what the helper left running.
        siginfo_t info{};
        const int looked = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
        if ((looked == 0 && info.si_pid == pid_) || (looked < 0 && errno != EINTR)) {
            EndGroup();
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
            return status;
        }
        if (Clock::now() >= deadline) {
            EndGroup();
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return std::nullopt;
        }
        if (tick)
            tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::string ExitText(int status)
{
    if (WIFSIGNALED(status))
        return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "exited " + std::to_string(WEXITSTATUS(status));
}
