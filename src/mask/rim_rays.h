#pragma once

// The viewing rays of a camera's rim pixels, and the frame masks cut from the rim by them. A
// ray is always formed by the same operations in the same order as the pixel-by-pixel form,
// so every way of rendering gives the same bits.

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

// The ray of every set bit of the rim, worked out once per camera so that counting a ground
// mask's kept pixels costs a dot product per pixel. One entry per set bit, row by row, left
// to right.
struct RimRays {
  std::vector<double> ex;
  std::vector<double> ey;
  std::vector<std::uint32_t> index;
};
[[nodiscard]] RimRays build_rim_rays(const CameraMask& camera);

// Copies the rim into `out` (reusing its storage) and clears every set pixel whose ray meets
// the test: ground mode cuts rays with dot(up) > sin_margin; per-frame mode cuts rays with
// 0 < dot(down) < cos(annulus). The cut's edges are a few curves across the photo, so the
// raster is taken block by block: a block whose rays all fall on one side of the test, by
// bounds on their angle from the axis and on their bearing, is kept or cleared whole, and only
// the pixels of blocks on an edge are tested one by one, with the same operations as
// pixel_ray and ray_dot, so the bits are those of the pixel-by-pixel rendering.
enum class RayCut : std::uint8_t { AboveMargin, Annulus };
void render_rim_cut(const CameraMask& camera,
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
