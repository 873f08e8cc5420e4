// Rendering for the spool file.
#include "tools/outbox/render_for_send.h"

#include "tools/outbox/render_message.h"

// Returns a writer that renders the mail with CRLF line ends each time it is called. It refers to
// all three arguments, which must outlive it, and answers nullopt on success or the reason as
// text.
Spool::Writer RenderForSend(messaging::StoreReader& reader, const messaging::StoredMessage& mail, const DeliveryConfig& config)
{
    return [&reader, &mail, &config](GMimeStream* stream) -> std::optional<std::string> {
        const RenderOptions options{Mailbox{config.fromName, config.fromAddress}, true};
        if (auto rendered = RenderMessage(reader, mail, options, stream); !rendered)
            return "cannot render message " + std::to_string(mail.id) + ": " + rendered.error().message;
        return std::nullopt;
    };
}
