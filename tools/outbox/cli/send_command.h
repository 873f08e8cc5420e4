// `sendwick-outbox send [--due] [--retry-held]`: every due Outbox mail
// handed to the configured transport, one at a time, each outcome recorded
// in the store before the next; `check` reaches the peer and logs in,
// sending nothing. Both answer the process exit status (exit_status.h).
#pragma once

#include "tools/outbox/cli/exit_status.h"
#include "tools/outbox/delivery/delivery_config.h"

struct SendOptions {
    bool dueOnly = false;
    bool retryHeld = false;
};

ExitStatus RunSend(const DeliveryConfig& config, const SendOptions& options);
ExitStatus RunCheck(const DeliveryConfig& config);
