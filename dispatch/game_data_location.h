// Where the game keeps the player's best run, and the name the file is
// moved to before it is mailed. 8-bit literals, widened when used.
#pragma once

struct GameDataLocation {
    static constexpr const char* kFolder = "\\My Documents\\Korvane Zarq Gamefiles\\";
    static constexpr const char* kBestRunFileName = "Korvane_Zarq_gamepos_best.bin";
    static constexpr const char* kPreviousCopyFileName = "Korvane_Zarq_gamepos_best_prev.bin";
};
