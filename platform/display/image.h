// A picture in memory as the display back end takes it: rows top to bottom,
// one 0xAARRGGBB value per pixel (alpha 0 is transparent).
#pragma once

#include <cstdint>
#include <vector>

namespace display {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;
};

}  // namespace display
