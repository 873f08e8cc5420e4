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

// Brings the window to the front where the user is; with alsoTransients,
// the windows transient for it come along above it, and the topmost of them
// is the one activated. Under a window manager the windows are moved to the
// current desktop and the manager is asked to activate (which de-iconifies,
// raises and focuses); without one they are restacked here, and the focus
// is set only on a window the user can see. False when there is no display
// or no such window.
bool Activate(std::uint32_t window, bool alsoTransients);

}  // namespace display::x11
