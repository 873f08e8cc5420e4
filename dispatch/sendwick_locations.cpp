// sendwick-locations: prints where Sendwick looks for the game's best-run
// file and where it keeps the mail, worked out by the very functions the
// program uses, so that scripts/run.sh tells the user what the program will
// do rather than a second guess. Built beside the program, never installed.
#include <cstdio>
#include <filesystem>
#include <string>

#include "dispatch/game_data_location.h"
#include "platform/core/files.h"
#include "platform/core/utf.h"
#include "platform/messaging/base/store_location.h"

namespace {

// Paths come from the environment and the user's files: control characters
// are shown as '?' so that none reaches the terminal.
std::string Printable(const std::filesystem::path& path)
{
    std::string text = path.string();
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return text;
}

}  // namespace

int main()
{
    const std::string devicePath = std::string(GameDataLocation::kFolder) + GameDataLocation::kBestRunFileName;
    const auto widened = core::Utf8ToUtf16(devicePath);
    const auto gameFile = widened ? DevicePathToHost(widened->c_str()) : std::nullopt;
    if (!gameFile) {
        std::fprintf(stderr, "sendwick-locations: the game's file has no place on this machine\n");
        return 1;
    }
    std::printf("Sendwick looks for the game's file at %s\nand keeps the mail in %s\n", Printable(*gameFile).c_str(),
                Printable(messaging::DefaultStorePath()).c_str());
    return 0;
}
