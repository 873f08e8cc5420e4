// sendwick-window-bands: prints the device window's band sizes
// (window_bands.h) as "NAME PIXELS" lines, so that scripts outside C++ (the
// fault suite) click and scan where the back end really lays the bands out.
// Built beside the program, never installed.
#include <cstdio>

#include "platform/display/window_bands.h"

int main()
{
    std::printf("caption-height %d\nmenu-bar-height %d\ncaption-ok-from-right %d\n", display::kCaptionHeight,
                display::kMenuBarHeight, display::kCaptionOkFromRight);
    return 0;
}
