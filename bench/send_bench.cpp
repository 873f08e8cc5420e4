// One send without a window, as the send button does it: stage the game's
// best-run file, then compose and submit the score mail into the store of
// the device root given on the command line. One send per process, so the
// driver can take each run's time and peak memory on its own.
#include <cstdio>
#include <cstdlib>

#include "dispatch/game_data_staging.h"
#include "dispatch/score_mail.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: sendwick-send-bench DEVICE_ROOT\n");
        return 2;
    }
    setenv("SENDWICK_DEVICE_ROOT", argv[1], 1);
    const auto staged = StageGameData();
    if (!staged) {
        std::fprintf(stderr, "no best-run file under %s\n", argv[1]);
        return 1;
    }
    LeaveStoreUpkeepToExit();
    if (SubmitScoreMail(staged->sourcePath, staged->attachmentName) != S_OK) {
        std::fprintf(stderr, "the score mail was not submitted\n");
        return 1;
    }
    // Where the program shows its box: what comes after is upkeep at exit.
    std::puts("submitted");
    std::fflush(stdout);
    return 0;
}
