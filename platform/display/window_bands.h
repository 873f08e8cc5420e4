// The bands of a device window, in pixels: the caption strip above the
// client area and the menu bar below it. The back end lays its windows out
// by these; whatever works a window from outside (the end-to-end harness,
// the benchmark's timer, and the fault suite through sendwick-window-bands)
// reads them here instead of keeping its own copy. No Qt: any code may
// include it.
#pragma once

namespace display {

inline constexpr int kCaptionHeight = 26;
inline constexpr int kMenuBarHeight = 26;
// The centre of the caption's OK button from the window's right edge: the
// caption row's right margin and half the button, border included.
inline constexpr int kCaptionOkRightMargin = 4;
inline constexpr int kCaptionOkFromRight = kCaptionOkRightMargin + 12;

}  // namespace display
