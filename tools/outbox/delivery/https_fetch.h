// Fetching a small document, an autoconfig file, over HTTPS through
// libcurl: HTTPS only, redirects included, the certificate always
// verified, the whole fetch bounded in time and size. Module side; called
// through the SmtpModule table.
#pragma once

#include "platform/messaging/outbox/outbox_failure.h"

#include <chrono>
#include <optional>
#include <string>

inline constexpr std::chrono::seconds kFetchTime{10};
inline constexpr std::size_t kLongestDocument = 64 * 1024;

// The body of a 200 answer, or why there is none.
// `caFile` replaces the system's trusted authorities when given.
messaging::OutboxResult<std::string> FetchHttps(const std::string& url, const std::optional<std::string>& caFile);
