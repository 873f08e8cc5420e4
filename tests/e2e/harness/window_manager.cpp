// A manager manages the screen once the root names its check window, and
// that window names itself back (EWMH).
#include "tests/e2e/harness/window_manager.h"

#include <stdexcept>

#include "tests/e2e/harness/sendwick.h"
#include "tests/e2e/harness/x_display.h"

namespace e2e {

WindowManager::WindowManager(const std::vector<std::string>& command, const std::string& display)
    : process_(command, {{"DISPLAY", display}})
{
    XDisplay screen(display);
    const bool managing = WaitUntil([&] {
        const auto check = screen.RootCardinal("_NET_SUPPORTING_WM_CHECK");
        return check && screen.Cardinal(*check, "_NET_SUPPORTING_WM_CHECK") == check;
    }, kPatience);
    if (!managing)
        throw std::runtime_error(command.front() + " did not start managing the screen");
}

}  // namespace e2e
