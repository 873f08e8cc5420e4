// Staging the game's best-run file: checked for, then moved aside under the
// previous-copy name, from where it is mailed.
#pragma once

#include <optional>

#include "platform/afx/string.h"

struct StagedGameData {
    CString sourcePath;  // where the bytes are read from: the previous copy
    CString attachmentName;  // the name the mail gives them: the best-run name
};

// Nothing when there is no best-run file (and then nothing was touched).
// Otherwise the previous copy was deleted and the best-run file moved onto
// its name; neither result is examined, since whatever lies at the previous
// copy's name afterwards is what gets mailed.
std::optional<StagedGameData> StageGameData();
