// The program's standard input is a fresh open of the spool file whose file
// offset this process shares: when the program has exited, that offset says
// how far it read. A program that exits 0 before the end has not taken the
// mail, whatever it says.
#include "tools/outbox/sendmail_transport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "tools/outbox/owned.h"

// Hands the spooled mail to an external program and judges delivery by its exit status together
// with how far it read. Send opens the input and an unnamed output file, spawns the program on
// them, polls until it exits, then derives the verdict from the shared file offset, the status and
// the last line written. Files take the place of pipes, so neither side can block on a full buffer
// while this process waits.
extern char** environ;

namespace {

constexpr int kTemporaryFailure = 75;  // EX_TEMPFAIL
constexpr std::size_t kReplyLimit = 400;

// The last non-empty line the program wrote, as its reply.
std::string LastLine(int fd)
{
    std::string text;
    char buffer[4096];
    ::lseek(fd, 0, SEEK_SET);
    // The program's writes moved the shared offset to the end, hence the seek to the start before
    // this loop.
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
        // Keeps just the last 800 bytes, so a program that writes a lot cannot grow the string
        // without bound.
        if (text.size() > 2 * kReplyLimit)
            text.erase(0, text.size() - 2 * kReplyLimit);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // Trailing line ends are gone by now, so "a\nb\n\n" yields "b"; text without a line break is
    // taken whole.
    const auto start = text.find_last_of('\n');
    std::string line = start == std::string::npos ? text : text.substr(start + 1);
    return line.substr(0, kReplyLimit);
}

std::string ExitText(int status)
{
    if (WIFSIGNALED(status))
        return "the sendmail program was killed by signal " + std::to_string(WTERMSIG(status));
    return "the sendmail program exited " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

Outcome SendmailTransport::Send(const SpoolFile& spool, const Envelope& envelope, const ProgressFunction& progress)
{
    const std::string ownPath = "/proc/self/fd/" + std::to_string(spool.fd);
    // Opening through /proc gives a separate file offset that starts at 0. A dup of `spool.fd`
    // would share its offset and could start in the middle.
    const int input = ::open(ownPath.c_str(), O_RDONLY | O_CLOEXEC);
    // O_TMPFILE creates a file without a name, which disappears with its last descriptor, so no
    // exit path has to delete it.
    const int output = ::open(std::filesystem::temp_directory_path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (input < 0 || output < 0) {
        const std::string why = std::strerror(errno);
        if (input >= 0)
            ::close(input);
        if (output >= 0)
            ::close(output);
        return Outcome{Verdict::Deferred, "cannot start the sendmail program: " + why, true};
    }
    std::vector<std::string> words = program_;
    for (const char* flag : {"-i", "-f"})
        words.emplace_back(flag);
    words.push_back(envelope.from);
    // Ends the options, so a recipient that starts with '-' is still read as an address.
    words.emplace_back("--");
    words.insert(words.end(), envelope.recipients.begin(), envelope.recipients.end());
    // Holds pointers into the strings of `words`, which must not change from here until the spawn.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lack the close-on-exec flag, so the program keeps 0, 1 and 2 while
    // the originals close.
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawn_file_actions_adddup2(&actions, output, 2);
    pid_t pid = 0;
    // Returns the error number itself, which is why the failure text uses `spawned` and not errno.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ::close(input);
        ::close(output);
        return Outcome{Verdict::Deferred, "cannot start the sendmail program: " + std::string(std::strerror(spawned)), true};
    }

    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // waitpid answers 0 while the program runs, so the loop reports progress and sleeps; an
        // interrupted call is simply tried again.
        if (done == pid || (done < 0 && errno != EINTR))
            break;
        if (progress)
            progress(static_cast<std::uint64_t>(std::max<off_t>(0, ::lseek(input, 0, SEEK_CUR))));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const off_t readTo = ::lseek(input, 0, SEEK_CUR);
    ::close(input);
    const std::string said = LastLine(output);
    ::close(output);
    // A failed seek gives -1 and counts as not read. With 1000 bytes spooled and the offset at
    // 600, an exit status of 0 leads to Held, not Sent.
    const bool readAll = readTo >= 0 && static_cast<std::uint64_t>(readTo) >= spool.size;
    const std::string reply = said.empty() ? ExitText(status) : ExitText(status) + ": " + said;

    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return readAll ? Outcome{Verdict::Sent, reply}
                       : Outcome{Verdict::Held, "the sendmail program exited 0 after reading " + std::to_string(readTo) +
                                                    " of " + std::to_string(spool.size) + " bytes"};
    if (WIFEXITED(status) && WEXITSTATUS(status) == kTemporaryFailure)
        return Outcome{Verdict::Deferred, reply};
    if (WIFSIGNALED(status))
        return Outcome{readAll ? Verdict::Uncertain : Verdict::Deferred, reply};
    return Outcome{Verdict::Held, reply};
}

Outcome SendmailTransport::Check()
{
    // Looks the program up in PATH, as posix_spawnp does in Send, without starting it. The
    // temporary holder frees the found path.
    if (!GCharPtr(g_find_program_in_path(program_.front().c_str())))
        return Outcome{Verdict::Held, "the sendmail program cannot be run", true};
    return Outcome{Verdict::Sent, "the sendmail program can be run"};
}
