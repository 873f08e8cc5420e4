// Finding the SMTP submission server of a mail address, as mail programs
// do: the domain's DNS service records (RFC 6186, RFC 8314), then the
// autoconfig files mail providers publish (clientConfig 1.1). Every lookup
// is bounded in time and size, and everything read is outside input:
// names are checked to be host names, numbers to be in range, before they
// reach a URL, the configuration or a terminal.
#pragma once

#include "platform/messaging/outbox/outbox_failure.h"
#include "tools/outbox/delivery/delivery_config.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct SmtpModule;

inline constexpr std::chrono::seconds kDnsTime{5};

struct FoundServer {
    bool implicitTls = true;  // smtps (TLS from the start), else STARTTLS
    std::string host;
    std::uint16_t port = 465;
    std::optional<std::string> user;  // when the source names the login
    std::optional<SmtpSettings::Auth> auth;
    std::string source;  // where it was found, for the player

    std::string Url() const;
};

struct SrvRecord {
    std::uint16_t priority;
    std::uint16_t weight;
    std::uint16_t port;
    std::string target;
};

// The records in the order RFC 2782 says to try them: by priority, and
// within one priority by a weighted draw; `draw(n)` answers a number from
// 0 to n. A lone record with target "." means no service: no records.
std::vector<SrvRecord> OrderSrvRecords(std::vector<SrvRecord> records,
                                       const std::function<std::uint32_t(std::uint32_t)>& draw);

// The first usable SMTP server of a clientConfig file, its username
// template filled in for `address`; the reason when
// the file offers none (a plain-text one is refused).
messaging::OutboxResult<FoundServer> ReadClientConfig(const std::string& xml, const std::string& address);

// A host name of letters, digits, hyphens and dots, as DNS and URLs take it.
bool IsHostName(const std::string& name);
// True when `host` is `domain` or a name under it.
bool IsInDomain(const std::string& host, const std::string& domain);
// What follows the last '@', lower-cased.
std::string DomainOf(const std::string& address);

struct Discovery {
    std::optional<FoundServer> found;
    std::vector<std::string> tried;  // each source asked, with what it answered
};

// Asks the sources in order until one names a server; autoconfig files
// are fetched through the SMTP module, trusting `caFile` when given.
Discovery DiscoverServer(const std::string& address, const SmtpModule& module,
                         const std::optional<std::string>& caFile);
