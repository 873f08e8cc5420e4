// Walking a folder of the store by descriptor: the folder is opened without
// following a link, and each entry is opened under it without following a
// link or waiting on a FIFO, so nothing planted there leads elsewhere or
// blocks.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace messaging {

// Calls `visit` with the folder's descriptor and the name of each entry,
// listing through a descriptor of its own so that the folder's stays free
// for opening and removing by name under it. Does nothing when the folder
// cannot be opened.
void ForEachEntry(const std::filesystem::path& folder,
                  const std::function<void(int folder, const std::string& name)>& visit);

// A file of the folder opened for reading, or -1 with errno set: anything
// but a regular file is refused with EINVAL.
int OpenRegular(int folder, const std::string& name);

}  // namespace messaging
