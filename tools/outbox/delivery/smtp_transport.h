// Handing mail to an SMTP server with libcurl: one easy handle for the run,
// so one connection and one login serve every mail; TLS is required unless
// the settings say none (loopback only), certificates are always verified,
// and the message is streamed from the spool as the spool renders it.
#pragma once

#include "tools/outbox/delivery/curl_sockets.h"
#include "tools/outbox/delivery/delivery_config.h"
#include "tools/outbox/delivery/transport.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>

class SmtpTransport : public Transport {
public:
    // The password or token is handed to libcurl and wiped from the
    // caller's string.
    SmtpTransport(const SmtpSettings& settings, std::string& secret);
    ~SmtpTransport() override;
    SmtpTransport(const SmtpTransport&) = delete;
    SmtpTransport& operator=(const SmtpTransport&) = delete;

    Outcome Send(const SpoolFile& spool, const Envelope& envelope, const SendWatch& watch, long seconds) override;
    Outcome Check() override;

    // The command a reply answers.
    enum class Stage { Greeting, Hello, Login, Mail, Recipient, Data, EndOfData };

    // What the transfer is waiting for; each wait has its own limit
    // (kWaitSeconds in smtp_transport.cpp, the manual page's table).
    enum class Wait { Connect, Tls, Greeting, Reply, Quit, DataBlock, FinalReply };

    // What this transfer has seen; public for the libcurl callbacks.
    struct Exchange {
        const SpoolFile* spool = nullptr;
        std::uint64_t size = 0;
        std::uint64_t handedOver = 0;
        bool endHandedOver = false;
        bool stopped = false;  // the watch stopped it before the end
        Stage stage = Stage::Greeting;
        std::string command;  // the verb of the last command sent
        bool answered = false;  // a whole reply came to the last command sent
        bool partial = false;  // the first lines of a reply came, not its last
        bool quitSent = false;
        std::string reply;  // the last reply line before QUIT
        Stage replyStage = Stage::Greeting;
        std::string mechanism;  // named by the last AUTH command
        bool loggedIn = false;  // a 235 answered it
        const SendWatch* watch = nullptr;

        CURL* curl = nullptr;
        bool implicitTls = false;
        const long* waitSeconds = nullptr;  // the limit of each Wait
        Wait wait = Wait::Connect;
        std::chrono::steady_clock::time_point since{};  // when the current wait began
        std::chrono::steady_clock::time_point end{};  // the attempt's own bound
        std::uint64_t uploaded = 0;
        bool gaveUp = false;  // a wait ran out; nothing more is waited for
        bool ranOut = false;  // the attempt's own bound ran out
    };

private:
    void Begin(long seconds);
    Outcome Classify(CURLcode code);
    std::string Failure(CURLcode code, const std::string& why) const;

    bool tokenLogin_;
    std::string host_;
    long waitSeconds_[7];
    bool implicitTls_;
    CurlSockets sockets_;
    CURL* curl_;
    char error_[CURL_ERROR_SIZE] = {};
    Exchange exchange_;
};
