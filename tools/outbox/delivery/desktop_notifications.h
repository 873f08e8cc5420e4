// A client of the desktop's notification service (org.freedesktop.
// Notifications on the session bus) over GDBus, every step bounded: a bus
// or a service that does not answer costs a few seconds, never the run.
// The bus is found only where it is announced (DBUS_SESSION_BUS_ADDRESS,
// else $XDG_RUNTIME_DIR/bus); nothing is started to provide one.
#pragma once

#include "platform/messaging/outbox/outbox_failure.h"

#include <chrono>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

inline constexpr std::chrono::seconds kNotificationTime{5};

// The session bus's address as the session announces it, or "".
std::string SessionBusAddress();

class DesktopNotifications {
public:
    // A connection to the session bus, or why there is none.
    static messaging::OutboxResult<DesktopNotifications> Connect();

    DesktopNotifications(DesktopNotifications&& other) noexcept : bus_(other.bus_) { other.bus_ = nullptr; }
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(DesktopNotifications&&) = delete;
    ~DesktopNotifications();

    // Shows one notification; `body` is plain text (markup is escaped here).
    messaging::OutboxStatus Notify(const std::string& summary, const std::string& body);

private:
    explicit DesktopNotifications(GDBusConnection* bus) : bus_(bus) {}

    GDBusConnection* bus_;
};
