// The status table. Replies come from peers and addresses from the store:
// both are escaped before they reach the terminal.
#include "tools/outbox/status_command.h"

#include "platform/messaging/mapi.h"
#include "platform/messaging/outbox_delivery.h"
#include "platform/messaging/store_reader.h"
#include "tools/outbox/text.h"
#include "tools/outbox/text.h"

#include <sysexits.h>

#include <ctime>

using namespace messaging;

namespace {

std::string LocalTime(const std::optional<std::int64_t>& when)
{
    if (!when)
        return "-";
    const std::time_t seconds = static_cast<std::time_t>(*when);
    std::tm local{};
    char text[32];
    if (!localtime_r(&seconds, &local) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0)
        return "-";
    return text;
}

int Fail(const StoreError& error)
{
    std::fflush(stdout);
    std::fprintf(stderr, "sendwick-outbox: %s\n", error.message.c_str());
    return error.code == MAPI_E_NOT_FOUND ? EX_NOINPUT : EX_IOERR;
}

}  // namespace

int RunStatus(std::FILE* out)
{
    auto delivery = OutboxDelivery::OpenDefault(Database::Mode::ReadOnly);
    if (!delivery)
        return Fail(delivery.error());
    auto reader = StoreReader::OpenDefault();
    if (!reader)
        return Fail(reader.error());
    auto messages = reader->Messages(kOutbox);
    if (!messages)
        return Fail(messages.error());
    auto records = delivery->Records();
    if (!records)
        return Fail(records.error());

    std::fprintf(out, "%-8s %-10s %-8s %-16s %s\n", "MAIL", "STATE", "ATTEMPTS", "NEXT ATTEMPT", "LAST REPLY");
    for (const StoredMessage& message : *messages) {
        if (message.state != MessageState::Submitted)
            continue;
        const auto found = records->find(message.id);
        const DeliveryRecord record = found == records->end() ? DeliveryRecord{} : found->second;
        std::fprintf(out, "%-8lld %-10s %-8lld %-16s %s\n", static_cast<long long>(message.id), DeliveryStateName(record.state),
                     static_cast<long long>(record.attempts), LocalTime(record.nextAttempt).c_str(),
                     TerminalText(record.lastReply).c_str());
    }
    return EX_OK;
}
