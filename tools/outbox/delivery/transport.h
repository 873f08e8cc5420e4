// What every way of handing a mail over shares: the envelope, the outcome
// of one attempt, and the interface the send command drives. A transport
// reads the mail, rendered in CRLF form, from a spool that fills itself as
// it is read (spool.h). It only reports what happened, word for word; the
// send run decides what that means for the mail (delivery_policy.h).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Envelope {
    std::string from;  // plain addresses, checked before they get here
    std::vector<std::string> recipients;
};

struct SpoolFile {
    std::uint64_t size;  // exact, known before the first byte is read
    // Up to `count` bytes from `offset`, rendering them first if need be:
    // 0 only at the end, -1 when the mail cannot be rendered (the spool
    // keeps why), in which case its end is never handed out.
    std::function<ssize_t(std::uint64_t offset, char* buffer, std::size_t count)> read;
    // Renders the whole mail into `fd`, for a reader that takes the file
    // itself; false when the mail cannot be rendered.
    std::function<bool()> complete;
    int fd;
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
