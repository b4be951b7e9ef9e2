/*
 * Turns the bytes of a PNG file into RGBA pixels with stb_image, and gives nothing for other
 * input.
 */
#include "app/images.h"

#include <climits>
#include <cstddef>

#include <stb_image.h>

namespace kestry {

std::optional<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> png) {
  // stb_image reads other formats too; only a PNG is accepted here.
  static constexpr std::uint8_t PNG_SIGNATURE[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The decoder takes the length as an int, so a longer span could not be passed on whole.
  if (png.size() < sizeof PNG_SIGNATURE || png.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < sizeof PNG_SIGNATURE; ++i) {
    if (png[i] != PNG_SIGNATURE[i]) return std::nullopt;
  }
  int width = 0;
  int height = 0;
  int channels = 0;
  // The final 4 asks for four bytes a pixel whatever the file holds; channels gets the file's own
  // count.
  stbi_uc* pixels = stbi_load_from_memory(
      png.data(), static_cast<int>(png.size()), &width, &height, &channels, 4);
  if (pixels == nullptr) return std::nullopt;
  RgbaImage image;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
  stbi_image_free(pixels);
  return image;
}

}  // namespace kestry
