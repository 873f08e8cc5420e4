// Where the device's store file lives: <device root>/Messaging/store.db.
// The engine opens it there, the Outbox face looks for it there and the
// program's locations tool names it.
#pragma once

#include <filesystem>

namespace messaging {

std::filesystem::path DefaultStorePath();

}  // namespace messaging
