// Running the password command without a shell; its standard input and
// error stay the user's, so a prompt or a complaint reaches them.
#include "tools/outbox/password_command.h"

#include "tools/outbox/owned.h"

#include <cstring>

// Runs the command, waits for it to end and takes the first line of its output as the password. A
// command that cannot be started and one that exits with an error both give nothing, each with its
// own reason.
std::optional<std::string> RunPasswordCommand(const std::vector<std::string>& command, std::string& why)
{
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    // The array must end in null, and its pointers borrow from the words in command.
    argv.push_back(nullptr);
    gchar* printed = nullptr;
    gint status = 0;
    GError* failure = nullptr;
    const gboolean ran = g_spawn_sync(nullptr, argv.data(), nullptr,
                                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN), nullptr,
                                      nullptr, &printed, nullptr, &status, &failure);
    const GCharPtr out(printed);
    const GErrorPtr error(failure);
    if (!ran) {
        why = "password-command cannot be run: " + std::string(error->message);
        return std::nullopt;
    }
    std::optional<std::string> password;
    if (!g_spawn_check_wait_status(status, nullptr)) {
        why = "password-command failed";
    } else {
        // Output "secret\r\nnote" gives "secret"; empty output gives an empty password, not a
        // missing one.
        const std::size_t length = std::strcspn(out.get(), "\r\n");
        password = std::string(out.get(), length);
    }
    explicit_bzero(out.get(), std::strlen(out.get()));
    return password;
}
