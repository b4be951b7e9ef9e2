#include "raster.h"

#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "base/platform.h"

namespace mesh_ortho {

std::expected<OrthoRasters, GridError> allocate_rasters(const OrthoGrid& grid) {
  return allocate_rasters(grid, kestry::mem_available());
}

std::expected<OrthoRasters, GridError> allocate_rasters(
    const OrthoGrid& grid, std::optional<std::uint64_t> available_bytes) {
  const std::uint64_t pixels = std::uint64_t{grid.width} * grid.height;
  const std::uint64_t bytes = RASTER_BYTES_PER_PIXEL * pixels;
  const auto refuse = [&] { return std::unexpected(GridError{GridError::RasterAlloc{bytes}}); };
  if (available_bytes && bytes > *available_bytes) return refuse();
  OrthoRasters rasters;
  rasters.grid = grid;
  try {
    rasters.heights.assign(pixels, -std::numeric_limits<float>::infinity());
    rasters.colours.assign(pixels * 3, 0);
  } catch (const std::bad_alloc&) {
    return refuse();
  } catch (const std::length_error&) {
    return refuse();
  }
  return rasters;
}

}  // namespace mesh_ortho
