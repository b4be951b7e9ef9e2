/*
 * Creates cleared one-bit rasters and counts the pixels they keep.
 */
#include "mask/mask_raster.h"

#include <bit>

namespace kestry {

MaskRaster make_mask_raster(std::uint32_t width, std::uint32_t height) {
  MaskRaster raster;
  raster.width = width;
  raster.height = height;
  // Widened before the 7 is added, so a width near the 32-bit limit cannot wrap. A width of 9
  // gives 2 bytes.
  raster.row_bytes = (static_cast<std::size_t>(width) + 7) / 8;
  raster.bits.assign(raster.row_bytes * height, 0);
  return raster;
}

// Counts whole bytes, padding included, so the result is right only while the bits past the width
// are clear.
std::uint64_t count_set_bits(const MaskRaster& raster) {
  std::uint64_t n = 0;
  for (const std::uint8_t b : raster.bits) n += static_cast<std::uint64_t>(std::popcount(b));
  return n;
}

}  // namespace kestry
