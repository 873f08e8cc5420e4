// The X display the tests look at: the top-level windows with what a test
// checks about them (owner process, title, place and size, owner window,
// stacking order), plain windows of the test's own to cover others with,
// and pointer clicks. A test without DISPLAY gets a private Xvfb.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/harness/process.h"

namespace e2e {

struct TopLevel {
    xcb_window_t id = 0;
    std::optional<std::uint32_t> pid;  // _NET_WM_PID
    std::string title;
    int x = 0, y = 0, width = 0, height = 0;
    std::optional<xcb_window_t> transientFor;
    bool viewable = false;
};

struct SizeHints {
    struct Size {
        int width = 0, height = 0;
        bool operator==(const Size&) const = default;
    };
    std::optional<Size> minimum, maximum;
};

class XDisplay {
public:
    // The display DISPLAY names, or the one given (":N").
    explicit XDisplay(const std::string& name = {});
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    int screenWidth() const { return screenWidth_; }
    int screenHeight() const { return screenHeight_; }

    // The top-level windows, bottom to top: the root's children, or under a
    // window manager the windows it manages.
    std::vector<TopLevel> TopLevels();
    // The viewable ones of one process, bottom to top.
    std::vector<TopLevel> ShownWindowsOf(pid_t pid);
    std::optional<TopLevel> ShownWindowOf(pid_t pid, const std::string& title);

    // Whether one child of the root is stacked above another, as the server
    // has them now (a window's own programs may add more children at any
    // time, so the topmost one tells nothing).
    bool Above(xcb_window_t upper, xcb_window_t lower);

    // Maps a window of this test's own as a program maps its own and waits
    // until it is on screen (under a window manager: once the manager has
    // carried out the map), then destroys it; false when it never showed.
    bool MapAWindowAndWait(Clock::duration timeout);

    // A mapped plain window of this test's own at the given place.
    xcb_window_t CreateCoveringWindow(int x, int y, int width, int height);

    // The pixels of one column of a window, top to bottom, as the server
    // stores them; only comparable with each other.
    std::vector<std::uint32_t> Column(const TopLevel& window, int x, int y, int height);

    // A left click at a point relative to a window, through the XTEST
    // extension, as a user's click would arrive.
    void Click(const TopLevel& window, int x, int y);
    // Other input and window-manager requests through xdotool on this
    // display: "key Return" goes to whichever window has the focus.
    void Xdotool(const std::vector<std::string>& arguments);
    // Any command (xdotool, wmctrl) run on this display; throws when it fails.
    void Run(const std::vector<std::string>& argv);

    // A 32-bit property of a window or of the root (_NET_WM_DESKTOP,
    // WM_STATE, _NET_CURRENT_DESKTOP, _NET_ACTIVE_WINDOW).
    std::optional<std::uint32_t> Cardinal(xcb_window_t window, const char* property);
    std::optional<std::uint32_t> RootCardinal(const char* property);
    // Whether _NET_WM_STATE of the window holds the state (_NET_WM_STATE_HIDDEN).
    bool HasWmState(xcb_window_t window, const char* state);
    xcb_window_t InputFocus();
    std::optional<SizeHints> SizeHintsOf(xcb_window_t window);

private:
    xcb_atom_t Atom(const char* name);
    std::vector<xcb_window_t> Children(xcb_window_t window);
    bool HasProperty(xcb_window_t window, xcb_atom_t property);
    std::vector<xcb_window_t> Windows(xcb_window_t window, const char* property);
    EnvironmentChanges DisplayEnvironment() const;

    std::string name_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    int screenWidth_ = 0;
    int screenHeight_ = 0;
};

// An Xvfb server of the test's own, stopped when this goes.
class VirtualDisplay {
public:
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const std::string& name() const { return name_; }  // ":N"

private:
    pid_t pid_ = -1;
    std::string name_;
};

// Makes sure DISPLAY names a running server, starting Xvfb when it is unset.
void EnsureDisplay();

}  // namespace e2e
