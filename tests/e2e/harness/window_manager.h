// A real window manager (openbox or mutter, as users run them) on a display
// of the test's own, running for the life of the object.
#pragma once

#include <string>
#include <vector>

#include "tests/e2e/harness/process.h"

namespace e2e {

class WindowManager {
public:
    // Starts the command on the display (":N") and waits until it manages
    // the screen; throws when it does not.
    WindowManager(const std::vector<std::string>& command, const std::string& display);

private:
    ChildProcess process_;
};

}  // namespace e2e
