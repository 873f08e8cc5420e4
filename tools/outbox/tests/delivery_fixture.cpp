// Starting and stopping the peer for the delivery tests.
#include "tools/outbox/tests/delivery_fixture.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

// Runs the helper processes of the delivery tests and reads back the files the SMTP peer leaves.
// Daemon spawns a program with its standard output on a pipe and takes the first line as its
// answer: a port from the peer, an address from the bus. StartPeer hands the peer a directory
// under the test's root, which Received and Events read later, so SetUp has to create it first.
// Children inherit `environ`, so variables set with setenv reach only the programs started
// afterwards.
extern char** environ;

namespace messaging::testing {

namespace {

std::filesystem::path CertificateDir()
{
    // Built once per process, so its tests share one key pair. A failure is kept too, as an empty
    // path, and each SetUp then stops at its assertion.
    static const std::filesystem::path dir = [] {
        // mkdtemp replaces the X characters in place, so this must be a writable string, and
        // `made` points into it.
        std::string pattern = (std::filesystem::temp_directory_path() / "sendwick-cert-XXXXXX").string();
        const char* made = mkdtemp(pattern.data());
        if (!made)
            return std::filesystem::path();
        const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                                    "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
            std::string(made) + "/key.pem' -out '" + made + "/cert.pem' 2>/dev/null";
        return std::system(command.c_str()) == 0 ? std::filesystem::path(made) : std::filesystem::path();
    }();
    return dir;
}

}  // namespace

std::string DeliveryTest::Certificate()
{
    return (CertificateDir() / "cert.pem").string();
}

void DeliveryTest::SetUp()
{
    OutboxToolTest::SetUp();
    ASSERT_FALSE(CertificateDir().empty()) << "openssl could not make a certificate";
    peerDir_ = root() / "peer";
    std::filesystem::create_directories(peerDir_);
}

void DeliveryTest::TearDown()
{
    StopPeer();
    bus_.Stop();
    OutboxToolTest::TearDown();
}

void DeliveryTest::StartBus()
{
    const auto config = root() / "bus.conf";
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                             "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:dir="
                          << root().parent_path().string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow "
                             "send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    // With --nofork the spawned process stays the bus itself, so Stop kills the right pid; the
    // address goes to descriptor 1, which is the pipe.
    const std::string address =
        bus_.Start({"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"});
    ASSERT_THAT(address, ::testing::HasSubstr("unix:"));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
}

std::string Daemon::Start(const std::vector<std::string>& args, bool quiet)
{
    // Without this a second Start would lose the earlier pid and leak its descriptor.
    Stop();
    int pipe[2];
    // Close-on-exec keeps both pipe ends out of spawned programs; the copy made as descriptor 1
    // does not carry the flag and survives the exec.
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return "";
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // After a failed spawn the pid is unspecified, and Stop must not signal it.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
    // The parent's write end is closed as well, or a child that exits without printing would never
    // show as end of file below.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    output_ = pipe[0];
    std::string line;
    pollfd wait{output_, POLLIN, 0};
    char c = 0;
    // One byte at a time, so nothing after the newline is consumed. The 30000 ms limit applies to
    // each byte; a timeout or end of file returns what has arrived so far.
    while (pid_ > 0 && ::poll(&wait, 1, 30000) == 1 && ::read(output_, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

void Daemon::Stop()
{
    // Both members go back to -1, so repeated calls from TearDown, Start and the destructor do
    // nothing more. waitpid reaps the killed child.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (output_ >= 0) {
        ::close(output_);
        output_ = -1;
    }
}

int DeliveryTest::StartPeer(const std::string& script, bool raw, const std::vector<std::string>& options)
{
    std::vector<std::string> args = {"/usr/bin/python3",
                                     SMTP_PEER,
                                     "--out",
                                     peerDir_.string(),
                                     "--script",
                                     script,
                                     "--cert",
                                     Certificate(),
                                     "--key",
                                     (CertificateDir() / "key.pem").string(),
                                     "--password",
                                     "secret"};
    if (raw)
        args.push_back("--raw");
    args.insert(args.end(), options.begin(), options.end());
    // The peer prints its port.
    const std::string port = peer_.Start(args, false);
    // No line at all gives -1; a line that does not begin with a number gives 0.
    return port.empty() ? -1 : std::atoi(port.c_str());
}

void DeliveryTest::StopPeer()
{
    peer_.Stop();
}

std::filesystem::path DeliveryTest::WriteConfig(const std::string& text)
{
    const auto path = root() / "sendwick.conf";
    // The temporary stream is flushed and closed at the end of this statement, before the path is
    // handed out. Each call overwrites the same file, so a test has one current configuration.
    std::ofstream(path) << text;
    return path;
}

std::filesystem::path DeliveryTest::SmtpConfig(int port, bool withCa, const std::string& passwordCommand)
{
    return WriteConfig(
        "[delivery]\nmethod = smtp\nfrom = Player <player@example.org>\n\n[smtp]\nurl = smtp://127.0.0.1:" +
        std::to_string(port) + "\nuser = player@example.org\npassword-command = " + passwordCommand + "\n" +
        (withCa ? "ca-file = " + Certificate() + "\n" : std::string()));
}

std::filesystem::path DeliveryTest::SendmailConfig(const std::string& program, const std::string& more)
{
    return WriteConfig("[delivery]\nmethod = sendmail\nfrom = Player <player@example.org>\n\n[sendmail]\nprogram = " +
                       program + "\n" + more);
}

std::vector<std::filesystem::path> DeliveryTest::Received() const
{
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> files;
    for (const auto& entry : std::filesystem::directory_iterator(peerDir_))
        if (entry.path().extension() == ".eml")
            files.emplace_back(entry.last_write_time(), entry.path());
    // Pairs compare by time first, then by path, which settles equal times.
    std::sort(files.begin(), files.end());
    std::vector<std::filesystem::path> paths;
    for (const auto& [time, path] : files)
        paths.push_back(path);
    return paths;
}

std::vector<std::string> DeliveryTest::Events(const std::string& text) const
{
    std::vector<std::string> lines;
    std::istringstream log(ReadText(peerDir_ / "events.txt"));
    for (std::string line; std::getline(log, line);)
        if (line.find(text) != std::string::npos)
            lines.push_back(line);
    return lines;
}

std::string DeliveryTest::StatusLine(const std::string& status, int mail)
{
    // The leading newline and trailing space keep mail 1 from matching 11 or 21, and keep the
    // table's first line from matching. In "H\n1 a\n2 b\n" mail 1 is found at 1, and the 5 - 1 - 1
    // = 3 characters from 2 are "1 a".
    const std::size_t at = status.find("\n" + std::to_string(mail) + " ");
    if (at == std::string::npos)
        return "";
    return status.substr(at + 1, status.find('\n', at + 1) - at - 1);
}

}  // namespace messaging::testing
