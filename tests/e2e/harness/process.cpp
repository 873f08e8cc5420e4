// Spawning, waiting for and capturing child processes.
#include "tests/e2e/harness/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Children start through one spawn routine, which applies the caller's changes to a copy of this
// process's environment and throws when the start fails. Short commands are run to completion with
// their output read from a pipe; longer-lived children lead their own process group and are
// polled. A child can be reaped only once, so the polling keeps the decoded status, and both
// waiting and destruction go through that same check.
extern char** environ;

namespace e2e {

namespace {

std::vector<std::string> BuildEnvironment(const EnvironmentChanges& changes)
{
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        // The first equals sign ends the name, so "A=b=c" gives A the value "b=c". An entry
        // without one is dropped.
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : variables)
        result.push_back(name + "=" + value);
    return result;
}

// The pointers lead into the strings' own buffers, so the vector must outlive them and stay
// unchanged. The closing null ends the list for the spawn call.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

pid_t Spawn(const std::vector<std::string>& argv, const EnvironmentChanges& changes,
            const posix_spawn_file_actions_t* actions, bool ownGroup = false)
{
    std::vector<std::string> args = argv;
    std::vector<std::string> env = BuildEnvironment(changes);
    auto argp = Pointers(args);
    auto envp = Pointers(env);
    pid_t pid = -1;
    // posix_spawnp looks the program up in this process's PATH.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the child's own pid the group id, which the destructor relies on when it
        // signals -pid_.
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    // The error comes back as the return value, not through errno.
    const int rc = posix_spawnp(&pid, argp[0], actions, &attributes, argp.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

int DecodeStatus(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

void PauseBriefly()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::optional<Scheduling> SchedulingOf(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(file, stat))
        return std::nullopt;
    // The command name may hold spaces; the fields after it are plain.
    const auto end = stat.rfind(')');
    if (end == std::string::npos)
        return std::nullopt;
    // The first value after the name is field 3, so field n sits at index n - 3: nice at 16 and
    // policy at 38, which needs at least 39 values.
    std::istringstream fields(stat.substr(end + 1));
    std::vector<std::string> values;
    for (std::string field; fields >> field;)
        values.push_back(field);
    // Fields 19 (nice) and 41 (policy), counted from the pid as field 1.
    constexpr std::size_t kNice = 19 - 3, kPolicy = 41 - 3;
    if (values.size() <= kPolicy)
        return std::nullopt;
    return Scheduling{std::stol(values[kNice]), std::stol(values[kPolicy])};
}

CommandResult RunCommand(const std::vector<std::string>& argv, const EnvironmentChanges& changes)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    pid_t pid = -1;
    try {
        pid = Spawn(argv, changes, &actions);
    } catch (...) {
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[0]);
        close(pipeFds[1]);
        throw;
    }
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go before reading starts; while it is open, read would never
    // report the end of the output.
    close(pipeFds[1]);
    CommandResult result;
    char buffer[4096];
    // The pipe is drained before waitpid, since a child with more output than the pipe holds would
    // block and never exit. An interrupted read is retried.
    for (;;) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0)
            result.output.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(pipeFds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    result.status = DecodeStatus(status);
    return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const EnvironmentChanges& changes,
                           const std::optional<std::string>& standardError)
{
    if (!standardError) {
        pid_ = Spawn(argv, changes, nullptr, true);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, standardError->c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    try {
        pid_ = Spawn(argv, changes, &actions, true);
    } catch (...) {
        posix_spawn_file_actions_destroy(&actions);
        throw;
    }
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess()
{
    // The whole group: a child that started helpers of its own (a session
    // bus, a compositor's X server) leaves none behind.
    if (Running()) {
        kill(-pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

// Not a pure query: the call that finds the child ended also reaps it and stores its status. Later
// calls answer from status_ and never wait on a pid the system may have reused.
bool ChildProcess::Running()
{
    if (status_)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = DecodeStatus(status);
        return false;
    }
    return true;
}

std::optional<int> ChildProcess::WaitForExit(Clock::duration timeout)
{
    // The result of the wait is not needed, because status_ stays empty on a timeout. The
    // condition is tested before the deadline, so even a zero timeout checks once.
    WaitUntil([this] { return !Running(); }, timeout);
    return status_;
}

}  // namespace e2e
