// The window system as the core sees it: top-level windows with a client
// area, push buttons, text and picture controls, a nested event pump and the
// screen. Qt-free by design: the core and everything above it talk to this
// interface only, so another back end can sit beside the Qt one.
// Threading: call only from the thread that called Start (Qt's GUI thread);
// the foreign-window functions open their own connection and may be called
// from any thread.
//
// A top-level window has three bands: the caption strip at the top (title
// and, when asked for, the round "ok" button), the client area where the
// controls live, and an optional menu bar at the bottom. Control positions
// are relative to the client area; window geometry covers all three bands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/display/image.h"

namespace display {

using WidgetId = std::uint64_t;  // 0 is "none"

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct Size {
    int width = 0;
    int height = 0;
};

// Average character width and line height of a font in pixels: what dialog
// units are measured in.
struct BaseUnits {
    int cx = 0;
    int cy = 0;
};

struct Font {
    std::u16string face;
    int pointSize = 8;
};

enum class StandardIcon { Information, Exclamation, Stop, Question };

enum class Key { Return, Escape };

// Receives user input; the core turns each call into a window message.
class EventSink {
public:
    virtual void ButtonClicked(WidgetId button) = 0;
    virtual void CaptionOkClicked(WidgetId window) = 0;
    virtual void CloseRequested(WidgetId window) = 0;
    virtual void KeyPressed(WidgetId window, Key key) = 0;
    virtual void ActivationChanged(WidgetId window, bool active) = 0;
    virtual void TimerElapsed(std::uint64_t timer) = 0;
    // The screen's size or work area changed.
    virtual void ScreenChanged() = 0;

protected:
    ~EventSink() = default;
};

// Connects to the window system. False, with a one-line reason, when there
// is no display to connect to; everything else requires a successful Start.
// A display lost in the middle of connecting, where no answer can be given
// any more, writes the reason to standard error and ends the process with
// cannotStartStatus.
bool Start(std::string& reason, int cannotStartStatus);
bool Started();
void SetEventSink(EventSink* sink);

// One round of the event pump; with wait, blocks until something happened.
void ProcessEvents(bool wait);

// Repeating timers, reported to the sink until stopped.
void StartTimer(std::uint64_t timer, int milliseconds);
void StopTimer(std::uint64_t timer);

// The busy cursor over all of this process's windows, or the usual ones.
void SetWaitCursor(bool shown);

Size ScreenSize();
BaseUnits FontBaseUnits(const Font& font);
Size MeasureText(const Font& font, const std::u16string& text, int wrapWidth);

// Top-level windows. An owned window stays above its owner and blocks input
// to it while visible (window-modal), as owned dialogs do on the device.
WidgetId CreateTopLevel(WidgetId owner, const std::u16string& title, const Font& font, bool captionStrip);
void SetCaptionOkButton(WidgetId window, bool shown);
void SetMenuBar(WidgetId window, bool shown, const std::vector<std::u16string>& buttons);
// Heights of the caption strip and the menu bar around the client area.
int CaptionHeight(WidgetId window);
int MenuBarHeight(WidgetId window);
void SetWindowIcon(WidgetId window, const std::vector<Image>& images);
void Activate(WidgetId window);
bool IsActive(WidgetId window);
// The window system's own id for the window (an X11 window id), 0 if none.
std::uint32_t NativeId(WidgetId window);

// Controls in a window's client area.
WidgetId CreateButton(WidgetId window, const std::u16string& text, const Rect& rect);
WidgetId CreateLabel(WidgetId window, const std::u16string& text, const Rect& rect);
WidgetId CreatePicture(WidgetId window, const Image& image, const Rect& rect);
WidgetId CreateIcon(WidgetId window, StandardIcon icon, const Rect& rect);
Size StandardIconSize();

// Common to windows and controls.
void SetText(WidgetId widget, const std::u16string& text);
// A top-level window keeps the size given: the user cannot resize it.
void SetGeometry(WidgetId widget, const Rect& rect);
Rect Geometry(WidgetId widget);
void SetVisible(WidgetId widget, bool visible);
void SetEnabled(WidgetId widget, bool enabled);
void SetFocus(WidgetId widget);
WidgetId FocusedWidget();
void Destroy(WidgetId widget);

// Other processes' top-level windows, by the window system's own ids.
struct ForeignWindow {
    std::uint32_t window;
    std::int64_t pid;  // 0 when the window does not say
};

// The window manager's client list when it publishes one, bottom to top;
// otherwise the root's mapped children that name their process, a frame
// standing for the windows inside it that do. Empty when there is no display.
std::vector<ForeignWindow> ForeignWindows();

// Brings the window to the front where the user is; with alsoTransients,
// the windows transient for it come along above it, and the topmost of them
// is the one activated. Under a window manager the windows are moved to the
// current desktop and the manager is asked to activate (which de-iconifies,
// raises and focuses); without one they are restacked here, and the focus
// is set only on a window the user can see. False when there is no display
// or no such window.
bool ActivateForeignWindow(std::uint32_t window, bool alsoTransients);

}  // namespace display
