// Telling the player on the desktop that a score mail is stuck. When `send`
// runs from the timer nobody reads its output, so each held mail (refused
// for good, or expired) whose record says it was not told yet gets one
// notification naming the mail, why it is held and the command that tries
// it again; its record then says told, so later runs stay quiet about it.
// Without a session bus or a notification service nothing is told and the
// mails stay untold for a later run; the send goes on either way.
#pragma once

#include "platform/messaging/outbox/outbox_delivery.h"

#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kRetryCommand = "sendwick-outbox send --retry-held";

// Tells the desktop of each untold held mail in `mails` and records it.
// Answers why the desktop could not be told, when it could not; an error
// only when a record could not be written.
messaging::OutboxResult<std::optional<std::string>> TellHeldMails(messaging::OutboxDelivery& delivery,
                                                                  std::vector<messaging::OutboxMail>& mails);
