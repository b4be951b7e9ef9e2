#include "base/jpeg_decode.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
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

// The frame header's height and width set to `w` x `h`: a few bytes that declare any size.
std::vector<std::uint8_t> with_frame_size(std::vector<std::uint8_t> jpeg, int w, int h) {
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = static_cast<std::uint8_t>(h >> 8);
      jpeg[i + 6] = static_cast<std::uint8_t>(h & 0xFF);
      jpeg[i + 7] = static_cast<std::uint8_t>(w >> 8);
      jpeg[i + 8] = static_cast<std::uint8_t>(w & 0xFF);
      return jpeg;
    }
  }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

TEST(JpegDecode, OnlyTheCameraFrameSizeIsDecoded) {
  const std::vector<std::uint8_t> photo = encode(gradient(40, 24), 40, 24, 0);
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    std::optional<JpegSize> expected;  // none: no size declared
    std::string error;                 // empty: decodes
  } cases[] = {
      {"the camera's size", photo, JpegSize{40, 24}, ""},
      {"a header declaring 65000 x 65000",
       with_frame_size(photo, 65000, 65000),
       JpegSize{40, 24},
       "the frame header gives 65000 x 65000 pixels where the camera file declares 40 x 24, so "
       "the photo is not decoded: put the camera's own photo in its place"},
      {"width and height swapped",
       with_frame_size(photo, 24, 40),
       JpegSize{40, 24},
       "the frame header gives 24 x 40 pixels where the camera file declares 40 x 24, so the "
       "photo is not decoded: put the camera's own photo in its place"},
      {"no size declared", photo, std::nullopt, ""},
      {"no size declared, a header declaring 65000 x 65000",
       with_frame_size(photo, 65000, 65000),
       std::nullopt,
       "the frame header gives 65000 x 65000 pixels, more than the 64 megapixels decoded "
       "without a declared frame size, so the image is not decoded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    JpegDecoder decoder;
    std::vector<std::uint8_t> pixels;
    const auto size = decoder.decode(c.bytes, JpegPixels::Gray, pixels, c.expected);
    if (c.error.empty()) {
      ASSERT_TRUE(size) << size.error();
      EXPECT_EQ(pixels.size(), 40u * 24u);
    } else {
      ASSERT_FALSE(size);
      EXPECT_EQ(size.error(), c.error);
      EXPECT_TRUE(pixels.empty());  // refused before anything was allocated
    }
  }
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
