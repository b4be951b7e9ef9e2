#include "base/jpeg_decode.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>
#include <turbojpeg.h>

namespace kestry {
namespace {

std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& rgb, int w, int h, int flags) {
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(
      tjCompress2(handle, rgb.data(), w, w * 3, h, TJPF_RGB, &out, &size, TJSAMP_420, 90, flags),
      0);
  std::vector<std::uint8_t> bytes(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  return bytes;
}

std::vector<std::uint8_t> gradient(int w, int h) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * w + x) * 3;
      p[0] = static_cast<std::uint8_t>(x * 4);
      p[1] = static_cast<std::uint8_t>(y * 4);
      p[2] = 128;
    }
  }
  return rgb;
}

TEST(JpegDecode, BaselineAndProgressiveInBothForms) {
  const int w = 37;
  const int h = 21;
  const auto rgb = gradient(w, h);
  for (const int flags : {0, TJFLAG_PROGRESSIVE}) {
    SCOPED_TRACE(flags);
    const auto jpeg = encode(rgb, w, h, flags);
    JpegDecoder decoder;
    std::vector<std::uint8_t> pixels;
    const auto size = decoder.decode(jpeg, JpegPixels::Rgb, pixels);
    ASSERT_TRUE(size) << size.error();
    EXPECT_EQ(size->width, 37U);
    EXPECT_EQ(size->height, 21U);
    ASSERT_EQ(pixels.size(), rgb.size());
    int worst = 0;
    for (std::size_t i = 0; i < rgb.size(); ++i)
      worst = std::max(worst, std::abs(pixels[i] - rgb[i]));
    EXPECT_LT(worst, 24);
    const auto gray = decoder.decode(jpeg, JpegPixels::Gray, pixels);
    ASSERT_TRUE(gray);
    EXPECT_EQ(pixels.size(), static_cast<std::size_t>(w) * h);
  }
}

TEST(JpegDecode, DamageIsRefusedWarningsIncluded) {
  const auto jpeg = encode(gradient(64, 64), 64, 64, 0);
  JpegDecoder decoder;
  std::vector<std::uint8_t> pixels;
  // Cut short: libjpeg only warns ("premature end") and would fill the rest with grey.
  const std::vector<std::uint8_t> truncated(jpeg.begin(), jpeg.begin() + jpeg.size() * 2 / 3);
  EXPECT_FALSE(decoder.decode(truncated, JpegPixels::Rgb, pixels));
  const std::vector<std::uint8_t> not_jpeg = {'P', 'N', 'G', 0};
  const auto refused = decoder.decode(not_jpeg, JpegPixels::Gray, pixels);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
  // The decoder is still good for the next photo.
  EXPECT_TRUE(decoder.decode(jpeg, JpegPixels::Rgb, pixels));
}

// Whatever a refused stream left in the decoder, the next photo decodes exactly as it does on a
// decoder of its own: a worker goes on to the next photo with the same decoder.
TEST(JpegDecode, AfterARefusedStreamTheNextPhotoDecodesAsOnAFreshDecoder) {
  const auto baseline = encode(gradient(64, 48), 64, 48, 0);
  const auto progressive = encode(gradient(40, 32), 40, 32, TJFLAG_PROGRESSIVE);
  std::vector<std::uint8_t> cut_middle = baseline;
  cut_middle.erase(cut_middle.begin() + static_cast<std::ptrdiff_t>(baseline.size() / 2),
                   cut_middle.end() - 2);
  const std::vector<std::uint8_t> truncated(baseline.begin(),
                                            baseline.begin() + baseline.size() * 2 / 3);
  const std::vector<std::uint8_t> not_jpeg = {'P', 'N', 'G', 0};
  struct Case {
    const char* name;
    const std::vector<std::uint8_t>* damaged;
  };
  for (const Case& c : {Case{"cut in the middle", &cut_middle},
                        Case{"truncated", &truncated},
                        Case{"not a JPEG", &not_jpeg}}) {
    for (const auto* next : {&baseline, &progressive}) {
      for (const JpegPixels kind : {JpegPixels::Rgb, JpegPixels::Gray}) {
        SCOPED_TRACE(::testing::Message() << c.name << ", next " << next->size() << " bytes, "
                                          << (kind == JpegPixels::Rgb ? "rgb" : "gray"));
        JpegDecoder fresh;
        std::vector<std::uint8_t> expected;
        const auto expected_size = fresh.decode(*next, kind, expected);
        ASSERT_TRUE(expected_size) << expected_size.error();

        JpegDecoder used;
        std::vector<std::uint8_t> pixels;
        ASSERT_FALSE(used.decode(*c.damaged, kind, pixels));
        const auto size = used.decode(*next, kind, pixels);
        ASSERT_TRUE(size) << size.error();
        EXPECT_EQ(size->width, expected_size->width);
        EXPECT_EQ(size->height, expected_size->height);
        EXPECT_TRUE(pixels == expected);
      }
    }
  }
}

}  // namespace
}  // namespace kestry
