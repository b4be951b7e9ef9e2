#pragma once

// The pictures the program carries (window icon, the two marks) and their decoding to the RGBA
// pixels the window and its textures take.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestry {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // row-major, four bytes a pixel
};

// A PNG decoded to 8-bit RGBA (any colour type is converted); none when it does not decode.
[[nodiscard]] std::optional<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png);

// The embedded PNG files: the 48 x 48 window icon, and the 64 x 64 marks of the light and the
// dark theme.
[[nodiscard]] std::span<const std::uint8_t> icon_png();
[[nodiscard]] std::span<const std::uint8_t> mark_light_png();
[[nodiscard]] std::span<const std::uint8_t> mark_dark_png();

}  // namespace kestry
