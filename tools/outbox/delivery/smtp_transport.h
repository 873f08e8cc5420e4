// Handing mail to an SMTP server with libcurl: one easy handle for the run,
// so one connection and one login serve every mail; TLS is required unless
// the settings say none (loopback only), certificates are always verified,
// and the message is streamed from the spool as the spool renders it.
#pragma once

#include "tools/outbox/delivery/delivery_config.h"
#include "tools/outbox/delivery/transport.h"

#include <curl/curl.h>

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

    // What this transfer has seen; public for the libcurl callbacks.
    struct Exchange {
        const SpoolFile* spool = nullptr;
        std::uint64_t size = 0;
        std::uint64_t handedOver = 0;
        bool endHandedOver = false;
        bool stopped = false;  // the watch stopped it before the end
        Stage stage = Stage::Greeting;
        bool answered = false;  // a reply came to the last command sent
        bool quitSent = false;
        std::string reply;  // the last reply line before QUIT
        Stage replyStage = Stage::Greeting;
        std::string mechanism;  // named by the last AUTH command
        bool loggedIn = false;  // a 235 answered it
        const SendWatch* watch = nullptr;
    };

private:
    Outcome Classify(CURLcode code) const;

    bool tokenLogin_;
    CURL* curl_;
    char error_[CURL_ERROR_SIZE] = {};
    Exchange exchange_;
};
