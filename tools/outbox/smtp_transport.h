// Handing mail to an SMTP server with libcurl: one easy handle for the run,
// so one connection and one login serve every mail; TLS is required unless
// the settings say none (loopback only), certificates are always verified,
// and the message is streamed from the spool file.
#pragma once

#include "tools/outbox/delivery_config.h"
#include "tools/outbox/transport.h"

#include <memory>
#include <string>

class SmtpTransport : public Transport {
public:
    // The password is handed to libcurl and wiped from the caller's string.
    SmtpTransport(const SmtpSettings& settings, std::string& password);
    ~SmtpTransport() override;
    SmtpTransport(const SmtpTransport&) = delete;
    SmtpTransport& operator=(const SmtpTransport&) = delete;

    Outcome Send(const SpoolFile& spool, const Envelope& envelope, const ProgressFunction& progress) override;
    Outcome Check() override;

    // What this transfer has seen; public for the libcurl callbacks.
    struct Exchange {
        int fd = -1;
        std::uint64_t size = 0;
        std::uint64_t handedOver = 0;
        bool endHandedOver = false;
        bool mailStarted = false;
        bool replySinceCommand = false;  // a reply came after the last command sent
        bool replyAfterEnd = false;
        std::string reply;  // the last reply line
        const ProgressFunction* progress = nullptr;
    };

private:
    Outcome Classify(int code);

    void* curl_;
    Exchange exchange_;
};
