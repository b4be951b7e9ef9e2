/*
 * Moves the zoom factor one tenth up or down, rounding before it clamps to the limits.
 */
#include "app/zoom.h"

#include <algorithm>
#include <cmath>

namespace kestry {
namespace {

// Rounding at each step keeps float error from adding up.
float on_tenths(float zoom) { return std::round(zoom * 10.0F) / 10.0F; }

}  // namespace

float zoom_in(float zoom) { return std::clamp(on_tenths(zoom + 0.1F), MIN_ZOOM, MAX_ZOOM); }

float zoom_out(float zoom) { return std::clamp(on_tenths(zoom - 0.1F), MIN_ZOOM, MAX_ZOOM); }

}  // namespace kestry
