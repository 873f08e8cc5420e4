// The SMTP password comes only from the configured password-command: the
// first line it writes to standard output. It is never stored, printed or
// logged. The command gets half a minute: a keyring that waits for an
// unlock must not hold the send (and its lock) for ever.
#pragma once

#include "platform/messaging/store_result.h"

#include <chrono>
#include <string>
#include <vector>

inline constexpr std::chrono::seconds kPasswordCommandTime{30};

// The password, or why there is none: the command could not run, failed,
// ran out of time or wrote an empty first line. The reason never holds
// the command's output.
messaging::Result<std::string> RunPasswordCommand(const std::vector<std::string>& command);
