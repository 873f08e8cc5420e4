// sendwick-outbox: looks into the device's message store without changing
// it. `list [FOLDER]` describes a folder's messages (the Outbox unless
// named); `export DIR` writes each Outbox mail to DIR as an .eml file.
#include "tools/outbox/export_command.h"
#include "tools/outbox/list_command.h"

#include <gmime/gmime.h>

#include <cstring>
#include <iostream>

namespace {

constexpr char kUsage[] = "usage: sendwick-outbox list [FOLDER] | export DIR";

int Fail(const std::string& message)
{
    std::cerr << "sendwick-outbox: " << message << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    const bool list = command == "list" && argc <= 3;
    const bool exportMail = command == "export" && argc == 3;
    if (!list && !exportMail)
        return Fail(kUsage);

    auto reader = messaging::StoreReader::OpenDefault();
    if (!reader)
        return Fail(reader.error().message);

    std::optional<messaging::StoreError> failed;
    if (list) {
        failed = ListFolder(*reader, argc == 3 ? argv[2] : messaging::kOutbox, std::cout);
    } else {
        g_mime_init();
        failed = ExportOutbox(*reader, argv[2], std::cout);
        g_mime_shutdown();
    }
    std::cout.flush();
    if (failed)
        return Fail(failed->message);
    return 0;
}
