// Telling the player on the desktop that score mails wait and delivery is
// not set up: the timer's `send --due` finds mail and no configuration,
// and nobody reads its output. Told once (a marker file in the XDG state
// home says so) until a configuration appears, which forgets the marker;
// the store is never written for it. Through the notification service of
// the held-mail notices (desktop_notifications.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

inline constexpr const char* kSetupCommand = "sendwick-outbox setup YOUR-ADDRESS";

// Tells the desktop that `waiting` mails wait, unless already told. Answers
// why it could not be told, when it could not (no bus, no service).
std::optional<std::string> TellNotSetUp(std::size_t waiting);
// A configuration now exists: a later absence is told again.
void ForgetNotSetUpNotice();
