// Reading the options and the configuration file; a wrong configuration is
// one line naming the file and the key, exit 78.
#include "tools/outbox/delivery_main.h"

#include "tools/outbox/delivery_config.h"
#include "tools/outbox/send_command.h"

#include <curl/curl.h>
#include <gmime/gmime.h>
#include <sysexits.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Runs send and check: the options are read first, then GMime and libcurl are set up, the
// configuration is loaded and the command is run. The libraries must be ready before the load,
// which parses the sender and the URL with them, and they are shut down only after the command has
// returned its exit code.
constexpr int kBadUsage = 2;

int Usage(const char* command)
{
    std::fprintf(stderr, "usage: sendwick-outbox %s\n",
                 std::strcmp(command, "send") == 0 ? "send [--config FILE] [--due] [--retry-held]" : "check [--config FILE]");
    return kBadUsage;
}

}  // namespace

int RunDeliveryCommand(int argc, char** argv)
{
    // Any word but "send" is taken as check, so the caller must pass only these two.
    const bool send = std::strcmp(argv[1], "send") == 0;
    std::filesystem::path configFile = DefaultConfigPath();
    SendOptions options;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // A --config without a value falls through to the usage message; if it is repeated, the
        // last one wins.
        if (arg == "--config" && i + 1 < argc)
            configFile = argv[++i];
        else if (send && arg == "--due")
            options.dueOnly = true;
        else if (send && arg == "--retry-held")
            options.retryHeld = true;
        else
            return Usage(argv[1]);
    }
    g_mime_init();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int code = EX_CONFIG;
    auto config = LoadDeliveryConfig(configFile);
    if (auto* wrong = std::get_if<ConfigError>(&config))
        std::fprintf(stderr, "sendwick-outbox: %s\n", wrong->message.c_str());
    else
        code = send ? RunSend(std::get<DeliveryConfig>(config), options) : RunCheck(std::get<DeliveryConfig>(config));
    curl_global_cleanup();
    g_mime_shutdown();
    return code;
}
