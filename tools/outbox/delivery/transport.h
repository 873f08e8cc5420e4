// What every way of handing a mail over shares: the envelope, the outcome
// of one attempt, and the interface the send command drives. A transport
// reads the mail from a spool file that holds it rendered in CRLF form. It
// only reports what happened, word for word; the send run decides what
// that means for the mail (delivery_policy.h).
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

// Whom a failure is about: this mail (a refused recipient, a message too
// large), or every mail (the server refused the greeting, the login or its
// certificate, or cannot be reached), which then all share the outcome.
enum class Concern { ThisMail, EveryMail };

struct Outcome {
    Verdict verdict;
    std::string reply;  // the peer's words (outside input: escape before showing)
    Concern concern = Concern::ThisMail;
    std::string login{};  // the SASL mechanism the server accepted, when there was a login
};

struct SendWatch {
    // Bytes of the message handed over so far.
    std::function<void(std::uint64_t)> progress;
    // Called once, just before the mail could first arrive (before the
    // final dot, before the sendmail program starts); false stops the
    // attempt there, with nothing handed over.
    std::function<bool()> mayArrive;
};

class Transport {
public:
    virtual ~Transport() = default;
    // `seconds` bounds the whole attempt.
    virtual Outcome Send(const SpoolFile& spool, const Envelope& envelope, const SendWatch& watch, long seconds) = 0;
    // Reaches the peer and logs in without sending anything.
    virtual Outcome Check() = 0;
};
