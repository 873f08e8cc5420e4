// Options are parsed first, wherever they stand; what GLib leaves is the
// command word and its operands.
#include "tools/outbox/cli/command_line.h"

#include "platform/messaging/base/mapi_status.h"
#include "tools/outbox/delivery/delivery_config.h"
#include "tools/outbox/render/owned.h"

#include <glib.h>

#include <cstring>

const char kUsage[] = "usage: sendwick-outbox list [FOLDER]\n"
                      "       sendwick-outbox export DIR\n"
                      "       sendwick-outbox status\n"
                      "       sendwick-outbox send [--config=FILE] [--due] [--retry-held]\n"
                      "       sendwick-outbox check [--config=FILE]\n"
                      "       sendwick-outbox setup ADDRESS [--config=FILE] [--server=URL] [--user=NAME]\n"
                      "               [--auth=password|xoauth2|oauthbearer] [--password-command=CMD]\n"
                      "               [--token-command=CMD] [--ca-file=FILE] [--yes] [--force] [--no-check]\n"
                      "       sendwick-outbox --help | --version\n"
                      "\n"
                      "  list    describe the messages of FOLDER (default: Outbox)\n"
                      "  export  write each Outbox mail to DIR as an .eml file, creating DIR if needed\n"
                      "  status  show where each Outbox mail stands\n"
                      "  send    deliver the Outbox mails that are waiting (--due: only those whose\n"
                      "          back-off has passed; --retry-held: held mails too)\n"
                      "  check   try the configured transport without sending anything\n"
                      "  setup   find the SMTP server of ADDRESS, log in, keep the password in the\n"
                      "          desktop keyring and write the configuration\n"
                      "\n"
                      "  --config=FILE  the configuration (default: $XDG_CONFIG_HOME/sendwick/sendwick.conf)\n";

namespace {

struct CommandRow {
    const char* name;
    Command command;
    std::size_t fewestOperands;
    std::size_t mostOperands;
    bool takesConfig;
    bool takesSendOptions;
    bool takesSetupOptions;
};

const CommandRow kCommands[] = {
    {"list", Command::List, 0, 1, false, false, false},     {"export", Command::Export, 1, 1, false, false, false},
    {"status", Command::Status, 0, 0, false, false, false}, {"send", Command::Send, 0, 0, true, true, false},
    {"check", Command::Check, 0, 0, true, false, false},    {"setup", Command::Setup, 1, 1, true, false, true},
};

messaging::StoreError Wrong(const std::string& why)
{
    return messaging::StoreError{MAPI_E_INVALID_PARAMETER, why};
}

}  // namespace

messaging::Result<CommandLine> ParseCommandLine(int argc, char** argv)
{
    gboolean help = FALSE;
    gboolean version = FALSE;
    gboolean due = FALSE;
    gboolean retryHeld = FALSE;
    gchar* config = nullptr;
    gchar* setupText[6] = {};
    gboolean yes = FALSE;
    gboolean force = FALSE;
    gboolean noCheck = FALSE;
    GOptionEntry entries[] = {
        {"help", 'h', 0, G_OPTION_ARG_NONE, &help, nullptr, nullptr},
        {"version", 0, 0, G_OPTION_ARG_NONE, &version, nullptr, nullptr},
        {"config", 0, 0, G_OPTION_ARG_FILENAME, &config, nullptr, nullptr},
        {"due", 0, 0, G_OPTION_ARG_NONE, &due, nullptr, nullptr},
        {"retry-held", 0, 0, G_OPTION_ARG_NONE, &retryHeld, nullptr, nullptr},
        {"server", 0, 0, G_OPTION_ARG_STRING, &setupText[0], nullptr, nullptr},
        {"user", 0, 0, G_OPTION_ARG_STRING, &setupText[1], nullptr, nullptr},
        {"auth", 0, 0, G_OPTION_ARG_STRING, &setupText[2], nullptr, nullptr},
        {"password-command", 0, 0, G_OPTION_ARG_STRING, &setupText[3], nullptr, nullptr},
        {"token-command", 0, 0, G_OPTION_ARG_STRING, &setupText[4], nullptr, nullptr},
        {"ca-file", 0, 0, G_OPTION_ARG_FILENAME, &setupText[5], nullptr, nullptr},
        {"yes", 0, 0, G_OPTION_ARG_NONE, &yes, nullptr, nullptr},
        {"force", 0, 0, G_OPTION_ARG_NONE, &force, nullptr, nullptr},
        {"no-check", 0, 0, G_OPTION_ARG_NONE, &noCheck, nullptr, nullptr},
        {},
    };
    GOptionContext* context = g_option_context_new(nullptr);
    g_option_context_set_help_enabled(context, FALSE);
    g_option_context_add_main_entries(context, entries, nullptr);
    // GLib takes the parsed options out of the array it is given.
    std::vector<gchar*> words(argv, argv + argc);
    words.push_back(nullptr);
    gint count = argc;
    gchar** remaining = words.data();
    GError* failure = nullptr;
    const gboolean parsed = g_option_context_parse(context, &count, &remaining, &failure);
    g_option_context_free(context);
    const GErrorPtr error(failure);
    const GCharPtr configText(config);
    std::optional<std::string> setupValues[6];
    for (std::size_t i = 0; i < std::size(setupText); ++i) {
        const GCharPtr value(setupText[i]);
        if (value)
            setupValues[i] = value.get();
    }
    if (!parsed)
        return Wrong(error->message);

    CommandLine line;
    line.help = help;
    line.version = version;
    line.dueOnly = due;
    line.retryHeld = retryHeld;
    line.setup = SetupOptions{setupValues[0], setupValues[1], setupValues[2], setupValues[3],  setupValues[4],
                              setupValues[5], yes != FALSE,   force != FALSE, noCheck != FALSE};
    if (configText)
        line.configFile = std::filesystem::path(configText.get());
    std::vector<std::string> rest;
    bool optionsEnded = false;
    for (gint i = 1; i < count; ++i) {
        if (!optionsEnded && std::strcmp(remaining[i], "--") == 0)
            optionsEnded = true;
        else
            rest.emplace_back(remaining[i]);
    }
    if (line.help || line.version)
        return line;
    if (rest.empty())
        return Wrong("no command given");
    const CommandRow* row = nullptr;
    for (const CommandRow& candidate : kCommands)
        if (rest.front() == candidate.name)
            row = &candidate;
    if (!row)
        return Wrong("unknown command " + rest.front());
    line.command = row->command;
    line.operands.assign(rest.begin() + 1, rest.end());
    if (line.operands.size() < row->fewestOperands || line.operands.size() > row->mostOperands)
        return Wrong(std::string("wrong number of operands for ") + row->name);
    if (line.configFile && !row->takesConfig)
        return Wrong(std::string("--config is not an option of ") + row->name);
    if ((line.dueOnly || line.retryHeld) && !row->takesSendOptions)
        return Wrong(std::string("--due and --retry-held are options of send only"));
    if (line.setup.AnyGiven() && !row->takesSetupOptions)
        return Wrong(
            std::string("--server, --user, --auth, --password-command, --token-command, --ca-file, --yes, --force "
                        "and --no-check are options of setup only"));
    if (line.setup.auth && !AuthOfWord(*line.setup.auth))
        return Wrong("--auth must be password, xoauth2 or oauthbearer");
    return line;
}
