// The delivery tests' world on top of the tool's: a real SMTP peer
// (smtp_peer.py under /usr/bin/python3) with a certificate made by openssl
// for this run, and the configuration files that point at it.
#pragma once

#include "tools/outbox/tests/tool_fixture.h"

#include <string>
#include <vector>

namespace messaging::testing {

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

    static std::string Certificate();

    std::filesystem::path peerDir_;

private:
    pid_t peer_ = -1;
    int peerOutput_ = -1;
};

}  // namespace messaging::testing
