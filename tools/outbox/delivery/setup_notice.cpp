// The marker is an empty file, created only after the notification was
// shown; it is made with O_EXCL and O_NOFOLLOW, so a link planted in its
// place is never followed.
#include "tools/outbox/delivery/setup_notice.h"

#include "platform/xdg_dirs.h"
#include "tools/outbox/delivery/desktop_notifications.h"
#include "tools/outbox/render/owned.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

namespace {

std::filesystem::path MarkerPath()
{
    return xdg::StateHome() / "sendwick" / "not-set-up-told";
}

}  // namespace

std::optional<std::string> TellNotSetUp(std::size_t waiting)
{
    const auto marker = MarkerPath();
    struct stat existing {};
    if (::lstat(marker.c_str(), &existing) == 0)
        return std::nullopt;
    auto desktop = DesktopNotifications::Connect();
    if (!desktop)
        return desktop.error().message;
    const std::string count = waiting == 1 ? "One score mail waits" : std::to_string(waiting) + " score mails wait";
    const std::string body = count + " in the Outbox, but sending is not set up yet.\nTo set it up: " + kSetupCommand;
    if (auto shown = desktop->Notify("Score mail is not sent", body); !shown)
        return shown.error().message;
    std::error_code error;
    std::filesystem::create_directories(marker.parent_path(), error);
    const UniqueFd made(::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return std::nullopt;
}

void ForgetNotSetUpNotice()
{
    ::unlink(MarkerPath().c_str());
}
