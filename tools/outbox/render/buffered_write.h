// A rendered mail written into an open file, as export writes its files:
// gathered into large blocks, so that a mail of many MiB costs a few
// hundred writes, not one per GMime copy of 4 KiB. The descriptor stays
// the caller's.
#pragma once

#include "platform/messaging/outbox/outbox_failure.h"

#include <gmime/gmime.h>

#include <functional>
#include <string>

// Renders a mail into the stream it is given.
using MailWriter = std::function<messaging::OutboxStatus(GMimeStream*)>;

// The writer's failure, or "cannot write <what>: <reason>" when the
// buffered bytes do not reach the file.
messaging::OutboxStatus WriteBuffered(int fd, const MailWriter& write, const std::string& what);
