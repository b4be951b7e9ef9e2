#pragma once

#include <array>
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

// An allocator that leaves new elements uninitialised: a decoder overwrites every texel, so
// zero-filling tens of megabytes first would only cost time.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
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
[[nodiscard]] std::int64_t saturating_i64(double value);

}  // namespace mesh_ortho
