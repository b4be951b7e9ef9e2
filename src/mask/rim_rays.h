#pragma once

// The viewing ray of every kept pixel of a camera's rim, worked out once per camera so that a
// frame's ground or per-frame mask costs a dot product per pixel. Each ray is formed by the
// same operations in the same order as the pixel-by-pixel form, so the masks are identical.

#include "mask/mask_design.h"

#include <array>
#include <cstdint>
#include <vector>

namespace kestry {

// The table entry of a pixel at distance r from the principal point: r / step rounded half
// away from zero, at most the last entry; 0 for a quotient that is not a finite number.
[[nodiscard]] std::size_t theta_index(double r, double step, std::size_t table_size);

// The unit radial direction (dx / r, dy / r) and the table entry of pixel (x, y).
struct PixelRay {
  double ex = 0.0;
  double ey = 0.0;
  std::size_t index = 0;
};
[[nodiscard]] PixelRay pixel_ray(const CameraMask& camera, double x, double y);

// (ex v[0] + ey v[1]) sin t + v[2] cos t: the cosine between a pixel's ray and the vector v.
[[nodiscard]] inline double ray_dot(double ex,
                                    double ey,
                                    const SinCos& sc,
                                    const std::array<double, 3>& v) {
  return (ex * v[0] + ey * v[1]) * sc.s + v[2] * sc.c;
}

// One entry per set bit of the rim, row by row, left to right.
struct RimRays {
  std::vector<double> ex;
  std::vector<double> ey;
  std::vector<std::uint32_t> index;
};
[[nodiscard]] RimRays build_rim_rays(const CameraMask& camera);

// Copies the rim into `out` (reusing its storage) and clears every set pixel whose ray meets
// the test: ground mode cuts rays with dot(up) > sin_margin; per-frame mode cuts rays with
// 0 < dot(down) < cos(annulus).
enum class RayCut : std::uint8_t { AboveMargin, Annulus };
void render_rim_cut(const CameraMask& camera,
                    const RimRays& rays,
                    RayCut cut,
                    const std::array<double, 3>& v,
                    double limit,
                    MaskRaster& out);

// The number of rim pixels a ground mask keeps, without drawing it.
[[nodiscard]] std::uint64_t count_ground_kept(const CameraMask& camera,
                                              const RimRays& rays,
                                              const std::array<double, 3>& up,
                                              double sin_margin);

}  // namespace kestry
