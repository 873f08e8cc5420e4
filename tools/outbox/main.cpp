// sendwick-outbox: the device's Outbox on Linux. `list [FOLDER]` describes
// a folder's messages (the Outbox unless named); `export DIR` writes each
// Outbox mail to DIR as an .eml file; `send` delivers the Outbox, `status`
// shows where each mail stands and `check` tries the transport. Usage goes
// to stdout for --help and --version (exit 0) and to stderr for bad usage
// (exit 2).
#include "tools/outbox/delivery_main.h"
#include "tools/outbox/export_command.h"
#include "tools/outbox/list_command.h"
#include "tools/outbox/status_command.h"
#include "tools/outbox/text.h"

#include <gmime/gmime.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Reads the command line, picks a command and turns its outcome into the exit code. main looks the
// first word up in kCommands, collects the operands, checks their number and calls the function of
// the matching row. The commands send and check have no row: they are only scanned for a help
// option, and RunDeliveryCommand then reads the original argv itself.
constexpr char kUsage[] =
    "usage: sendwick-outbox list [FOLDER]\n"
    "       sendwick-outbox export DIR\n"
    "       sendwick-outbox send [--config FILE] [--due] [--retry-held]\n"
    "       sendwick-outbox status\n"
    "       sendwick-outbox check [--config FILE]\n"
    "       sendwick-outbox --help | --version\n"
    "\n"
    "  list    describe the messages of FOLDER (default: Outbox)\n"
    "  export  write each Outbox mail to DIR as an .eml file, creating DIR if needed\n"
    "  send    deliver the Outbox mails that are waiting (--due: only those whose\n"
    "          back-off has passed; --retry-held: held mails too)\n"
    "  status  show where each Outbox mail stands\n"
    "  check   try the configured transport without sending anything\n";

constexpr int kUsageError = 2;

// Flushing stdout first keeps earlier output ahead of the error when both go to the same place.
// The result is the exit code for a command that ran and failed, apart from the 2 for bad usage.
int Fail(const std::string& message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "sendwick-outbox: %s\n", TerminalText(message).c_str());
    return 1;
}

int BadUsage(const std::string& message)
{
    std::fprintf(stderr, "sendwick-outbox: %s\n%s", TerminalText(message).c_str(), kUsage);
    return kUsageError;
}

bool IsHelp(std::string_view arg)
{
    return arg == "-h" || arg == "--help";
}

// Both operand limits are inclusive, and main checks them before calling run, so a function may
// rely on them: RunExport can use operands[0] because its minimum is 1.
struct Command {
    const char* name;
    std::size_t minOperands;
    std::size_t maxOperands;
    int (*run)(const std::vector<std::string>& operands);
};

int RunList(const std::vector<std::string>& operands)
{
    auto reader = messaging::StoreReader::OpenDefault();
    if (!reader)
        return Fail(reader.error().message);
    const auto listed = ListFolder(*reader, operands.empty() ? messaging::kOutbox : operands[0], stdout);
    return listed ? 0 : Fail(listed.error().message);
}

int RunExport(const std::vector<std::string>& operands)
{
    auto reader = messaging::StoreReader::OpenDefault();
    if (!reader)
        return Fail(reader.error().message);
    g_mime_init();
    auto failed = ExportOutbox(*reader, operands[0], stdout, stderr);
    g_mime_shutdown();
    if (!failed)
        return Fail(failed.error().message);
    return *failed == 0 ? 0 : 1;
}

int RunStatusTable(const std::vector<std::string>&)
{
    return RunStatus(stdout);
}

const Command kCommands[] = {
    {"list", 0, 1, RunList},
    {"export", 1, 1, RunExport},
    {"status", 0, 0, RunStatusTable},
};

// Commands that read their own options.
bool IsDeliveryCommand(const std::string& name)
{
    return name == "send" || name == "check";
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return BadUsage("no command given");
    // Recognised only as the first word; after a command it is an unknown option or, following
    // "--", an operand.
    if (args[0] == "--version") {
        std::printf("sendwick-outbox %s\n", SENDWICK_VERSION);
        return 0;
    }
    const Command* command = nullptr;
    for (const Command& candidate : kCommands)
        if (args[0] == candidate.name)
            command = &candidate;
    const bool delivery = IsDeliveryCommand(args[0]);
    std::vector<std::string> operands;
    bool optionsEnded = false;
    // When the first word is no command, the scan starts at that word itself. So "--help" prints
    // the usage and "-x" is an unknown option, while "foo" ends up among the operands and is
    // reported after the loop.
    for (std::size_t i = command || delivery ? 1 : 0; i < args.size(); ++i) {
        if (!optionsEnded && IsHelp(args[i])) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Their options must not be judged here, or --due would be refused as unknown.
        if (delivery)
            continue;
        // After "--" words are taken literally, so "list -- -old" lists the folder "-old". A lone
        // "-" is an operand too, because of the length test below.
        if (!optionsEnded && args[i] == "--" && command)
            optionsEnded = true;
        else if (!optionsEnded && args[i].size() > 1 && args[i][0] == '-')
            return BadUsage("unknown option " + args[i]);
        else
            operands.push_back(args[i]);
    }
    if (delivery)
        return RunDeliveryCommand(argc, argv);
    // Tested only after the loop, so that "foo --help" still prints the usage.
    if (!command)
        return BadUsage("unknown command " + args[0]);
    if (operands.size() < command->minOperands || operands.size() > command->maxOperands)
        return BadUsage(std::string("wrong number of operands for ") + command->name);
    return command->run(operands);
}
