#include "mask/rim_rays.h"

#include <cmath>

namespace kestry {

std::size_t theta_index(double r, double step, std::size_t table_size) {
  const double q = r / step;
  if (!std::isfinite(q) || q <= 0.0 || table_size == 0) return 0;
  const double rounded = std::round(q);
  const auto last = static_cast<double>(table_size - 1);
  return rounded >= last ? table_size - 1 : static_cast<std::size_t>(rounded);
}

PixelRay pixel_ray(const CameraMask& camera, double x, double y) {
  const double dx = x - camera.cx;
  const double dy = y - camera.cy;
  const double r = std::hypot(dx, dy);
  PixelRay ray;
  if (r > 0.0) {
    ray.ex = dx / r;
    ray.ey = dy / r;
  }
  ray.index = theta_index(r, camera.theta_table_step, camera.theta_table.size());
  return ray;
}

RimRays build_rim_rays(const CameraMask& camera) {
  RimRays rays;
  const MaskRaster& rim = camera.rim;
  const std::uint64_t n = count_set_bits(rim);
  rays.ex.reserve(n);
  rays.ey.reserve(n);
  rays.index.reserve(n);
  for (std::uint32_t y = 0; y < rim.height; ++y) {
    const std::uint8_t* row = rim.bits.data() + y * rim.row_bytes;
    for (std::size_t b = 0; b < rim.row_bytes; ++b) {
      if (row[b] == 0) continue;
      for (std::uint32_t bit = 0; bit < 8; ++bit) {
        if (((row[b] >> (7 - bit)) & 1U) == 0) continue;
        const PixelRay ray =
            pixel_ray(camera, static_cast<double>(b * 8 + bit), static_cast<double>(y));
        rays.ex.push_back(ray.ex);
        rays.ey.push_back(ray.ey);
        rays.index.push_back(static_cast<std::uint32_t>(ray.index));
      }
    }
  }
  return rays;
}

namespace {

// Calls keep(i) for the i-th set pixel of the rim and clears the pixel in `out` when it says
// no. out must hold a copy of the rim.
template <class Keep>
void cut_rim(const MaskRaster& rim, MaskRaster& out, Keep keep) {
  std::size_t i = 0;
  for (std::size_t at = 0; at < rim.bits.size(); ++at) {
    const std::uint8_t byte = rim.bits[at];
    if (byte == 0) continue;
    std::uint8_t cleared = 0;
    for (std::uint32_t bit = 0; bit < 8; ++bit) {
      const auto mask = static_cast<std::uint8_t>(0x80U >> bit);
      if ((byte & mask) == 0) continue;
      if (!keep(i)) cleared = static_cast<std::uint8_t>(cleared | mask);
      ++i;
    }
    out.bits[at] = static_cast<std::uint8_t>(byte & ~cleared);
  }
}

}  // namespace

void render_rim_cut(const CameraMask& camera,
                    const RimRays& rays,
                    RayCut cut,
                    const std::array<double, 3>& v,
                    double limit,
                    MaskRaster& out) {
  out.width = camera.rim.width;
  out.height = camera.rim.height;
  out.row_bytes = camera.rim.row_bytes;
  out.bits.assign(camera.rim.bits.begin(), camera.rim.bits.end());
  const SinCos* table = camera.theta_table.data();
  const SinCos empty{1.0, 0.0};
  const bool has_table = !camera.theta_table.empty();
  const auto dot = [&](std::size_t i) {
    return ray_dot(rays.ex[i], rays.ey[i], has_table ? table[rays.index[i]] : empty, v);
  };
  if (cut == RayCut::AboveMargin) {
    cut_rim(camera.rim, out, [&](std::size_t i) { return !(dot(i) > limit); });
  } else {
    cut_rim(camera.rim, out, [&](std::size_t i) {
      const double d = dot(i);
      return !(0.0 < d && d < limit);
    });
  }
}

std::uint64_t count_ground_kept(const CameraMask& camera,
                                const RimRays& rays,
                                const std::array<double, 3>& up,
                                double sin_margin) {
  const SinCos empty{1.0, 0.0};
  const bool has_table = !camera.theta_table.empty();
  std::uint64_t kept = 0;
  for (std::size_t i = 0; i < rays.ex.size(); ++i) {
    const SinCos& sc = has_table ? camera.theta_table[rays.index[i]] : empty;
    if (!(ray_dot(rays.ex[i], rays.ey[i], sc, up) > sin_margin)) ++kept;
  }
  return kept;
}

}  // namespace kestry
