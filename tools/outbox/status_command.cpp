// The status table. Replies come from peers and addresses from the store:
// both are escaped before they reach the terminal.
#include "tools/outbox/status_command.h"

#include "platform/messaging/mapi.h"
#include "tools/outbox/outbox_state.h"
#include "tools/outbox/text.h"

#include <sysexits.h>

#include <ctime>

using namespace messaging;

namespace {

// Prints one table row per Outbox mail by joining the stored messages with their delivery records.
// The delivery database and the message store are opened and read in full before the first line is
// printed, so a store failure yields an exit code and no half-written table. Missing or
// unprintable times show as a dash.
std::string LocalTime(const std::optional<std::int64_t>& when)
{
    if (!when)
        return "-";
    const std::time_t seconds = static_cast<std::time_t>(*when);
    std::tm local{};
    char text[32];
    // localtime_r answers null for a time it cannot convert, and strftime answers 0 when the text
    // does not fit. A four-digit year gives 16 characters, the width of the NEXT ATTEMPT column.
    if (!localtime_r(&seconds, &local) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0)
        return "-";
    return text;
}

}  // namespace

int RunStatus(std::FILE* out)
{
    auto delivery = OutboxDelivery::OpenDefault(Database::Mode::ReadOnly);
    if (!delivery)
        return StoreFailure(delivery.error());
    auto reader = StoreReader::OpenDefault();
    if (!reader)
        return StoreFailure(reader.error());
    auto outbox = ReadOutboxState(*reader, *delivery);
    if (!outbox)
        return StoreFailure(outbox.error());

    // Widths here and in the row format below must match. They are minimums: a longer value shifts
    // its row and is not cut.
    std::fprintf(out, "%-8s %-10s %-8s %-16s %s\n", "MAIL", "STATE", "ATTEMPTS", "NEXT ATTEMPT", "LAST REPLY");
    for (const StoredMessage& message : outbox->mails) {
        const DeliveryRecord record = outbox->RecordOf(message.id);
        std::fprintf(out, "%-8lld %-10s %-8lld %-16s %s\n", static_cast<long long>(message.id), DeliveryStateName(record.state),
                     static_cast<long long>(record.attempts), LocalTime(record.nextAttempt).c_str(),
                     TerminalText(record.lastReply).c_str());
    }
    return EX_OK;
}
