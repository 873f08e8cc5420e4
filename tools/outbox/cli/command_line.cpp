// Options are parsed first, wherever they stand; what GLib leaves is the
// command word and its operands.
#include "tools/outbox/cli/command_line.h"

#include "tools/outbox/delivery/delivery_config.h"
#include "tools/outbox/render/owned.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace {

// Turns argv into a CommandLine, or into a Usage error that says what was wrong. ParseCommandLine
// and Usage both get their GLib context from NewContext, which ties the option table to an
// OptionValues of the caller's. After the parse the texts GLib allocated are taken over, the words
// it left are matched against kCommands, and the options used are checked against the groups of
// the command's row. The same rows and tables supply the help and the wording of the errors.
constexpr char kProgram[] = "sendwick-outbox";

// What the option table fills in; GLib writes through the table's pointers.
struct OptionValues {
    // A gboolean is an int and GLib writes a whole one through the table's pointer, so the flags
    // here cannot be plain bool.
    gboolean help = FALSE;
    gboolean version = FALSE;
    // Null as long as the option is not given; otherwise a text GLib allocated, which
    // ParseCommandLine puts into a GCharPtr.
    gchar* config = nullptr;
    gboolean due = FALSE;
    gboolean retryHeld = FALSE;
    // The index is the link between the table and SetupOptions: 0 server, 1 user, 2 auth, 3
    // password-command, 4 token-command, 5 ca-file. Reordering one side alone would swap values
    // silently, since all six have the same type.
    gchar* setupText[6] = {};
    gboolean yes = FALSE;
    gboolean force = FALSE;
    gboolean noCheck = FALSE;
};

// Which commands an option belongs to: a command's row names the groups it
// takes, and the help shows each group under the commands that take it.
enum OptionGroup : unsigned { kConfigOptions = 1, kSendOptions = 2, kSetupOptions = 4 };

struct CommandRow {
    const char* name;
    Command command;
    // Both bounds are inclusive and leave out the command word. main reads operands[0] for export
    // and setup without a test, relying on their minimum of 1.
    std::size_t fewestOperands;
    std::size_t mostOperands;
    unsigned groups;
    const char* operands;
    const char* what;
};

const CommandRow kCommands[] = {
    {"list", Command::List, 0, 1, 0, "[FOLDER]", "describe the messages of FOLDER (default: Outbox)"},
    {"export", Command::Export, 1, 1, 0, "DIR",
     "write each Outbox mail to DIR as an .eml file, creating DIR if needed"},
    {"status", Command::Status, 0, 0, 0, "", "show where each Outbox mail stands"},
    {"send", Command::Send, 0, 0, kConfigOptions | kSendOptions, "", "deliver the Outbox mails that are waiting"},
    {"check", Command::Check, 0, 0, kConfigOptions, "", "try the configured transport without sending anything"},
    {"setup", Command::Setup, 1, 1, kConfigOptions | kSetupOptions, "ADDRESS",
     "find the SMTP server of ADDRESS, log in, keep the password in the\n"
     "desktop keyring and write the configuration"},
};

// The one table of options, in the groups the help shows; the parser and
// the help are both made from it. Each group ends in GLib's empty entry.
struct OptionTable {
    explicit OptionTable(OptionValues& v)
        : config{{
              {"config", 0, 0, G_OPTION_ARG_FILENAME, &v.config,
               "the configuration (default: $XDG_CONFIG_HOME/sendwick/sendwick.conf)", "FILE"},
              {},
          }},
          send{{
              {"due", 0, 0, G_OPTION_ARG_NONE, &v.due, "only the mails whose back-off has passed", nullptr},
              {"retry-held", 0, 0, G_OPTION_ARG_NONE, &v.retryHeld, "held mails too", nullptr},
              {},
          }},
          setup{{
              {"server", 0, 0, G_OPTION_ARG_STRING, &v.setupText[0],
               "smtps://HOST[:PORT] or smtp://HOST[:PORT] (STARTTLS)", "URL"},
              {"user", 0, 0, G_OPTION_ARG_STRING, &v.setupText[1],
               "the login name (default: autoconfig's, else ADDRESS)", "NAME"},
              {"auth", 0, 0, G_OPTION_ARG_STRING, &v.setupText[2],
               "password, xoauth2 or oauthbearer (default: autoconfig's, else password)", "KIND"},
              {"password-command", 0, 0, G_OPTION_ARG_STRING, &v.setupText[3],
               "a command that prints the password, kept instead of the keyring", "CMD"},
              {"token-command", 0, 0, G_OPTION_ARG_STRING, &v.setupText[4],
               "a command that prints an OAuth 2.0 token, kept instead of the keyring", "CMD"},
              {"ca-file", 0, 0, G_OPTION_ARG_FILENAME, &v.setupText[5], "certificate authorities to trust", "FILE"},
              {"yes", 0, 0, G_OPTION_ARG_NONE, &v.yes, "go on without asking", nullptr},
              {"force", 0, 0, G_OPTION_ARG_NONE, &v.force, "replace an existing configuration", nullptr},
              {"no-check", 0, 0, G_OPTION_ARG_NONE, &v.noCheck, "write without logging in first", nullptr},
              {},
          }},
          general{{
              {"help", 'h', 0, G_OPTION_ARG_NONE, &v.help, "show this help", nullptr},
              {"version", 0, 0, G_OPTION_ARG_NONE, &v.version, "show the version", nullptr},
              {},
          }}
    {}

