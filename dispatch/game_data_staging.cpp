// The delete-then-move of the game's best-run file.
#include "dispatch/game_data_staging.h"

#include "dispatch/game_data_location.h"
#include "platform/core/files.h"

// Turns a fresh best-run file into the previous copy and pairs that copy's path with the original
// name.
std::optional<StagedGameData> StageGameData()
{
    const CString folder(GameDataLocation::kFolder);
    const CString bestRunName(GameDataLocation::kBestRunFileName);
    const CString previousCopyName(GameDataLocation::kPreviousCopyFileName);
    const CString bestRunPath = folder + bestRunName;
    const CString previousCopyPath = folder + previousCopyName;

    if (GetFileAttributesW(bestRunPath) == INVALID_FILE_ATTRIBUTES)
        return std::nullopt;
    // Deleted first because MoveFileW fails when the target exists, which would leave the older
    // run to be mailed.
    DeleteFileW(previousCopyPath);
    MoveFileW(bestRunPath, previousCopyPath);
    return StagedGameData{previousCopyPath, bestRunName};
}
