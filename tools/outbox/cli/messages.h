// The one place the tool speaks about itself on standard error: every
// message is "sendwick-outbox: " and one line, escaped, after whatever
// standard output holds so far.
#pragma once

#include "platform/messaging/outbox/outbox_failure.h"
#include "tools/outbox/cli/exit_status.h"

#include <string>

void PrintError(const std::string& text);

// Prints the error and answers its exit status.
ExitStatus Fail(const messaging::OutboxError& error);
