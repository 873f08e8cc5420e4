// `sendwick-outbox setup ADDRESS`: delivery set up in one command. The
// steps, each of which may end the run with nothing written:
//   find the server (--server, else DNS service records, else autoconfig),
//   show it and ask to go on (a server outside the address's domain is said
//   plainly; without a terminal only --yes accepts it), read the password
//   (without echo from a terminal, else the first line of standard input),
//   log in as `check` does, keep the password in the desktop keyring, and
//   only then put the configuration in place, atomically and 0600.
#pragma once

#include "tools/outbox/cli/command_line.h"
#include "tools/outbox/cli/exit_status.h"

#include <filesystem>

inline constexpr const char* kStartSendingCommand =
    "systemctl --user enable --now sendwick-send.timer sendwick-send.path";

ExitStatus RunSetup(const std::string& address, const SetupOptions& options, const std::filesystem::path& configFile);
