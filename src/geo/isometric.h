#pragma once

#include "geo/tool_error.h"

namespace kestry {

inline constexpr double DEG_TO_RAD = 0.017453292519943295;
inline constexpr double RAD_TO_DEG = 57.29577951308232;
// The smallest normal double; the singularity and apex tests compare against it.
inline constexpr double SMALLEST_NORMAL = 2.2250738585072014e-308;

// atanh(s) - e*atanh(e*s) with s = sin(phi), in the log1p form.
[[nodiscard]] double isometric_latitude(double phi_rad, double e);

// Geodetic latitude (radians) of an isometric latitude, by Newton steps on the ellipsoid.
[[nodiscard]] Result<double> latitude_from_isometric(double psi, double e);

// Longitude in degrees wrapped into [-180, 180); a positive input landing on -180 gives +180.
[[nodiscard]] double wrap180(double deg);

// wrap180 in radians; the +180 case is exactly pi.
[[nodiscard]] double wrap180_rad(double deg);

}  // namespace kestry
