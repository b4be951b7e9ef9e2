/*
 * Checks the pictures built into the program against the asset files they come from, and what the
 * decoder accepts. Sizes and alpha values are tested on the decoded pixels.
 */
#include "app/images.h"

#include "runner/gui_test_support.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace kestry {
namespace {

std::string as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(Images, EmbeddedPicturesAreTheAssetsAndDecode) {
  struct Case {
    std::string_view asset;
    std::span<const std::uint8_t> bytes;
    std::uint32_t size;
  };
  const Case cases[] = {
      {"icon.png", icon_png(), 48},
      {"mark-light.png", mark_light_png(), 64},
      {"mark-dark.png", mark_dark_png(), 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asset);
    // Byte for byte, so an asset that was changed without the embedded copy following it fails
    // here.
    EXPECT_EQ(as_text(c.bytes),
              testing::file_text(std::filesystem::path(KESTRY_SOURCE_DIR) / "kestry-gui" /
                                 "assets" / c.asset));
    const auto image = decode_png_rgba(c.bytes);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, c.size);
    EXPECT_EQ(image->height, c.size);
    ASSERT_EQ(image->pixels.size(), std::size_t{c.size} * c.size * 4);
    EXPECT_EQ(image->pixels[3], 0);  // the corners are transparent
    std::uint8_t most_opaque = 0;
    // Alpha is the fourth byte of each pixel, so the walk starts at 3 and goes on in steps of 4.
    for (std::size_t i = 3; i < image->pixels.size(); i += 4) {
      most_opaque = std::max(most_opaque, image->pixels[i]);
    }
    EXPECT_EQ(most_opaque, 255);  // the pyramid is
  }
}

TEST(Images, OnlyWholePngFilesDecode) {
  const auto png = icon_png();
  // Half the file still starts with the PNG signature, so it is the decoder that has to refuse it.
  const std::vector<std::uint8_t> cut(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
  EXPECT_FALSE(decode_png_rgba(cut).has_value());
  EXPECT_FALSE(decode_png_rgba({}).has_value());
  // A picture of another format is refused even where the decoder could read it.
  const std::uint8_t bitmap[] = {'B', 'M', 0x3A, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 0x28};
  // At 15 bytes this is longer than the signature, so it is refused for its first bytes and not
  // for its length.
  EXPECT_FALSE(decode_png_rgba(bitmap).has_value());
}

}  // namespace
}  // namespace kestry
