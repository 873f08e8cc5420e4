// The sender's rules for an Outbox mail, as pure functions of its record,
// how the attempt ended and the time:
// - A temporary failure defers the mail: tried again after a back-off that
//   doubles from a minute up to a day; failing for five days holds it.
// - A permanent failure holds it: tried again only when asked.
// - The desktop is told once that a mail is held (held_mail_notice.h): a
//   mail held again right after a retry is not told again; one that left
//   held and is held anew is.
// - Uncertain means the whole mail was handed over and no answer came: it
//   may have arrived. It is sent again, and held after three such attempts,
//   which bounds the copies a recipient can get to 1 + 3. Only attempts
//   that handed the whole mail over count toward that limit.
#pragma once

#include "platform/messaging/outbox/outbox_delivery.h"
#include "tools/outbox/delivery/transport.h"

#include <cstdint>
#include <string>

inline constexpr std::int64_t kFirstBackOffSeconds = 60;
inline constexpr std::int64_t kLongestBackOffSeconds = 24 * 60 * 60;
inline constexpr std::int64_t kExpirySeconds = 5 * 24 * 60 * 60;
inline constexpr std::int64_t kUncertainLimit = 3;

// The record after an attempt that ended with `verdict` (not Sent) at `now`.
messaging::DeliveryRecord AfterFailure(messaging::DeliveryRecord record, Verdict verdict, const std::string& reply,
                                       std::int64_t now);
// The record once the peer took the mail.
messaging::DeliveryRecord AfterSent(messaging::DeliveryRecord record, const std::string& reply);
// The record while an attempt is under way, before the whole mail is out.
messaging::DeliveryRecord WhileSending(messaging::DeliveryRecord record);

// Whether a send run tries the mail: `dueOnly` waits out the back-off,
// `retryHeld` takes held mails too.
bool IsDue(const messaging::DeliveryRecord& record, bool dueOnly, bool retryHeld, std::int64_t now);
