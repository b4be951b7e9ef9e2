#pragma once

#include <array>
#include <cmath>

// The GRS80 ellipsoid of the tangent-plane and earth-centred computations, with the two
// conversions every one of them shares.
namespace kestry::grs80 {

inline constexpr double A = 6378137.0;
inline constexpr double E2 = 0.006694380022900787;
inline constexpr double ONE_MINUS_E2 = 0.9933056199770992;
inline constexpr double B = 6356752.314140356;
inline constexpr double RAD_PER_DEG = 0.017453292519943295;
inline constexpr double DEG_PER_RAD = 57.29577951308232;

// Earth-centred coordinates of a point given in radians and metres.
[[nodiscard]] inline std::array<double, 3> to_ecef(double phi, double lambda, double h) {
  const double sin_phi = std::sin(phi);
  const double n = A / std::sqrt(1.0 - E2 * sin_phi * sin_phi);
  return {(n + h) * std::cos(phi) * std::cos(lambda),
          (n + h) * std::cos(phi) * std::sin(lambda),
          (n * ONE_MINUS_E2 + h) * sin_phi};
}

}  // namespace kestry::grs80
