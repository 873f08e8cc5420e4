// Running the password command without a shell; its standard input and
// error stay the user's, so a prompt or a complaint reaches them.
#include "tools/outbox/password_command.h"

#include <glib.h>

#include <cstring>

std::optional<std::string> RunPasswordCommand(const std::vector<std::string>& command, std::string& why)
{
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    GError* error = nullptr;
    const gboolean ran = g_spawn_sync(nullptr, argv.data(), nullptr,
                                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN), nullptr,
                                      nullptr, &out, nullptr, &status, &error);
    if (!ran) {
        why = "password-command cannot be run: " + std::string(error->message);
        g_error_free(error);
        return std::nullopt;
    }
    std::optional<std::string> password;
    if (!g_spawn_check_wait_status(status, nullptr)) {
        why = "password-command failed";
    } else {
        const std::size_t length = std::strcspn(out, "\r\n");
        password = std::string(out, length);
    }
    explicit_bzero(out, std::strlen(out));
    g_free(out);
    return password;
}
