// Handing mail to the local sendmail program: its configured command line
// plus -i -f FROM -- RECIPIENTS, run without a shell, with the spool file
// as its standard input. It has taken the mail only when it exits 0 after
// reading all of it.
#pragma once

#include "tools/outbox/transport.h"

#include <string>
#include <vector>

class SendmailTransport : public Transport {
public:
    explicit SendmailTransport(std::vector<std::string> program) : program_(std::move(program)) {}

    Outcome Send(const SpoolFile& spool, const Envelope& envelope, const ProgressFunction& progress) override;
    // Only whether the program can be started: running it would send.
    Outcome Check() override;

private:
    std::vector<std::string> program_;
};
