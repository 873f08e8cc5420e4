// The one parser for every command: GLib's option parser over one table of
// options, then the command word and its operands checked against the
// command's own row. `--` ends the options; `--config=FILE` and
// `--config FILE` are the same.
#pragma once

#include "platform/messaging/outbox/outbox_failure.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

enum class Command { List, Export, Status, Send, Check, Setup };

// What `setup` is told beyond the address; every secret comes from a
// command or the terminal, never from here.
struct SetupOptions {
    std::optional<std::string> server;
    std::optional<std::string> user;
    std::optional<std::string> auth;
    std::optional<std::string> passwordCommand;
    std::optional<std::string> tokenCommand;
    std::optional<std::string> caFile;
    bool yes = false;
    bool force = false;
    bool noCheck = false;

    bool AnyGiven() const
    {
        return server || user || auth || passwordCommand || tokenCommand || caFile || yes || force || noCheck;
    }
};

struct CommandLine {
    Command command = Command::List;
    std::vector<std::string> operands;
    std::optional<std::filesystem::path> configFile;
    bool dueOnly = false;
    bool retryHeld = false;
    bool help = false;
    bool version = false;
    SetupOptions setup;
};

// The usage text, the same for every command: GLib's help made from the
// option table the parser uses.
std::string Usage();

// The command line, or why it is not one (Usage).
messaging::OutboxResult<CommandLine> ParseCommandLine(int argc, char** argv);
