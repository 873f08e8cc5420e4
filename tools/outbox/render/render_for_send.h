// The bytes a mail is sent as: the one rendering export also writes, with
// the configured sender as From and CRLF line ends, as SMTP carries them;
// its attachments' bodies left out where `leftOut` says (the send spool
// encodes them as the peer takes the mail).
#pragma once

#include "platform/messaging/outbox/store_reader.h"
#include "tools/outbox/delivery/delivery_config.h"
#include "tools/outbox/render/attachment_part.h"
#include "tools/outbox/render/buffered_write.h"

MailWriter RenderForSend(messaging::StoreReader& reader, const messaging::StoredMessage& mail,
                         const DeliveryConfig& config, BodyLeftOut leftOut);
