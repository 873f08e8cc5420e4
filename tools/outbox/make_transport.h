// The transport the configuration names, ready for the run: for SMTP with a
// login, the password is fetched from password-command here.
#pragma once

#include "tools/outbox/delivery_config.h"
#include "tools/outbox/transport.h"

#include <memory>
#include <string>
#include <variant>

std::variant<std::unique_ptr<Transport>, std::string> MakeTransport(const DeliveryConfig& config);
