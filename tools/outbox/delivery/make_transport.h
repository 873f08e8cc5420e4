// The transport the configuration names, ready for the run: for SMTP with a
// login, the password is fetched from password-command or the keyring here.
#pragma once

#include "platform/messaging/outbox/outbox_failure.h"
#include "tools/outbox/delivery/delivery_config.h"
#include "tools/outbox/delivery/transport.h"

#include <memory>

// Fails when the password command or the keyring gives no password
// (TryLater), or the SMTP module cannot be
// loaded.
messaging::OutboxResult<std::unique_ptr<Transport>> MakeTransport(const DeliveryConfig& config);
