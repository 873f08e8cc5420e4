// The folder an export writes into. Design note:
// - Opening creates it when missing (as mkdir -p does) and takes an flock
//   on it, so one export at a time writes there; under that lock, the
//   temporary files an earlier export left (killed outright) are removed.
// - Each mail is written whole or not at all: into a temporary file of
//   ours in the folder, flushed to disk, then renamed over its name. An
//   interrupt removes the temporary file.
// - A file that already holds the mail's bytes is compared, not written,
//   so exporting an up-to-date folder again needs no free space and
//   changes nothing.
#pragma once

#include "platform/messaging/outbox/outbox_failure.h"
#include "tools/outbox/render/buffered_write.h"
#include "tools/outbox/render/owned.h"

#include <gmime/gmime.h>

#include <filesystem>
#include <functional>
#include <string>

class ExportFolder {
public:
    static messaging::OutboxResult<ExportFolder> Open(const std::filesystem::path& path);

    // Writes the mail's bytes, which `render` writes to the stream it is
    // given (and must write the same way each time it is called), to the
    // file `name` in the folder.
    using Render = MailWriter;
    messaging::OutboxStatus Write(const std::string& name, const Render& render);

    const std::filesystem::path& path() const { return path_; }

private:
    ExportFolder(std::filesystem::path path, UniqueFd folder) : path_(std::move(path)), folder_(std::move(folder)) {}

    std::filesystem::path path_;
    UniqueFd folder_;
};
