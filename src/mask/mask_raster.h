#pragma once

// A one-bit-per-pixel mask: a set bit keeps the pixel.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestry {

// Rows top to bottom, row_bytes = (width + 7) / 8 bytes each; within a byte the most
// significant bit is the leftmost pixel; bits past the width are always clear.
struct MaskRaster {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t row_bytes = 0;
  std::vector<std::uint8_t> bits;

  friend bool operator==(const MaskRaster&, const MaskRaster&) = default;
};

// A raster of the given size with every bit clear.
[[nodiscard]] MaskRaster make_mask_raster(std::uint32_t width, std::uint32_t height);

[[nodiscard]] inline bool mask_bit(const MaskRaster& raster, std::uint32_t x, std::uint32_t y) {
  return (raster.bits[y * raster.row_bytes + x / 8] >> (7 - x % 8)) & 1U;
}

[[nodiscard]] std::uint64_t count_set_bits(const MaskRaster& raster);

}  // namespace kestry
