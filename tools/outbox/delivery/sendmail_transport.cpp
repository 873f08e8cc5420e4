// The program's standard input is a fresh open of the spool file whose file
// offset this process shares: when the program has exited, that offset says
// how far it read. A program that exits 0 before the end has not taken the
// mail, whatever it says. Once started it may deliver whatever becomes of
// this process, so the mail may arrive from the moment it starts.
#include "tools/outbox/delivery/sendmail_transport.h"

#include "tools/outbox/delivery/helper_process.h"
#include "tools/outbox/render/owned.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {

constexpr int kTemporaryFailure = 75;  // EX_TEMPFAIL
constexpr std::size_t kReplyLimit = 400;

// The last non-empty line the program wrote, as its reply.
std::string LastLine(int fd)
{
    std::string text;
    char buffer[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > 2 * kReplyLimit)
            text.erase(0, text.size() - 2 * kReplyLimit);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    const auto start = text.find_last_of('\n');
    std::string line = start == std::string::npos ? text : text.substr(start + 1);
    return line.substr(0, kReplyLimit);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

Outcome SendmailTransport::Send(const SpoolFile& spool, const Envelope& envelope, const SendWatch& watch, long seconds)
{
    // The program reads the file itself, so the whole mail goes into it first.
    if (!spool.complete())
        return Outcome{Verdict::Deferred, "the mail cannot be rendered"};
    const std::string ownPath = "/proc/self/fd/" + std::to_string(spool.fd);
    const Descriptor input(::open(ownPath.c_str(), O_RDONLY | O_CLOEXEC));
    const Descriptor output(
        ::open(std::filesystem::temp_directory_path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (input.get() < 0 || output.get() < 0)
        return Outcome{Verdict::Deferred, "cannot start the sendmail program: " + std::string(std::strerror(errno)),
                       Concern::EveryMail};
    std::vector<std::string> words = program_;
    for (const char* flag : {"-i", "-f"})
        words.emplace_back(flag);
    words.push_back(envelope.from);
    words.emplace_back("--");
    words.insert(words.end(), envelope.recipients.begin(), envelope.recipients.end());

    if (watch.mayArrive && !watch.mayArrive())
        return Outcome{Verdict::Deferred, "not started: the store cannot record the attempt"};
    auto helper = HelperProcess::Start(words, HelperProcess::Streams{input.get(), output.get(), output.get()});
    if (!helper)
        return Outcome{Verdict::Deferred, "cannot start the sendmail program: " + helper.error().message,
                       Concern::EveryMail};
    const long limit = std::max(1L, std::min(seconds, seconds_));
    const auto status = helper->Wait(HelperProcess::Clock::now() + std::chrono::seconds(limit), [&] {
        if (watch.progress)
            watch.progress(static_cast<std::uint64_t>(std::max<off_t>(0, ::lseek(input.get(), 0, SEEK_CUR))));
    });
    const off_t readTo = ::lseek(input.get(), 0, SEEK_CUR);
    const bool readAll = readTo >= 0 && static_cast<std::uint64_t>(readTo) >= spool.size;
    const std::string said = LastLine(output.get());
    if (!status) {
        const std::string why = "the sendmail program was stopped after " + std::to_string(limit) + " seconds";
        return Outcome{readAll ? Verdict::Uncertain : Verdict::Deferred, said.empty() ? why : why + ": " + said};
    }
    const std::string exit = "the sendmail program " + ExitText(*status);
    const std::string reply = said.empty() ? exit : exit + ": " + said;
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        return readAll ? Outcome{Verdict::Sent, reply}
                       : Outcome{Verdict::Held,
                                 "the sendmail program exited 0 after reading " + std::to_string(readTo) + " of " +
                                     std::to_string(spool.size) + " bytes"};
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == kTemporaryFailure)
        return Outcome{Verdict::Deferred, reply};
    if (WIFSIGNALED(*status))
        return Outcome{readAll ? Verdict::Uncertain : Verdict::Deferred, reply};
    return Outcome{Verdict::Held, reply};
}

Outcome SendmailTransport::Check()
{
    if (!GCharPtr(g_find_program_in_path(program_.front().c_str())))
        return Outcome{Verdict::Held, "the sendmail program cannot be run", Concern::EveryMail};
    return Outcome{Verdict::Sent, "the sendmail program can be run"};
}
