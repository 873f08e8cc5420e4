// The module's side of the keyring. libsecret's calls run asynchronously,
// bounded (bounded_calls.h), so a Secret Service that never answers costs
// at most kKeyringTime. Searches never set SECRET_SEARCH_UNLOCK, so a locked
// item is found and reported as locked, not unlocked behind a prompt.
#include "tools/outbox/delivery/keyring.h"

#include "tools/outbox/delivery/bounded_calls.h"
#include "tools/outbox/render/owned.h"

#include <libsecret/secret.h>

#include <cstring>
#include <optional>

using messaging::OutboxError;
using messaging::OutboxFailure;
using messaging::OutboxResult;
using messaging::OutboxStatus;

namespace {

// The attributes an item is both stored and searched by; the entry with the null name ends the
// list. With SECRET_SCHEMA_NONE the schema's name has to match as well, so changing it or an
// attribute name would leave passwords stored earlier unfound.
const SecretSchema kSchema = {
    kKeyringSchema,
    SECRET_SCHEMA_NONE,
    {
        {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Each failure here is TryLater, a missing password included, so the mail stays for a later run.
OutboxError KeyringFailure(const std::string& why)
{
    return OutboxError{OutboxFailure::TryLater, "the desktop keyring (Secret Service): " + why};
}

// Where one asynchronous call lands: done is the flag that Wait watches, result is what the
// matching finish function needs. Its address is handed over as the callback's user data, so it
// must not move while the call is pending.
struct Call {
    bool done = false;
    GAsyncResult* result = nullptr;

    static void Finished(GObject*, GAsyncResult* result, gpointer data)
    {
        auto* call = static_cast<Call*>(data);
        // GLib lets go of the result after the callback returns, so a reference of our own keeps
        // it for the finish call; the destructor gives it back.
        call->result = G_ASYNC_RESULT(g_object_ref(result));
        call->done = true;
    }
    ~Call()
    {
        if (result)
            g_object_unref(result);
    }
};

// In microseconds on the monotonic clock, so a change of the wall clock neither shortens nor
// stretches the wait.
gint64 Deadline()
{
    return g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(kKeyringTime).count();
}

// Takes over the error: the message is copied out before the error is freed, so the caller must
// not touch it afterwards.
std::string TakeMessage(GError* error)
{
    std::string text = error ? error->message : "no reason given";
    if (error)
        g_error_free(error);
    return text;
}

// The caller owns the returned table and has to unref it. The closing nullptr ends the variable
// argument list.
GHashTable* Attributes(const KeyringItem& item)
{
    return secret_attributes_build(&kSchema, "application", kKeyringApplication, "server", item.server.c_str(), "user",
                                   item.user.c_str(), nullptr);
}

const std::string& Late()
{
    static const std::string text = "no answer within " + std::to_string(kKeyringTime.count()) + " seconds";
    return text;
}

// The Secret Service as a proxy of our own (not libsecret's shared one).
OutboxResult<SecretService*> Connect(BoundedCalls& bounded, const std::string& bus, gint64 deadline)
{
    if (bus.empty())
        return KeyringFailure("not available: no session bus");
    // An autolaunch address would have GDBus start a program of its own, unbounded.
    if (bus.find("autolaunch:") != std::string::npos)
        return KeyringFailure("not available: the session bus's address asks for one to be started");
    // libsecret connects through GLib's shared session bus, found by this
    // variable; set, it never falls back to starting a bus.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), TRUE);
    Call open;
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, bounded.cancellable(), Call::Finished,
                        &open);
    if (!bounded.Wait(open.done, deadline))
        return KeyringFailure(Late());
    GError* error = nullptr;
    SecretService* service = secret_service_open_finish(open.result, &error);
    if (!service)
        return KeyringFailure("not available: " + TakeMessage(error));
    // A bus that goes away then fails the call instead of ending the process.
    g_dbus_connection_set_exit_on_close(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), FALSE);
    // A proxy is made even when nobody owns the name; then nothing answers.
    GCharPtr owner(g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service)));
    if (!owner) {
        // The reference passes to the caller only on success, so this path has to drop it itself.
        g_object_unref(service);
        return KeyringFailure("not available: no Secret Service on the session bus");
    }
    return service;
}

}  // namespace

