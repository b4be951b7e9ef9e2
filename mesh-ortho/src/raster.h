#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "base/uninitialised_allocator.h"
#include "ortho_error.h"

namespace mesh_ortho {

// The product grid. Pixel (c, r) covers eastings x0 + c gsd .. x0 + (c + 1) gsd and northings
// y1 - (r + 1) gsd .. y1 - r gsd; row 0 is the northern row.
struct OrthoGrid {
  double x0 = 0.0;
  double y1 = 0.0;
  double gsd = 1.0;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
};

// Every element of a raster is written before it is read.
using kestry::UninitialisedAllocator;
template <class T>
using RasterVector = kestry::UninitialisedVector<T>;

// The DSM (negative infinity where nothing was drawn) and the true ortho (R, G, B; black where
// nothing was drawn), both row-major with row 0 first.
struct OrthoRasters {
  RasterVector<float> heights;
  RasterVector<std::uint8_t> colours;
  OrthoGrid grid;
};

inline constexpr std::uint64_t RASTER_BYTES_PER_PIXEL = 7;

// Refuses, rather than letting the system kill the process later, when the rasters would not
// fit in the memory the system reports available. The initial values are written in parallel
// on the current task arena.
[[nodiscard]] std::expected<OrthoRasters, GridError> allocate_rasters(const OrthoGrid& grid);
// The same with an explicit memory limit (none: no check before allocating).
[[nodiscard]] std::expected<OrthoRasters, GridError> allocate_rasters(
    const OrthoGrid& grid, std::optional<std::uint64_t> available_bytes);

// The number of finite heights, counted in parallel on the current task arena.
[[nodiscard]] std::uint64_t count_covered(const OrthoRasters& rasters);

}  // namespace mesh_ortho