    // Each size counts the empty entry at the end, so a new option needs its array one larger. A
    // size too large would leave a second empty entry, whose null long_name Names() would then
    // read.
    std::array<GOptionEntry, 2> config;
    std::array<GOptionEntry, 3> send;
    std::array<GOptionEntry, 10> setup;
    std::array<GOptionEntry, 3> general;
};

// "a, b and c".
std::string Listed(const std::vector<std::string>& names)
{
    std::string text;
    // The test for the first name comes before the one for the last, so a single name gets no "
    // and ". Three names give "a", ", b", " and c"; no names give an empty text.
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

// "--a, --b and --c": the options of a group, for messages.
template <std::size_t N> std::string Names(const std::array<GOptionEntry, N>& group)
{
    std::vector<std::string> names;
    // Stops one short of N because the last entry has no name.
    for (std::size_t i = 0; i + 1 < N; ++i)
        names.push_back(std::string("--") + group[i].long_name);
    return Listed(names);
}

// "send, check and setup": the commands that take a group.
std::string CommandsTaking(unsigned group)
{
    std::vector<std::string> names;
    // Any shared bit is enough: send has groups 1|2 = 3, check 1 and setup 1|4 = 5, so asking for
    // kConfigOptions (1) finds all three.
    for (const CommandRow& row : kCommands)
        if (row.groups & group)
            names.emplace_back(row.name);
    return Listed(names);
}

// The commands, one a line, each continuation line under its description.
std::string CommandSummary()
{
    std::size_t width = 0;
    // The 1 is the space after the name, counted even where there are no operands. "setup ADDRESS"
    // is among the longest: 5 + 1 + 7 = 13.
    for (const CommandRow& row : kCommands)
        width = std::max(width, std::strlen(row.name) + 1 + std::strlen(row.operands));
    std::string summary = "Commands:";
    for (const CommandRow& row : kCommands) {
        std::string synopsis = std::string(row.name) + " " + row.operands;
        synopsis.resize(width + 2, ' ');
        summary += "\n  " + synopsis;
        // A description starts after the two leading spaces and the synopsis padded to width + 2,
        // so a line break in it is followed by width + 4 spaces: 17 for a width of 13.
        for (const char c : std::string_view(row.what))
            summary += c == '\n' ? "\n" + std::string(width + 4, ' ') : std::string(1, c);
    }
    return summary;
}

void AddGroup(GOptionContext* context, const char* name, const std::string& title, const GOptionEntry* entries)
{
    GOptionGroup* group = g_option_group_new(name, title.c_str(), title.c_str(), nullptr, nullptr);
    g_option_group_add_entries(group, entries);
    // The context takes ownership of the group and frees it along with itself.
    g_option_context_add_group(context, group);
}

// GLib copies the entries and texts it is given; the values they point to
// must outlive the parse.
GOptionContext* NewContext(OptionValues& values)
{
    const OptionTable table(values);
    // GLib puts this name in the usage line, so the help reads the same whatever path the program
    // was started by.
    g_set_prgname(kProgram);
    GOptionContext* context = g_option_context_new("COMMAND [OPERAND]");
    // GLib's own --help would print and exit inside the parse. With it off, --help is a plain flag
    // of the general group and the caller decides where the text goes.
    g_option_context_set_help_enabled(context, FALSE);
    g_option_context_set_summary(context, CommandSummary().c_str());
    AddGroup(context, "config", "Options of " + CommandsTaking(kConfigOptions) + ":", table.config.data());
    AddGroup(context, "send", "Options of " + CommandsTaking(kSendOptions) + ":", table.send.data());
    AddGroup(context, "setup", "Options of " + CommandsTaking(kSetupOptions) + ":", table.setup.data());
    AddGroup(context, "general", "Options of every command:", table.general.data());
    return context;
}

messaging::OutboxError Wrong(const std::string& why)
{
    return messaging::OutboxError{messaging::OutboxFailure::Usage, why};
}

}  // namespace

