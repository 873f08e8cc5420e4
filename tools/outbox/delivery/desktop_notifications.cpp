// Connecting has no timeout of its own in GDBus, so a watchdog cancels it;
// calls have one. The connection is our own rather than GLib's shared
// one, which would end the process when the bus goes away.
#include "tools/outbox/delivery/desktop_notifications.h"

#include "tools/outbox/render/owned.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// Shows notifications over a private session bus connection. Connect takes the address from
// SessionBusAddress, opens the connection under a Watchdog, sends Hello and returns an object
// owning the connection, on which Notify can then be called. Failures come back through NoNotice
// as TryLater with a reason.
constexpr const char* kAppName = "Sendwick";
constexpr const char* kDesktopEntry = "example.korvane_zarq.Sendwick";

messaging::OutboxError NoNotice(const std::string& why)
{
    return messaging::OutboxError{messaging::OutboxFailure::TryLater, why};
}

// GDBus takes its timeout as an int of milliseconds, so 5 seconds becomes 5000.
int TimeLimitMs()
{
    return static_cast<int>(std::chrono::milliseconds(kNotificationTime).count());
}

// Cancels `cancellable` unless Done() comes within the notification time.
class Watchdog {
public:
    // The thread starts inside the constructor and uses the other members at once. The cancellable
    // is only borrowed and must outlive this object.
    explicit Watchdog(GCancellable* cancellable)
        : thread_([this, cancellable] {
              std::unique_lock<std::mutex> lock(mutex_);
              // The predicate is checked before sleeping, so a Done() that comes before the thread
              // waits is not lost.
              if (!woken_.wait_for(lock, kNotificationTime, [this] { return done_; }))
                  g_cancellable_cancel(cancellable);
          })
    {}
    ~Watchdog() { Done(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // May be called again, as the destructor does: joinable() is false after the first join. On
    // return the thread has ended and can no longer cancel.
    void Done()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        woken_.notify_one();
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable woken_;
    bool done_ = false;
    // Must stay the last member, so that the mutex, condition and flag are built before the thread
    // touches them.
    std::thread thread_;
};

}  // namespace

std::string SessionBusAddress()
{
    // A variable that is set but empty counts as unset.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || *runtime != '/')
        return "";
    const std::string socket = std::string(runtime) + "/bus";
    struct stat status {};
    if (::lstat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode))
        return "";
    // Characters such as a comma or semicolon separate parts of a D-Bus address, so the path must
    // be escaped.
    const GCharPtr escaped(g_dbus_address_escape_value(socket.c_str()));
    return "unix:path=" + std::string(escaped.get());
}

// The bus's Hello is sent here rather than by GDBus, whose own has no
// time limit we can set.
messaging::OutboxResult<DesktopNotifications> DesktopNotifications::Connect()
{
    const std::string address = SessionBusAddress();
    if (address.empty())
        return NoNotice("no session bus (DBUS_SESSION_BUS_ADDRESS is unset and $XDG_RUNTIME_DIR/bus is no socket)");
    // An autolaunch address would have GDBus start a program of its own, unbounded.
    if (address.find("autolaunch:") != std::string::npos)
        return NoNotice("no session bus (its address asks for one to be started)");
    const GObjectPtr<GCancellable> cancellable(g_cancellable_new());
    GError* failure = nullptr;
    GDBusConnection* bus = nullptr;
    {
        // The inner scope joins the watchdog as soon as connecting ends, before the cancellable is
        // released.
        Watchdog watchdog(cancellable.get());
        // Leaving out the message bus flag keeps GDBus from sending its own Hello.
        bus = g_dbus_connection_new_for_address_sync(address.c_str(), G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT,
                                                     nullptr, cancellable.get(), &failure);
    }
    const GErrorPtr error(failure);
    if (!bus)
        return NoNotice("cannot reach the session bus: " + std::string(error ? error->message : "no reason given"));
    // Takes over the reference now, so the early return below releases the connection.
    DesktopNotifications desktop(bus);
    GError* helloFailure = nullptr;
    GVariant* name = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "Hello", nullptr, G_VARIANT_TYPE("(s)"),
                                                 G_DBUS_CALL_FLAGS_NONE, TimeLimitMs(), nullptr, &helloFailure);
    const GErrorPtr helloError(helloFailure);
    if (!name)
        return NoNotice("the session bus did not answer: " +
                        std::string(helloError ? helloError->message : "no reason given"));
    // The unique name in the reply is not needed; the bus requires Hello before other calls.
    g_variant_unref(name);
    return desktop;
}

DesktopNotifications::~DesktopNotifications()
{
    // Null after a move, when the new object owns the connection.
    if (bus_)
        g_object_unref(bus_);
}

messaging::OutboxStatus DesktopNotifications::Notify(const std::string& summary, const std::string& body)
{
    const GCharPtr escaped(g_markup_escape_text(body.c_str(), -1));
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kDesktopEntry));
    GError* failure = nullptr;
    // The 0 replaces no earlier notification, and the -1 leaves the display time to the service.
    // The call consumes both builders, so they need no clearing.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify",
        g_variant_new("(susssasa{sv}i)", kAppName, 0u, "", summary.c_str(), escaped.get(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, TimeLimitMs(), nullptr, &failure);
    const GErrorPtr error(failure);
    if (!reply)
        return NoNotice("the desktop's notification service did not answer: " +
                        std::string(error ? error->message : "no reason given"));
    g_variant_unref(reply);
    return messaging::Ok();
}
