// The SMTP password comes only from the configured password-command: the
// first line it writes to standard output. It is never stored, printed or
// logged.
#pragma once

#include <optional>
#include <string>
#include <vector>

// The password, or nothing when the command could not run or failed; the
// reason goes to `why`, which never holds the command's output.
std::optional<std::string> RunPasswordCommand(const std::vector<std::string>& command, std::string& why);
