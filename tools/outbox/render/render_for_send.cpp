// Rendering for the spool file.
#include "tools/outbox/render/render_for_send.h"

#include "tools/outbox/render/render_message.h"

// Returns a writer that renders the mail when it is called, not before. It refers to the reader,
// mail and config, so all three must outlive it, while `leftOut` is moved in and kept.
MailWriter RenderForSend(messaging::StoreReader& reader, const messaging::StoredMessage& mail,
                         const DeliveryConfig& config, BodyLeftOut leftOut)
{
    return [&reader, &mail, &config, leftOut = std::move(leftOut)](GMimeStream* stream) -> messaging::OutboxStatus {
        const RenderOptions options{Mailbox{config.fromName, config.fromAddress}, true, leftOut};
        // A failed render keeps its failure kind, so callers can still tell the cases apart.
        if (auto rendered = RenderMessage(reader, mail, options, stream); !rendered)
            return messaging::OutboxError{rendered.error().failure,
                                          "cannot render message " + std::to_string(mail.id) + ": " +
                                              rendered.error().message};
        return messaging::Ok();
    };
}
