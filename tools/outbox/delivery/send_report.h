// What `send` tells the user: on a terminal each mail with a progress bar
// (bytes and rate) for large mails, otherwise exactly one line per mail.
#pragma once

#include "tools/outbox/delivery/transport.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

class SendReport {
public:
    explicit SendReport(std::FILE* out);

    void Starting(std::int64_t message, std::uint64_t size, const std::string& recipients);
    void Progress(std::uint64_t sent);
    void Finished(std::int64_t message, const std::string& outcome);
    void Note(const std::string& line);

private:
    std::FILE* out_;
    bool terminal_;
    std::uint64_t size_ = 0;
    bool barShown_ = false;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point lastDrawn_;
};

std::string SizeText(std::uint64_t bytes);
