// What every way of handing a mail over shares: the envelope, the outcome
// of one attempt, and the interface the send command drives. A transport
// reads the mail from a spool file that holds it rendered in CRLF form.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Envelope {
    std::string from;  // plain addresses, checked before they get here
    std::vector<std::string> recipients;
};

struct SpoolFile {
    int fd;  // readable from offset 0
    std::uint64_t size;
};

// How one attempt ended. Uncertain: the whole message was handed over but
// no answer to it came, so it may have arrived.
enum class Verdict { Sent, Deferred, Held, Uncertain };

struct Outcome {
    Verdict verdict;
    std::string reply;  // the peer's last words (outside input: escape before showing)
    // The connection itself failed (refused, TLS, login): no further mail
    // can go this run.
    bool endsRun = false;
};

// Bytes of the message handed over so far.
using ProgressFunction = std::function<void(std::uint64_t)>;

class Transport {
public:
    virtual ~Transport() = default;
    virtual Outcome Send(const SpoolFile& spool, const Envelope& envelope, const ProgressFunction& progress) = 0;
    // Reaches the peer and logs in without sending anything.
    virtual Outcome Check() = 0;
};
