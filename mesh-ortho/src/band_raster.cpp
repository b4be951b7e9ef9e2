/*
 * Draws textured triangles into horizontal bands of a height raster and a colour raster, keeping
 * the highest surface at each pixel. split_into_bands cuts both rasters into matching,
 * non-overlapping row ranges; render_band clips each triangle to its band, weighs the corners at
 * each pixel centre and samples the atlas only where the depth test is won. Geometry stays in
 * whole-raster coordinates and only the storage index is relative to the band. Bands are views, so
 * the rasters must outlive them and keep their buffers.
 */
#include "band_raster.h"

#include <algorithm>
#include <cmath>

namespace mesh_ortho {
namespace {

// The samplers write the pixel's three bytes in place, rather than returning them in a small
// array for the drawing loop to copy.
void sample_nearest(const DecodedAtlas& atlas, double x, double y, std::uint8_t* out) {
  // nearbyint rounds halves to even in the default rounding mode.
  const std::int64_t col =
      std::clamp<std::int64_t>(saturating_i64(std::nearbyint(x)), 0, atlas.width - 1);
  const std::int64_t row =
      std::clamp<std::int64_t>(saturating_i64(std::nearbyint(y)), 0, atlas.height - 1);
  // Three packed bytes per texel: in an atlas 4 wide, column 1 of row 2 starts at byte (2 * 4 + 1)
  // * 3 = 27.
  const std::uint8_t* t = atlas.texels.data() + (static_cast<std::size_t>(row) * atlas.width +
                                                 static_cast<std::size_t>(col)) *
                                                    3;
  out[0] = t[0];
  out[1] = t[1];
  out[2] = t[2];
}

// Both range tests must precede the cast, because converting an out-of-range float to an integer
// is undefined.
std::uint8_t channel_byte(float s) {
  if (!(s > 0.0f)) return 0;  // also not-a-number
  if (s >= 255.0f) return 255;
  return static_cast<std::uint8_t>(s);  // truncated toward zero
}

void sample_bilinear(const DecodedAtlas& atlas, double x, double y, std::uint8_t* out) {
  const double fx0 = std::floor(x);
  const double fy0 = std::floor(y);
  const std::int64_t x0 = std::clamp<std::int64_t>(saturating_i64(fx0), 0, atlas.width - 1);
  const std::int64_t y0 = std::clamp<std::int64_t>(saturating_i64(fy0), 0, atlas.height - 1);
  // The second texel of each pair also comes from the unclamped floor, so that outside the
  // atlas, on every side, both texels are the edge texel and the edge colour repeats.
  const std::int64_t x1 =
      std::clamp<std::int64_t>(saturating_i64(fx0 + 1.0), 0, atlas.width - 1);
  const std::int64_t y1 =
      std::clamp<std::int64_t>(saturating_i64(fy0 + 1.0), 0, atlas.height - 1);
  // Fractions are taken from the unclamped floor, which keeps them within 0 to 1. For x = -0.5 the
  // floor is -1 and fx is 0.5, but both columns clamp to 0, so the blend is the edge texel itself.
  const float fx = static_cast<float>(x - fx0);
  const float fy = static_cast<float>(y - fy0);
  const float w00 = (1.0f - fx) * (1.0f - fy);
  const float w10 = (1.0f - fy) * fx;
  const float w01 = (1.0f - fx) * fy;
  const float w11 = fx * fy;
  const auto texel = [&](std::int64_t col, std::int64_t row) {
    return atlas.texels.data() +
           (static_cast<std::size_t>(row) * atlas.width + static_cast<std::size_t>(col)) * 3;
  };
  const std::uint8_t* t00 = texel(x0, y0);
  const std::uint8_t* t10 = texel(x1, y0);
  const std::uint8_t* t01 = texel(x0, y1);
  const std::uint8_t* t11 = texel(x1, y1);
  const auto channel = [&](int k) {
    // Float addition is not associative, so regrouping this sum can change a truncated byte.
    return channel_byte(((static_cast<float>(t00[k]) * w00 + static_cast<float>(t10[k]) * w10) +
                         static_cast<float>(t01[k]) * w01) +
                        static_cast<float>(t11[k]) * w11);
  };
  const std::uint8_t red = channel(0);
  const std::uint8_t green = channel(1);
  const std::uint8_t blue = channel(2);
  out[0] = red;
  out[1] = green;
  out[2] = blue;
}

}  // namespace

// A new counter needs its own line here, whereas the defaulted == picks it up by itself.
RenderStats& RenderStats::operator+=(const RenderStats& o) {
  triangles += o.triangles;
  drawn += o.drawn;
  candidates += o.candidates;
  inside += o.inside;
  clipped += o.clipped;
  written += o.written;
  return *this;
}


std::vector<RasterBand> split_into_bands(OrthoRasters& rasters, std::uint32_t band_rows) {
  // Zero would divide by zero in the reserve below and keep the loop from advancing.
  if (band_rows == 0) band_rows = 1;
  const std::uint32_t width = rasters.grid.width;
  const std::uint32_t height = rasters.grid.height;
  std::vector<RasterBand> bands;
  // Rounds up: 10 rows in bands of 4 give (10 + 3) / 4 = 3 bands, of 4, 4 and 2 rows.
  bands.reserve((height + band_rows - 1) / band_rows);
  for (std::uint32_t first = 0; first < height; first += band_rows) {
    const std::uint32_t rows = std::min(band_rows, height - first);
    const std::size_t offset = static_cast<std::size_t>(first) * width;
    const std::size_t count = static_cast<std::size_t>(rows) * width;
    bands.push_back(RasterBand{std::span<float>(rasters.heights).subspan(offset, count),
                               std::span<std::uint8_t>(rasters.colours).subspan(offset * 3, count * 3),
                               first,
                               rows,
                               width});
  }
  return bands;
}

// Heights must start below any real height, such as at minus infinity, or nothing is drawn. Of the
// stats, triangles and drawn are left untouched here.
void render_band(RasterBand& band,
                 std::span<const BinnedTriangle> triangles,
                 const DecodedAtlas& atlas,
                 std::optional<double> zcut,
                 bool nearest,
                 RenderStats& stats) {
  const double aw = atlas.width;
  const double ah = atlas.height;
  const std::int64_t band_first = band.first_row;
  const std::int64_t band_last = band_first + band.rows - 1;
  const std::int64_t last_col = static_cast<std::int64_t>(band.width) - 1;
  float* const heights = band.heights.data();
  std::uint8_t* const colours = band.colours.data();
  // Counted in locals: a store through the byte pointer of the colours may alias any object,
  // so counters in `stats` would be read and written back around every pixel.
  std::uint64_t candidates = 0;
  std::uint64_t inside = 0;
  std::uint64_t clipped = 0;
  std::uint64_t written = 0;

  for (const BinnedTriangle& t : triangles) {
    const auto box = pixel_box(t.col, t.row, band_first, band_last, last_col);
    if (!box) continue;
    const auto [cmin, cmax, rmin, rmax, area] = *box;
    const double c0 = t.col[0], c1 = t.col[1], c2 = t.col[2];
    const double r0 = t.row[0], r1 = t.row[1], r2 = t.row[2];

    const double inv = 1.0 / area;
    // The weights of corners 0 and 1 are linear in column and row, and K0 and K1 make both zero at
    // corner 2. Dividing by the signed area makes them positive inside for either winding. For
    // (column, row) corners (0,0), (4,0), (0,4) the area is 16, C0 = R0 = -0.25 and K0 = -1, so at
    // (1,1) w0 = -0.25 - 0.25 + 1 = 0.5, with w1 and w2 both 0.25.
    const double C0 = (r1 - r2) * inv;
    const double C1 = (r2 - r0) * inv;
    const double R0 = (c2 - c1) * inv;
    const double R1 = (c0 - c2) * inv;
    const double K0 = r2 * R0 + c2 * C0;
    const double K1 = r2 * R1 + c2 * C1;
    const double u0 = t.u[0], u1 = t.u[1], u2 = t.u[2];
    const double v0 = t.v[0], v1 = t.v[1], v2 = t.v[2];
    const double z0 = t.z[0], z1 = t.z[1], z2 = t.z[2];

    for (std::int64_t r = rmin; r <= rmax; ++r) {
      const double rd = static_cast<double>(r);
      const double row0 = rd * R0;
      const double row1 = rd * R1;
      const std::size_t row_base = static_cast<std::size_t>(r - band_first) * band.width;
      candidates += static_cast<std::uint64_t>(cmax - cmin + 1);
      for (std::int64_t c = cmin; c <= cmax; ++c) {
        const double cd = static_cast<double>(c);
        const double w0 = (cd * C0 + row0) - K0;
        const double w1 = (cd * C1 + row1) - K1;
        const double w2 = (1.0 - w0) - w1;
        // The small tolerance keeps rounding from opening gaps along shared edges; a centre on
        // such an edge can pass for both faces, and the depth test then decides. The negated form
        // also drops not-a-number weights.
        if (!(w0 >= -1e-9 && w1 >= -1e-9 && w2 >= -1e-9)) continue;
        ++inside;
        const double z = (w0 * z0 + w1 * z1) + w2 * z2;
        // Skipped before the depth test, so a lower face can still fill this pixel.
        if (zcut && z > *zcut) {
          ++clipped;
          continue;
        }
        const std::size_t i = row_base + static_cast<std::size_t>(c);
        const float zf = static_cast<float>(z);
        // Strict, so on equal heights the earlier triangle stays and list order matters.
        if (!(zf > heights[i])) continue;
        const double u = (w0 * u0 + w1 * u1) + w2 * u2;
        const double v = (w0 * v0 + w1 * v1) + w2 * v2;
        // Texel centres lie at whole numbers after the half-texel shift. v grows upward while row
        // 0 is the top, hence the flip: with 2 rows, v = 0.75 gives 2 * 0.25 - 0.5 = 0.
        const double x = aw * u - 0.5;
        const double y = ah * (1.0 - v) - 0.5;
        if (nearest) {
          sample_nearest(atlas, x, y, colours + 3 * i);
        } else {
          sample_bilinear(atlas, x, y, colours + 3 * i);
        }
        heights[i] = zf;
        ++written;
      }
    }
  }
  stats.candidates += candidates;
  stats.inside += inside;
  stats.clipped += clipped;
  stats.written += written;
}

}  // namespace mesh_ortho
