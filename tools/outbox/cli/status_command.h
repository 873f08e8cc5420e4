// `sendwick-outbox status`: a table of the Outbox mails with where each
// stands, how often it was tried, when it is tried next and the last reply.
#pragma once

#include "platform/messaging/outbox/outbox_delivery.h"

#include <cstdio>

messaging::OutboxStatus PrintStatus(messaging::OutboxDelivery& delivery, std::FILE* out);
