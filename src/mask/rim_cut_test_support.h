#pragma once

// The frame masks drawn the plain way, pixel by pixel, for the tests to hold the block renderer
// to: every set pixel of the rim gets its ray from pixel_ray and the camera's table, and is
// cleared when the cut takes it. Also the per-frame raster of a record as the mask job draws it.

#include "mask/mask_design.h"
#include "mask/rim_rays.h"

#include <array>
#include <cmath>

namespace kestry::testing {

inline MaskRaster per_pixel_rim_cut(const CameraMask& camera,
                                    RayCut cut,
                                    const std::array<double, 3>& v,
                                    double limit) {
  MaskRaster out = camera.rim;
  const SinCos empty{1.0, 0.0};
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      if (!mask_bit(out, x, y)) continue;
      const PixelRay ray = pixel_ray(camera, static_cast<double>(x), static_cast<double>(y));
      const SinCos& sc = camera.theta_table.empty() ? empty : camera.theta_table[ray.index];
      const double d = ray_dot(ray.ex, ray.ey, sc, v);
      const bool cleared = cut == RayCut::AboveMargin ? d > limit : (0.0 < d && d < limit);
      if (cleared) {
        out.bits[y * out.row_bytes + x / 8] &= static_cast<std::uint8_t>(~(0x80U >> (x % 8)));
      }
    }
  }
  return out;
}

// The ground raster of a frame: the rim without the rays that rise above the margin, whose sine
// is `sin_margin`.
inline MaskRaster ground_raster(const CameraMask& camera,
                                const std::array<double, 3>& up,
                                double sin_margin) {
  return per_pixel_rim_cut(camera, RayCut::AboveMargin, up, sin_margin);
}

// The per-frame raster of a record, drawn by the block renderer as the mask job draws it: the
// camera's rim without the annulus, or the rim itself for a record without one.
inline MaskRaster per_frame_raster(const CameraMask& camera, const FrameMask& record) {
  if (!record.annulus_deg) return camera.rim;
  MaskRaster out;
  render_rim_cut(
      camera, RayCut::Annulus, record.down, std::cos(*record.annulus_deg * MASK_DEG_TO_RAD), out);
  return out;
}

}  // namespace kestry::testing
