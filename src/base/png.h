#pragma once

// The PNG form of a one-bit greyscale image: signature, IHDR, the deflated rows in IDAT chunks,
// IEND, and no other chunk.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kestry {

// Encodes packed rows (height rows of (width + 7) / 8 bytes, most significant bit the leftmost
// pixel) as a 1-bit greyscale PNG: filter byte 0 (None) before every row, one zlib stream at
// compression level 9, cut into IDAT chunks of at most 2^31 - 1 bytes. Refuses a zero width or
// height and a bit buffer of any other length, with a description of what is wrong.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_png_gray1(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> bits);

}  // namespace kestry
