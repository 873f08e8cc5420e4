// sendwick-outbox: the device's Outbox on Linux. `list [FOLDER]` describes
// a folder's messages (the Outbox unless named); `export DIR` writes each
// Outbox mail to DIR as an .eml file; `send` delivers the Outbox, `status`
// shows where each mail stands and `check` tries the transport.
#include "tools/outbox/delivery_main.h"
#include "tools/outbox/export_command.h"
#include "tools/outbox/list_command.h"
#include "tools/outbox/status_command.h"

#include <gmime/gmime.h>

#include <cstdio>
#include <string>

namespace {

constexpr char kUsage[] =
    "usage: sendwick-outbox list [FOLDER] | export DIR | send [--config FILE] [--due] [--retry-held] | status | check [--config FILE]";

int Fail(const std::string& message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "sendwick-outbox: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "send" || command == "check")
        return RunDeliveryCommand(argc, argv);
    if (command == "status" && argc == 2)
        return RunStatus(stdout);
    const bool list = command == "list" && argc <= 3;
    const bool exportMail = command == "export" && argc == 3;
    if (!list && !exportMail)
        return Fail(kUsage);

    auto reader = messaging::StoreReader::OpenDefault();
    if (!reader)
        return Fail(reader.error().message);

    std::optional<messaging::StoreError> failed;
    if (list) {
        failed = ListFolder(*reader, argc == 3 ? argv[2] : messaging::kOutbox, stdout);
    } else {
        g_mime_init();
        failed = ExportOutbox(*reader, argv[2], stdout);
        g_mime_shutdown();
    }
    if (failed)
        return Fail(failed->message);
    return 0;
}
