// The status table. Replies come from peers and addresses from the store:
// both are escaped before they reach the terminal.
#include "tools/outbox/cli/status_command.h"

#include "platform/messaging/outbox/outbox_delivery.h"
#include "tools/outbox/render/text.h"

#include <ctime>

using namespace messaging;

namespace {

// Gives "-" for a missing time and for one that cannot be converted. Otherwise the text has the
// form "1970-01-01 00:00", 16 characters for a four-digit year, which just fills the NEXT ATTEMPT
// column.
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

}  // namespace

messaging::OutboxStatus PrintStatus(OutboxDelivery& delivery, std::FILE* out)
{
    auto mails = delivery.Mails(messaging::StoreReader::Data::Heads);
    // Returned before the header is printed, so a failed read leaves no empty table behind.
    if (!mails)
        return mails.error();
    std::fprintf(out, "%-8s %-10s %-8s %-16s %s\n", "MAIL", "STATE", "ATTEMPTS", "NEXT ATTEMPT", "LAST REPLY");
    for (const OutboxMail& mail : *mails) {
        const DeliveryRecord& record = mail.record;
        // The widths must match the header's. The reply comes last and has no width, so its length
        // cannot shift another column.
        std::fprintf(out, "%-8lld %-10s %-8lld %-16s %s\n", static_cast<long long>(mail.message.id),
                     DeliveryStateName(record.state), static_cast<long long>(record.attempts),
                     LocalTime(record.nextAttempt).c_str(), TerminalText(record.lastReply).c_str());
    }
    return Ok();
}
