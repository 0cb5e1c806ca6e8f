// The built-in canvas: a plausible host canvas with the button's artwork where
// the plug-in reads it, and the demo's side-by-side picture.
#pragma once

#include <cstdint>
#include <vector>

#include "host/image_io.h"

namespace host {

// A 240 x 1050 DIB (B, G, R, bottom row first).
std::vector<std::uint8_t> sample_canvas();

// The rows of the sub-menu strip around the button, top and bottom exclusive.
inline constexpr int submenu_top = 800;
inline constexpr int submenu_bottom = 860;

// The sub-menu strip of two canvases side by side, enlarged `scale` times
// with nearest-neighbour sampling so that single pixels stay visible.
rgb_image side_by_side(const std::vector<std::uint8_t>& left,
                       const std::vector<std::uint8_t>& right, int scale);

} // namespace host
