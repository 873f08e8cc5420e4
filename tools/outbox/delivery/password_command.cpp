// Running the password or token command without a shell; its standard input and
// error stay the user's, so a prompt or a complaint reaches them. Only the
// first line is read, and at most a few kilobytes of it.
#include "tools/outbox/delivery/password_command.h"

#include "tools/outbox/delivery/helper_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr std::size_t kLongestOutput = 4096;

class Pipe {
public:
    // Only the read end is non-blocking, so Drain returns at once while the command is silent; the
    // command's own writes still block as programs expect. Close-on-exec keeps the original
    // descriptors out of started programs.
    Pipe() { ok_ = ::pipe2(fds_, O_CLOEXEC) == 0 && ::fcntl(fds_[0], F_SETFL, O_NONBLOCK) == 0; }
    ~Pipe()
    {
        CloseWriteEnd();
        if (fds_[0] >= 0)
            ::close(fds_[0]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool ok() const { return ok_; }
    int readEnd() const { return fds_[0]; }
    int writeEnd() const { return fds_[1]; }
    void CloseWriteEnd()
    {
        if (fds_[1] >= 0)
            ::close(fds_[1]);
        // Marks the end as closed, so the destructor does not close a number that may since belong
        // to another file.
        fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
    bool ok_ = false;
};

// Takes what the pipe holds now, without waiting.
void Drain(int fd, std::string& out)
{
    char buffer[512];
    while (out.size() < kLongestOutput) {
        // Asks for no more than the room left: with 4000 bytes held, 96. End of file, an empty
        // pipe and a read error all end the loop alike.
        const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, kLongestOutput - out.size()));
        if (got <= 0)
            break;
        out.append(buffer, static_cast<std::size_t>(got));
    }
    explicit_bzero(buffer, sizeof buffer);
}

}  // namespace

messaging::OutboxResult<std::string> RunSecretCommand(const std::vector<std::string>& command, const std::string& key,
                                                      const std::string& what)
{
    const auto Failed = [&](const std::string& why) {
        return messaging::OutboxError{messaging::OutboxFailure::TryLater, key + " " + why};
    };
    Pipe pipe;
    if (!pipe.ok())
        return Failed("cannot be run: " + std::string(std::strerror(errno)));
    auto helper = HelperProcess::Start(command, HelperProcess::Streams{-1, pipe.writeEnd(), -1});
    if (!helper)
        return Failed(helper.error().message);
    pipe.CloseWriteEnd();
    std::string out;
    const auto status =
        helper->Wait(HelperProcess::Clock::now() + kPasswordCommandTime, [&] { Drain(pipe.readEnd(), out); });
    // What the command wrote between the last tick and its exit is still in the pipe.
    Drain(pipe.readEnd(), out);
    // With no line break, length is npos and substr takes the whole output; "abc\r\n" gives "abc".
    const std::size_t length = out.find_first_of("\r\n");
    std::string secret = out.substr(0, length);
    explicit_bzero(out.data(), out.size());
    if (!status) {
        explicit_bzero(secret.data(), secret.size());
        return Failed("gave no answer within " + std::to_string(kPasswordCommandTime.count()) + " seconds");
    }
    // A command that fails is not believed even if it printed a line, so that line is wiped and
    // dropped.
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        explicit_bzero(secret.data(), secret.size());
        return Failed(ExitText(*status));
    }
    if (secret.empty())
        return Failed("printed no " + what);
    return secret;
}
