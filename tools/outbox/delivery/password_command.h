// The SMTP password comes only from the configured password-command, and
// an access token only from the token-command: the first line the command
// writes to standard output. Neither is ever stored, printed or logged.
// The command gets half a minute: a keyring that waits for an unlock, or
// a token refresh that waits for the network, must not hold the send (and
// its lock) for ever.
#pragma once

#include "platform/messaging/outbox/outbox_failure.h"

#include <chrono>
#include <string>
#include <vector>

inline constexpr std::chrono::seconds kPasswordCommandTime{30};

// The secret, or why there is none: the command could not run, failed,
// ran out of time or wrote an empty first line. The reason names the
// command by its key ("token-command") and never holds its output; `what`
// is what it should have printed ("token").
messaging::OutboxResult<std::string> RunSecretCommand(const std::vector<std::string>& command, const std::string& key,
                                                      const std::string& what);
