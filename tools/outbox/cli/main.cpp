// sendwick-outbox: the device's Outbox on Linux. `list [FOLDER]` describes
// a folder's messages (the Outbox unless named); `export DIR` writes each
// Outbox mail to DIR as an .eml file; `status` shows where each mail
// stands; `send` delivers the Outbox, `check` tries the transport and
// `setup` writes the configuration.
// Usage goes to stdout for --help and --version (exit 0) and to stderr for
// bad usage (exit 2). Every command opens the store once.
#include "platform/messaging/outbox/outbox_delivery.h"
#include "tools/outbox/cli/command_line.h"
#include "tools/outbox/cli/export_command.h"
#include "tools/outbox/cli/list_command.h"
#include "tools/outbox/cli/messages.h"
#include "tools/outbox/cli/send_command.h"
#include "tools/outbox/cli/setup_command.h"
#include "tools/outbox/cli/status_command.h"
#include "tools/outbox/delivery/setup_notice.h"

#include <gmime/gmime.h>

#include <cstdio>

using messaging::OutboxDelivery;

namespace {

ExitStatus Look(const CommandLine& line)
{
    auto delivery = OutboxDelivery::OpenDefault(OutboxDelivery::Access::Look);
    if (!delivery)
        return Fail(delivery.error());
    switch (line.command) {
    case Command::List: {
        const auto listed =
            ListFolder(delivery->reader(), line.operands.empty() ? messaging::kOutbox : line.operands[0], stdout);
        return listed ? kDone : Fail(listed.error());
    }
    case Command::Export: {
        auto failed = ExportOutbox(delivery->reader(), line.operands[0], stdout);
        if (!failed)
            return Fail(failed.error());
        return *failed == 0 ? kDone : kSomeNotExported;
    }
    default: {
        const auto shown = PrintStatus(*delivery, stdout);
        return shown ? kDone : Fail(shown.error());
    }
    }
}

// Mail waits and delivery is not set up: the timer's run tells the desktop.
void TellNotSetUpIfWaiting()
{
    auto delivery = OutboxDelivery::OpenDefault(OutboxDelivery::Access::Look);
    auto mails = delivery ? delivery->Mails(messaging::StoreReader::Data::Heads)
                          : messaging::OutboxResult<std::vector<messaging::OutboxMail>>(delivery.error());
    if (!mails || mails->empty())
        return;
    if (auto untold = TellNotSetUp(mails->size()))
        PrintError("not shown on the desktop that delivery is not set up: " + *untold);
}

ExitStatus Deliver(const CommandLine& line)
{
    const auto file = line.configFile.value_or(DefaultConfigPath());
    if (line.command == Command::Setup)
        return RunSetup(line.operands[0], line.setup, file);
    std::error_code missing;
    const bool absent = !std::filesystem::exists(std::filesystem::symlink_status(file, missing));
    auto config = LoadDeliveryConfig(file);
    if (!config) {
        if (absent && line.command == Command::Send && line.dueOnly)
            TellNotSetUpIfWaiting();
        return Fail(config.error());
    }
    ForgetNotSetUpNotice();
    return line.command == Command::Send ? RunSend(*config, SendOptions{line.dueOnly, line.retryHeld})
                                         : RunCheck(*config);
}

}  // namespace

int main(int argc, char** argv)
{
    auto line = ParseCommandLine(argc, argv);
    if (!line) {
        PrintError(line.error().message);
        std::fputs(Usage().c_str(), stderr);
        return ExitStatusOf(line.error().failure);
    }
    if (line->help) {
        std::fputs(Usage().c_str(), stdout);
        return kDone;
    }
    if (line->version) {
        std::printf("sendwick-outbox %s\n", SENDWICK_VERSION);
        return kDone;
    }
    g_mime_init();
    const bool delivers =
        line->command == Command::Send || line->command == Command::Check || line->command == Command::Setup;
    const ExitStatus status = delivers ? Deliver(*line) : Look(*line);
    g_mime_shutdown();
    return status;
}