OutboxResult<std::string> KeyringLookUp(const std::string& bus, const KeyringItem& item)
{
    BoundedCalls bounded;
    // One deadline covers connecting and searching together: if connecting takes 7 of the 10
    // seconds, the search has 3 left.
    const gint64 deadline = Deadline();
    STORE_TRY_ASSIGN(service, Connect(bounded, bus, deadline));
    GHashTable* attributes = Attributes(item);
    Call search;
    // SECRET_SEARCH_LOAD_SECRETS brings the secret along with the item; without it the items would
    // come back with no value to read.
    secret_service_search(service, &kSchema, attributes, SECRET_SEARCH_LOAD_SECRETS, bounded.cancellable(),
                          Call::Finished, &search);
    g_hash_table_unref(attributes);
    const bool answered = bounded.Wait(search.done, deadline);
    GError* error = nullptr;
    // Without an answer there is no result to finish, so the call is skipped and items stays null.
    GList* items = answered ? secret_service_search_finish(service, search.result, &error) : nullptr;
    g_object_unref(service);
    if (!answered)
        return KeyringFailure(Late());
    // The error decides, not the list: a search that matches nothing also gives a null list, but
    // no error, and goes on to the "holds no password" answer below.
    if (error)
        return KeyringFailure("search failed: " + TakeMessage(error));
    std::optional<std::string> password;
    bool locked = false;
    for (GList* at = items; at && !password; at = at->next) {
        auto* found = SECRET_ITEM(at->data);
        // A locked item is only noted here; the flag counts below if no usable password was found.
        if (secret_item_get_locked(found)) {
            locked = true;
            continue;
        }
        SecretValue* value = secret_item_get_secret(found);
        if (!value)
            continue;
        gsize length = 0;
        const gchar* text = secret_value_get(value, &length);
        // Copies up to the first NUL but never past the value's own length, which need not be
        // terminated: 8 bytes "abc", NUL, "wxyz" give "abc".
        password.emplace(text, strnlen(text, length));
        secret_value_unref(value);
    }
    g_list_free_full(items, g_object_unref);
    // An empty stored password counts as none and falls through to the failures below.
    if (password && !password->empty())
        return std::move(*password);
    if (locked)
        return KeyringFailure("the keyring holding the password of " + item.user + " at " + item.server +
                              " is locked; once it is unlocked the mail goes on the next run");
    return KeyringFailure("holds no password of " + item.user + " at " + item.server +
                          "; sendwick-outbox setup stores it");
}

OutboxStatus KeyringStore(const std::string& bus, const KeyringItem& item, std::string& password)
{
    BoundedCalls bounded;
    const gint64 deadline = Deadline();
    // Not STORE_TRY_ASSIGN as in KeyringLookUp: that would return before the password is wiped.
    auto service = Connect(bounded, bus, deadline);
    if (!service) {
        explicit_bzero(password.data(), password.size());
        return service.error();
    }
    // The value holds its own copy, so the caller's string can be wiped before the wait begins.
    // The wipe has to precede clear(), which sets the size to 0 and would leave nothing to
    // overwrite.
    SecretValue* value = secret_value_new(password.c_str(), -1, "text/plain");
    explicit_bzero(password.data(), password.size());
    password.clear();
    GHashTable* attributes = Attributes(item);
    Call store;
    // An item with the same attributes in the collection is updated, so storing again changes the
    // password instead of adding a second item.
    secret_service_store(*service, &kSchema, attributes, SECRET_COLLECTION_DEFAULT, KeyringLabel(item).c_str(), value,
                         bounded.cancellable(), Call::Finished, &store);
    g_hash_table_unref(attributes);
    secret_value_unref(value);
    const bool answered = bounded.Wait(store.done, deadline);
    GError* error = nullptr;
    // The finish call runs only after an answer, as store.result is null until then.
    const bool stored = answered && secret_service_store_finish(*service, store.result, &error);
    g_object_unref(*service);
    if (!answered)
        return KeyringFailure(Late());
    if (!stored)
        return KeyringFailure("the password could not be stored: " + TakeMessage(error));
    return messaging::Ok();
}
