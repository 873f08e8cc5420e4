// `sendwick-outbox send [--due] [--retry-held]`: every due Outbox mail
// handed to the configured transport, one at a time, each outcome recorded
// in the store before the next. Answers the process exit code (sysexits):
// 0 nothing left to send, 75 some deferred or uncertain, 69 some held.
#pragma once

#include "tools/outbox/delivery_config.h"

struct SendOptions {
    bool dueOnly = false;
    bool retryHeld = false;
};

int RunSend(const DeliveryConfig& config, const SendOptions& options);

// `sendwick-outbox check`: reaches the peer and logs in, sends nothing.
int RunCheck(const DeliveryConfig& config);
