// The delivery tests' world on top of the tool's: a real SMTP peer
// (smtp_peer.py under /usr/bin/python3) with a certificate made by openssl
// for this run, and the configuration files that point at it.
#pragma once

#include "tools/outbox/tests/tool_fixture.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace messaging::testing {

// The tool's exit statuses the delivery tests expect, as its manual gives them.
inline constexpr int kSent = 0;
inline constexpr int kHeld = 69;
inline constexpr int kTemporary = 75;
inline constexpr int kConfig = 78;

// A helper server (the SMTP peer, a session bus, a stand-in service) started
// with its standard output on a pipe, killed when stopped or destroyed.
class Daemon {
public:
    ~Daemon() { Stop(); }

    // Starts `args` and answers the first line it prints, read within half a
    // minute; its standard error goes to /dev/null when `quiet`.
    std::string Start(const std::vector<std::string>& args, bool quiet = true);
    void Stop();

private:
    pid_t pid_ = -1;
    // Kept open until the daemon is stopped, so its closing of standard
    // output never meets a closed pipe.
    int output_ = -1;
};

class DeliveryTest : public OutboxToolTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the peer with this per-connection script and any further
    // smtp_peer.py options; answers its port.
    int StartPeer(const std::string& script, bool raw = false, const std::vector<std::string>& options = {});
    void StopPeer();

    // The usual SMTP settings for the peer: STARTTLS, a login with the
    // password from `passwordCommand`, and the test's certificate as extra
    // trust unless `withCa` is false.
    std::filesystem::path SmtpConfig(int port, bool withCa = true,
                                     const std::string& passwordCommand = "printf 'secret\\nsecond line\\n'");
    // `more` goes into the [sendmail] group after the program.
    std::filesystem::path SendmailConfig(const std::string& program, const std::string& more = "");
    std::filesystem::path WriteConfig(const std::string& text);

    // The messages the peer received, oldest first.
    std::vector<std::filesystem::path> Received() const;
    // The peer's event lines containing `text`.
    std::vector<std::string> Events(const std::string& text) const;
    // Mail `mail`'s line of the table `sendwick-outbox status` printed;
    // empty when it has none.
    static std::string StatusLine(const std::string& status, int mail);

    // A session bus of the test's own (dbus-daemon with a configuration of
    // its own, so nothing is activated), named to the tool by the
    // environment; its socket is beside the device root, whose name a bus
    // address cannot hold. Stopped with the test.
    void StartBus();

    static std::string Certificate();

    std::filesystem::path peerDir_;
    Daemon bus_;

private:
    Daemon peer_;
};

}  // namespace messaging::testing
