// A note beside the store, store.db-sound, of how the store file looked
// when a writer last knew it sound: device, inode, length, and the times
// of its last change of contents and of any change at all. A writer's open
// runs SQLite's quick check, which reads every page, unless the file still
// looks so and no log holds changes. Any write to the file, by whatever
// program, moves its change time, which no program can set back, so a
// store changed since is always checked. A writer notes the look only when
// the file looked as it knew it sound right before its own fold, since a
// change by another in between would be hidden by the fold. On FAT and
// exFAT, whose times are coarse, nothing is noted and every open checks.
// The note is a cache: losing it or finding it wrong only costs a check.
#pragma once

#include <filesystem>
#include <optional>

namespace messaging {

struct FileLook {
    unsigned long long device = 0, inode = 0, length = 0;
    long long modified = 0, changed = 0;  // nanoseconds
    bool operator==(const FileLook&) const = default;
};

// The store file's look now; none where it cannot be trusted to show
// every change.
std::optional<FileLook> LookOf(const std::filesystem::path& store);
// Whether a writer knew the store sound when it last looked as now, with
// no log holding changes beside it.
bool NotedSoundAsItLooks(const std::filesystem::path& store, const FileLook& look);
void NoteSound(const std::filesystem::path& store, const FileLook& look);

}  // namespace messaging
