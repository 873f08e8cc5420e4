// Other processes' top-level windows on the X11 display: listing them with
// their process ids, and bringing one (with its transient pop-ups) to the
// front. Talks to the X server directly, with no toolkit in between.
#pragma once

#include <cstdint>
#include <vector>

namespace display::x11 {

struct TopLevelWindow {
    std::uint32_t window;
    std::int64_t pid;  // 0 when the window does not say (_NET_WM_PID)
};

// The window manager's client list when it publishes one, bottom to top;
// otherwise the root's mapped children that name their process. Empty when
// there is no display.
std::vector<TopLevelWindow> TopLevelWindows();

// Asks the window manager to activate the window, raises it and gives it
// the input focus; with alsoTransients, the windows transient for it are
// raised above it. False when there is no display or no such window.
bool Activate(std::uint32_t window, bool alsoTransients);

}  // namespace display::x11
