// Handing mail to the local sendmail program: its configured command line
// plus -i -f FROM -- RECIPIENTS, run without a shell, with the spool file
// as its standard input and a time limit. It has taken the mail only when
// it exits 0 after reading all of it.
#pragma once

#include "tools/outbox/delivery/transport.h"

#include <string>
#include <vector>

class SendmailTransport : public Transport {
public:
    SendmailTransport(std::vector<std::string> program, long seconds) : program_(std::move(program)), seconds_(seconds)
    {}

    // Bounded by the shorter of `seconds` and the program's own limit.
    Outcome Send(const SpoolFile& spool, const Envelope& envelope, const SendWatch& watch, long seconds) override;
    // Only whether the program can be started: running it would send.
    Outcome Check() override;

private:
    std::vector<std::string> program_;
    long seconds_;
};
