#pragma once

// Zooming the whole window with Ctrl and plus or minus (Ctrl and 0 returns to 100 %).

namespace kestry {

// Below 70 % the smallest texts are no longer legible. Above 160 % the window at its smallest
// size has no room left to lay the top bar and the run area out whole.
inline constexpr float MIN_ZOOM = 0.7F;
inline constexpr float MAX_ZOOM = 1.6F;

// One step in or out: a tenth of the normal size, on whole tenths, within the limits.
[[nodiscard]] float zoom_in(float zoom);
[[nodiscard]] float zoom_out(float zoom);

}  // namespace kestry
