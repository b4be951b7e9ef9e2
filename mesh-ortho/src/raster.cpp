/*
 * Allocates the height and colour rasters of a grid and counts the pixels that were drawn. A
 * height of negative infinity marks an undrawn pixel: allocate_rasters writes it everywhere, and
 * count_covered later counts the heights that have become finite. Both passes split the pixels
 * into ranges for the TBB pool, and no two ranges share a pixel, so neither pass needs a lock.
 */
#include "raster.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "base/platform.h"

namespace mesh_ortho {
namespace {

// Pixels a worker fills or counts at a time: a few megabytes, so the pool shares the pass
// evenly.
constexpr std::size_t FILL_PIXELS = std::size_t{1} << 20;

}  // namespace

std::expected<OrthoRasters, GridError> allocate_rasters(const OrthoGrid& grid) {
  return allocate_rasters(grid, kestry::mem_available());
}

std::expected<OrthoRasters, GridError> allocate_rasters(
    const OrthoGrid& grid, std::optional<std::uint64_t> available_bytes) {
  // Widened before multiplying, since the product of two 32-bit sides can pass 32 bits: 100,000 x
  // 50,000 is 5,000,000,000 pixels, or 35,000,000,000 bytes at 7 a pixel.
  const std::uint64_t pixels = std::uint64_t{grid.width} * grid.height;
  const std::uint64_t bytes = RASTER_BYTES_PER_PIXEL * pixels;
  const auto refuse = [&] { return std::unexpected(GridError{GridError::RasterAlloc{bytes}}); };
  // A need equal to the limit passes. Without a limit, only the exceptions caught below can lead
  // to a refusal.
  if (available_bytes && bytes > *available_bytes) return refuse();
  OrthoRasters rasters;
  rasters.grid = grid;
  try {
    rasters.heights.resize(pixels);
    rasters.colours.resize(pixels * 3);
  } catch (const std::bad_alloc&) {
    return refuse();
  } catch (const std::length_error&) {
    return refuse();
  }
  float* const heights = rasters.heights.data();
  std::uint8_t* const colours = rasters.colours.data();
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, pixels, FILL_PIXELS),
      [&](const tbb::blocked_range<std::size_t>& range) {
        std::fill(heights + range.begin(),
                  heights + range.end(),
                  -std::numeric_limits<float>::infinity());
        // Colours take three bytes a pixel, so pixels 10 to 20 are bytes 30 to 60.
        std::fill(colours + 3 * range.begin(), colours + 3 * range.end(), std::uint8_t{0});
      });
  return rasters;
}

std::uint64_t count_covered(const OrthoRasters& rasters) {
  const float* const heights = rasters.heights.data();
  return tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, rasters.heights.size(), FILL_PIXELS),
      std::uint64_t{0},
      [&](const tbb::blocked_range<std::size_t>& range, std::uint64_t covered) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
          // NaN and both infinities count as not covered.
          covered += std::isfinite(heights[i]) ? 1 : 0;
        }
        return covered;
      },
      [](std::uint64_t a, std::uint64_t b) { return a + b; });
}

}  // namespace mesh_ortho
