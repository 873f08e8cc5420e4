// The notice names the mail by its number (what status and list show) and
// its recipients; the reason is the stored reply, outside input, so it is
// escaped as for a terminal before it reaches the notification.
#include "tools/outbox/delivery/held_mail_notice.h"

#include "tools/outbox/delivery/desktop_notifications.h"
#include "tools/outbox/render/mail_fields.h"
#include "tools/outbox/render/text.h"

using namespace messaging;

namespace {

std::string RecipientsText(const StoredMessage& message)
{
    auto recipients = RecipientsOf(message);
    std::string text;
    if (recipients)
        for (const Recipient& recipient : *recipients)
            text += (text.empty() ? "" : ", ") + recipient.address;
    return text;
}

bool Untold(const OutboxMail& mail)
{
    return mail.record.state == DeliveryState::Held && !mail.record.heldTold;
}

// The notification's summary and body; the mail's recipients are read for
// it, since a sender holds only each mail's id and state.
std::pair<std::string, std::string> HeldMailNotice(OutboxDelivery& delivery, const OutboxMail& mail)
{
    auto message = delivery.reader().Message(kOutbox, mail.message.id, StoreReader::Data::RowsOnly);
    const std::string to = message && *message ? RecipientsText(**message) : "";
    return {"A score mail was not sent",
            "Mail " + std::to_string(mail.message.id) + (to.empty() ? "" : " to " + to) + " is held in the Outbox: " +
                TerminalText(mail.record.lastReply) + "\nTo try it again: " + kRetryCommand};
}

}  // namespace

OutboxResult<std::optional<std::string>> TellHeldMails(OutboxDelivery& delivery, std::vector<OutboxMail>& mails)
{
    std::optional<DesktopNotifications> desktop;
    for (OutboxMail& mail : mails) {
        if (!Untold(mail))
            continue;
        if (!desktop) {
            auto connected = DesktopNotifications::Connect();
            if (!connected)
                return std::optional<std::string>(connected.error().message);
            desktop.emplace(std::move(*connected));
        }
        const auto [summary, body] = HeldMailNotice(delivery, mail);
        if (auto shown = desktop->Notify(summary, body); !shown)
            return std::optional<std::string>(shown.error().message);
        mail.record.heldTold = true;
        STORE_TRY(delivery.Write(mail.message.id, mail.record));
    }
    return std::optional<std::string>();
}
