#include "raster.h"

#include <charconv>
#include <fstream>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace mesh_ortho {

std::optional<std::uint64_t> available_memory_bytes() {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("MemAvailable:")) continue;
    std::size_t i = line.find_first_of("0123456789");
    if (i == std::string::npos) return std::nullopt;
    std::uint64_t kib = 0;
    const auto [ptr, ec] = std::from_chars(line.data() + i, line.data() + line.size(), kib);
    if (ec != std::errc()) return std::nullopt;
    (void)ptr;
    return kib * 1024;
  }
  return std::nullopt;
}

std::expected<OrthoRasters, GridError> allocate_rasters(const OrthoGrid& grid) {
  return allocate_rasters(grid, available_memory_bytes());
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