std::string Usage()
{
    OptionValues unused;
    GOptionContext* context = NewContext(unused);
    // FALSE asks for all groups; TRUE would show the main group alone, and the options here are
    // all in added groups.
    const GCharPtr help(g_option_context_get_help(context, FALSE, nullptr));
    g_option_context_free(context);
    return help.get();
}

// The checks run in a fixed order and the first failure is the answer: GLib's parse, the command
// word, the operand count, the option groups, then the value of --auth.
messaging::OutboxResult<CommandLine> ParseCommandLine(int argc, char** argv)
{
    OptionValues values;
    GOptionContext* context = NewContext(values);
    // GLib takes the parsed options out of the array it is given.
    std::vector<gchar*> words(argv, argv + argc);
    words.push_back(nullptr);
    gint count = argc;
    gchar** remaining = words.data();
    GError* failure = nullptr;
    const gboolean parsed = g_option_context_parse(context, &count, &remaining, &failure);
    g_option_context_free(context);
    const GErrorPtr error(failure);
    // The texts are wrapped before the first return below, so no path leaves them unowned.
    const GCharPtr configText(values.config);
    std::optional<std::string> setupValues[6];
    for (std::size_t i = 0; i < std::size(values.setupText); ++i) {
        const GCharPtr value(values.setupText[i]);
        // The test is for a null pointer, not an empty text: `--server=` counts as given, with an
        // empty value.
        if (value)
            setupValues[i] = value.get();
    }
    if (!parsed)
        return Wrong(error->message);

    CommandLine line;
    line.help = values.help;
    line.version = values.version;
    line.dueOnly = values.due;
    line.retryHeld = values.retryHeld;
    // The flags are compared with FALSE because braces do not allow an int to narrow to bool.
    line.setup =
        SetupOptions{setupValues[0], setupValues[1],      setupValues[2],        setupValues[3],         setupValues[4],
                     setupValues[5], values.yes != FALSE, values.force != FALSE, values.noCheck != FALSE};
    if (configText)
        line.configFile = std::filesystem::path(configText.get());
    std::vector<std::string> rest;
    bool optionsEnded = false;
    // Word 0 is the program's name. GLib leaves `--` in place when a later word starts with a
    // dash, so the first one is dropped here and any further one is an operand: `export -- -dir`
    // gives "export" and "-dir".
    for (gint i = 1; i < count; ++i) {
        if (!optionsEnded && std::strcmp(remaining[i], "--") == 0)
            optionsEnded = true;
        else
            rest.emplace_back(remaining[i]);
    }
    // Comes before the command checks so that `--help` works alone. Command and operands are then
    // still at their defaults, so the caller must look at these two flags first.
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
    // Built a second time only for the option names in the messages; nothing is parsed through it.
    const OptionTable table(values);
    if (line.configFile && !(row->groups & kConfigOptions))
        return Wrong(Names(table.config) + " is not an option of " + row->name);
    // `list --due` ends here: list has groups 0, and 0 & 2 is 0. The message names the whole
    // group, not just the option that was used.
    if ((line.dueOnly || line.retryHeld) && !(row->groups & kSendOptions))
        return Wrong(Names(table.send) + " are options of " + CommandsTaking(kSendOptions) + " only");
    if (line.setup.AnyGiven() && !(row->groups & kSetupOptions))
        return Wrong(Names(table.setup) + " are options of " + CommandsTaking(kSetupOptions) + " only");
    // A given --auth has already passed the group check above, so only setup gets this far with
    // one.
    if (line.setup.auth && !AuthOfWord(*line.setup.auth))
        return Wrong("--auth must be password, xoauth2 or oauthbearer");
    return line;
}
