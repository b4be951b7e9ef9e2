#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <optional>
#include <span>
#include <vector>

#include "raster.h"

namespace mesh_ortho {

// What the renderer counts (also the "stats" object of the render record).
struct RenderStats {
  std::uint64_t triangles = 0;   // every face seen
  std::uint64_t drawn = 0;       // valid faces with a non-empty pixel box, once each
  std::uint64_t candidates = 0;  // pixel centres tested
  std::uint64_t inside = 0;      // tested centres inside a face
  std::uint64_t clipped = 0;     // inside centres above the height cut
  std::uint64_t written = 0;     // inside centres that won the depth test

  RenderStats& operator+=(const RenderStats& other);
  friend bool operator==(const RenderStats&, const RenderStats&) = default;
};

// One triangle in pixel space: corner k is vertex k of the face with texture coordinate k.
struct BinnedTriangle {
  std::array<double, 3> col;
  std::array<double, 3> row;
  std::array<double, 3> z;
  std::array<float, 3> u;
  std::array<float, 3> v;
};

using AtlasTexels = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

// A decoded texture atlas: R, G, B per texel, row 0 the top of the picture.
struct DecodedAtlas {
  AtlasTexels texels;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  double seconds = 0.0;
};

// A run of whole rows of both rasters.
struct RasterBand {
  std::span<float> heights;
  std::span<std::uint8_t> colours;
  std::uint32_t first_row = 0;
  std::uint32_t rows = 0;
  std::uint32_t width = 0;
};

// Bands of `band_rows` rows (0 is taken as 1); only the last may be shorter.
[[nodiscard]] std::vector<RasterBand> split_into_bands(OrthoRasters& rasters,
                                                       std::uint32_t band_rows);

// Draws the triangles into the band in list order: inside test, height cut, strict depth test
// on 32-bit heights, then nearest or bilinear texture sampling.
void render_band(RasterBand& band,
                 std::span<const BinnedTriangle> triangles,
                 const DecodedAtlas& atlas,
                 std::optional<double> zcut,
                 bool nearest,
                 RenderStats& stats);

// A float as a signed 64-bit integer: not-a-number as 0, saturating beyond the range.
[[nodiscard]] inline std::int64_t saturating_i64(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775808.0) return INT64_MAX;
  if (value <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<std::int64_t>(value);
}

// The pixel centres a triangle's bounding box holds within rows first_row to last_row and
// columns 0 to last_col, with the triangle's doubled signed area; nothing when a corner is
// not finite, the triangle has no area or the box holds no centre. Binning and drawing ask
// the same question of each face, so that a face is drawn exactly where it was binned.
struct PixelBox {
  std::int64_t cmin = 0;
  std::int64_t cmax = 0;
  std::int64_t rmin = 0;
  std::int64_t rmax = 0;
  double area = 0.0;
};

[[nodiscard]] inline std::optional<PixelBox> pixel_box(const std::array<double, 3>& col,
                                                       const std::array<double, 3>& row,
                                                       std::int64_t first_row,
                                                       std::int64_t last_row,
                                                       std::int64_t last_col) {
  const double c0 = col[0], c1 = col[1], c2 = col[2];
  const double r0 = row[0], r1 = row[1], r2 = row[2];
  if (!(std::isfinite(c0) && std::isfinite(c1) && std::isfinite(c2) && std::isfinite(r0) &&
        std::isfinite(r1) && std::isfinite(r2))) {
    return std::nullopt;
  }
  PixelBox box;
  box.area = (c2 - c1) * (r0 - r2) + (c0 - c2) * (r1 - r2);
  if (!std::isfinite(box.area) || box.area == 0.0) return std::nullopt;
  box.cmin = std::max<std::int64_t>(saturating_i64(std::ceil(std::min({c0, c1, c2}))), 0);
  box.cmax =
      std::min<std::int64_t>(saturating_i64(std::floor(std::max({c0, c1, c2}))), last_col);
  box.rmin =
      std::max<std::int64_t>(saturating_i64(std::ceil(std::min({r0, r1, r2}))), first_row);
  box.rmax =
      std::min<std::int64_t>(saturating_i64(std::floor(std::max({r0, r1, r2}))), last_row);
  if (box.cmin > box.cmax || box.rmin > box.rmax) return std::nullopt;
  return box;
}

}  // namespace mesh_ortho
