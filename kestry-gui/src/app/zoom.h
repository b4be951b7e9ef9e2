#pragma once

// Zooming the whole window with Ctrl and plus or minus (Ctrl and 0 returns to 100 %).

namespace kestry {

inline constexpr float MIN_ZOOM = 0.2F;
inline constexpr float MAX_ZOOM = 5.0F;

// One step in or out: a tenth of the normal size, on whole tenths, within the limits.
[[nodiscard]] float zoom_in(float zoom);
[[nodiscard]] float zoom_out(float zoom);

}  // namespace kestry
