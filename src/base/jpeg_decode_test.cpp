#include "base/jpeg_decode.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

namespace kestry {
namespace {

std::vector<std::uint8_t> encode_as(const std::vector<std::uint8_t>& rgb,
                                    int w,
                                    int h,
                                    int subsampling,
                                    int flags,
                                    int quality = 85) {
  tjhandle handle = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(
      tjCompress2(
          handle, rgb.data(), w, w * 3, h, TJPF_RGB, &out, &size, subsampling, quality, flags),
      0);
  std::vector<std::uint8_t> bytes(out, out + size);
  tjFree(out);
  tjDestroy(handle);
  return bytes;
}

std::vector<std::uint8_t> encode(const std::vector<std::uint8_t>& rgb, int w, int h, int flags) {
  return encode_as(rgb, w, h, TJSAMP_420, flags, 90);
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

// The stream without its DQT segments: an abbreviated stream, which a decoder may read with
// the tables of the stream before it.
std::vector<std::uint8_t> without_quantisation_tables(const std::vector<std::uint8_t>& jpeg) {
  std::vector<std::uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    if (jpeg[at + 1] != 0xDB) {
      out.insert(out.end(),
                 jpeg.begin() + static_cast<std::ptrdiff_t>(at),
                 jpeg.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
    }
    at += 2 + length;
  }
  out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
  return out;
}

// A photo that lost its quantisation tables is refused whatever the decoder read before it,
// with the words a fresh decoder gives: the tables of the photo before must not stand in for
// its own. Whole and banded alike.
TEST(JpegDecode, APhotoWithoutItsTablesIsRefusedAfterAPhotoThatHadThem) {
  const auto photo = encode(gradient(64, 48), 64, 48, 0);
  const auto abbreviated = without_quantisation_tables(photo);
  ASSERT_LT(abbreviated.size(), photo.size());
  for (const JpegPixels kind : {JpegPixels::Rgb, JpegPixels::Gray}) {
    SCOPED_TRACE(kind == JpegPixels::Rgb ? "rgb" : "gray");
    JpegDecoder fresh;
    UninitialisedVector<std::uint8_t> pixels;
    const auto alone = fresh.decode(abbreviated, kind, pixels);
    ASSERT_FALSE(alone);
    EXPECT_NE(alone.error().find("Quantization table"), std::string::npos) << alone.error();
    JpegDecoder used;
    ASSERT_TRUE(used.decode(photo, kind, pixels));
    const auto after = used.decode(abbreviated, kind, pixels);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error(), alone.error());
    ASSERT_TRUE(used.decode(photo, kind, pixels));
    const auto banded = used.decode_rows(abbreviated, kind, pixels, JpegRows{8, 16});
    ASSERT_FALSE(banded);
    EXPECT_EQ(banded.error(), alone.error());
  }
}

// Noise in every channel, so the smooth upsampling of the colour planes has something to blend
// across every row and column.
std::vector<std::uint8_t> noise(int w, int h, std::uint32_t seed) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  std::uint32_t x = seed;
  for (auto& v : rgb) {
    x = x * 1664525U + 1013904223U;
    v = static_cast<std::uint8_t>(x >> 24);
  }
  return rgb;
}

// A band of rows decodes to exactly the bytes the whole decode gives those rows, for every band
// of every layout (each chroma subsampling, greyscale, progressive, sizes that end mid-block),
// in both forms; rows outside the band are left alone, which shows the band was decoded on its
// own; and a damaged stream is refused with the whole decode's words, wherever the damage lies.
TEST(JpegDecode, ARowBandDecodesToTheWholeDecodesBytes) {
  struct Layout {
    const char* name;
    int subsampling;
    int flags;
    int w;
    int h;
  };
  const Layout layouts[] = {
      {"420", TJSAMP_420, 0, 45, 37},
      {"420 progressive", TJSAMP_420, TJFLAG_PROGRESSIVE, 45, 37},
      {"422", TJSAMP_422, 0, 33, 29},
      {"440", TJSAMP_440, 0, 33, 35},
      {"444 progressive", TJSAMP_444, TJFLAG_PROGRESSIVE, 27, 26},
      {"411", TJSAMP_411, 0, 70, 19},
      {"grey", TJSAMP_GRAY, 0, 31, 23},
      {"420 wide", TJSAMP_420, 0, 130, 64},
  };
  const std::uint8_t sentinel = 0xA5;
  for (const Layout& layout : layouts) {
    for (const JpegPixels kind : {JpegPixels::Rgb, JpegPixels::Gray}) {
      SCOPED_TRACE(fmt::format("{} {}", layout.name, kind == JpegPixels::Rgb ? "rgb" : "grey"));
      const auto jpeg = encode_as(
          noise(layout.w, layout.h, 7), layout.w, layout.h, layout.subsampling, layout.flags);
      const std::size_t stride =
          static_cast<std::size_t>(layout.w) * (kind == JpegPixels::Rgb ? 3 : 1);
      JpegDecoder decoder;
      UninitialisedVector<std::uint8_t> whole;
      ASSERT_TRUE(decoder.decode(jpeg, kind, whole));
      UninitialisedVector<std::uint8_t> band;
      std::size_t bands = 0;
      std::vector<std::string> whole_decodes;
      const auto h = static_cast<std::uint32_t>(layout.h);
      for (std::uint32_t first = 0; first <= h; ++first) {
        for (std::uint32_t end = first; end <= h + 2; ++end) {
          band.assign(whole.size(), sentinel);
          const auto size = decoder.decode_rows(jpeg, kind, band, JpegRows{first, end});
          ASSERT_TRUE(size) << first << ".." << end << ": " << size.error();
          ASSERT_EQ(band.size(), whole.size());
          ++bands;
          // Either the band alone was written, or (where the library would not skip as asked)
          // the whole image was, as the whole decode writes it.
          bool alone = true;
          for (std::uint32_t y = 0; y < h; ++y) {
            const auto at = static_cast<std::ptrdiff_t>(y * stride);
            const auto row = static_cast<std::ptrdiff_t>(stride);
            if (y >= first && y < end) {
              ASSERT_TRUE(
                  std::equal(whole.begin() + at, whole.begin() + at + row, band.begin() + at))
                  << "row " << y << " of band " << first << ".." << end;
            } else if (!std::all_of(band.begin() + at,
                                    band.begin() + at + row,
                                    [&](std::uint8_t v) { return v == sentinel; })) {
              alone = false;
            }
          }
          if (!alone) {
            ASSERT_TRUE(std::equal(whole.begin(), whole.end(), band.begin()))
                << "band " << first << ".." << end << " wrote rows outside it";
            whole_decodes.push_back(fmt::format("{}..{}", first, end));
          }
        }
      }
      // The library skipped as asked for every band, so none fell back on the whole decode.
      EXPECT_TRUE(whole_decodes.empty()) << fmt::format("{}", fmt::join(whole_decodes, " "));
      EXPECT_GT(bands, 0U);
    }
  }

  // Damage: cut short, bytes of the entropy-coded data overwritten, the end marker lost. Each
  // with a band above the damage, one across it and one below it.
  const int w = 48;
  const int h = 64;
  for (const int flags : {0, TJFLAG_PROGRESSIVE}) {
    const auto jpeg = encode_as(noise(w, h, 11), w, h, TJSAMP_420, flags);
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> damaged;
    for (const std::size_t cut : {jpeg.size() / 3, jpeg.size() * 2 / 3, jpeg.size() - 2}) {
      damaged.emplace_back(
          fmt::format("cut at {}", cut),
          std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(cut)));
    }
    for (const std::size_t at : {jpeg.size() / 2, jpeg.size() * 3 / 4, jpeg.size() - 40}) {
      auto bytes = jpeg;
      for (std::size_t i = at; i < at + 12; ++i)
        bytes[i] = static_cast<std::uint8_t>(bytes[i] ^ 0x5A);
      damaged.emplace_back(fmt::format("overwritten at {}", at), std::move(bytes));
      auto marker = jpeg;
      marker[at] = 0xFF;
      marker[at + 1] = 0xD0 + 3;
      damaged.emplace_back(fmt::format("stray marker at {}", at), std::move(marker));
    }
    damaged.emplace_back("nothing", std::vector<std::uint8_t>{});
    std::size_t refused = 0;
    for (const auto& [name, bytes] : damaged) {
      for (const JpegPixels kind : {JpegPixels::Rgb, JpegPixels::Gray}) {
        JpegDecoder decoder;
        UninitialisedVector<std::uint8_t> whole;
        const auto full = decoder.decode(bytes, kind, whole);
        if (!full) ++refused;
        for (const JpegRows rows :
             {JpegRows{0, 8}, JpegRows{20, 44}, JpegRows{56, 64}, JpegRows{0, 0}}) {
          SCOPED_TRACE(fmt::format("{} {}, progressive {}, rows {}..{}",
                                   name,
                                   kind == JpegPixels::Rgb ? "rgb" : "grey",
                                   flags,
                                   rows.first,
                                   rows.end));
          UninitialisedVector<std::uint8_t> band;
          const auto part = decoder.decode_rows(bytes, kind, band, rows);
          ASSERT_EQ(static_cast<bool>(part), static_cast<bool>(full));
          if (!full) {
            EXPECT_EQ(part.error(), full.error());
            continue;
          }
          const std::size_t stride =
              static_cast<std::size_t>(w) * (kind == JpegPixels::Rgb ? 3 : 1);
          EXPECT_TRUE(std::equal(whole.begin() + static_cast<std::ptrdiff_t>(rows.first * stride),
                                 whole.begin() + static_cast<std::ptrdiff_t>(rows.end * stride),
                                 band.begin() + static_cast<std::ptrdiff_t>(rows.first * stride)));
        }
      }
    }
    // The fixture reaches what it is for: most of the damage is refused.
    EXPECT_GE(refused, damaged.size());
  }
}

}  // namespace
}  // namespace kestry
