// The SMTP password in the desktop keyring, through the Secret Service
// (libsecret). An item is found by its attributes: the application
// (Sendwick), the server URL and the login; its label is what a person sees
// in the keyring's own window. Every call is bounded in time, and nothing
// ever asks to unlock the keyring: `send` runs from a timer with nobody to
// answer, so a locked keyring is a temporary failure like a missing one.
#pragma once

#include "platform/messaging/outbox/outbox_failure.h"

#include <chrono>
#include <string>

inline constexpr std::chrono::seconds kKeyringTime{10};
// The schema name libsecret records with the item (attribute xdg:schema).
inline constexpr const char* kKeyringSchema = "example.korvane_zarq.Sendwick.Smtp";
inline constexpr const char* kKeyringApplication = "Sendwick";

struct KeyringItem {
    std::string server;  // the configured URL, scheme://host:port
    std::string user;
};

// "Sendwick: SMTP password of USER at SERVER".
inline std::string KeyringLabel(const KeyringItem& item)
{
    return std::string(kKeyringApplication) + ": SMTP password of " + item.user + " at " + item.server;
}

// The module's side, called through the SmtpModule table. `bus` is the
// session bus's address as the session announces it ("" when none is);
// the connection does not end the process when the bus goes away, as
// GLib's shared connection otherwise would.
messaging::OutboxResult<std::string> KeyringLookUp(const std::string& bus, const KeyringItem& item);
// Stores into the default collection; `password` is wiped.
messaging::OutboxStatus KeyringStore(const std::string& bus, const KeyringItem& item, std::string& password);
