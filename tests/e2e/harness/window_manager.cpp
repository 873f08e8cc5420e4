// A manager manages the screen once the root names its check window, and
// that window names itself back (EWMH). Managers name it before they are
// done starting (openbox loads its theme and menus after), so a window of
// the test's own is mapped too: once it shows, the manager carries out
// maps, and the program's window will not wait behind its start.
#include "tests/e2e/harness/window_manager.h"

#include <stdexcept>

#include "tests/e2e/harness/sendwick.h"
#include "tests/e2e/harness/x_display.h"

namespace e2e {

WindowManager::WindowManager(const std::vector<std::string>& command, const std::string& display)
    : process_(command, {{"DISPLAY", display}})
{
    XDisplay screen(display);
    const bool managing = WaitUntil(
        [&] {
            const auto check = screen.RootCardinal("_NET_SUPPORTING_WM_CHECK");
            return check && screen.Cardinal(*check, "_NET_SUPPORTING_WM_CHECK") == check;
        },
        kPatience);
    if (!managing || !screen.MapAWindowAndWait(kPatience))
        throw std::runtime_error(command.front() + " did not start managing the screen");
}

}  // namespace e2e
