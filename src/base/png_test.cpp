#include "base/png.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

namespace kestry {
namespace {

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

struct Chunk {
  std::string type;
  std::vector<std::uint8_t> data;
};

// Walks the chunks after the signature, checking each CRC.
std::vector<Chunk> chunks(const std::vector<std::uint8_t>& png) {
  std::vector<Chunk> out;
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const std::uint32_t len = be32(png, at);
    Chunk c{std::string(png.begin() + at + 4, png.begin() + at + 8),
            std::vector<std::uint8_t>(png.begin() + at + 8, png.begin() + at + 8 + len)};
    const uLong crc = crc32(0L, png.data() + at + 4, len + 4);
    EXPECT_EQ(be32(png, at + 8 + len), static_cast<std::uint32_t>(crc)) << c.type;
    out.push_back(std::move(c));
    at += 12 + len;
  }
  EXPECT_EQ(at, png.size());
  return out;
}

TEST(Png, OneBitGreyscaleWithUnfilteredRows) {
  // 11 x 3: two bytes a row, the five bits past the width clear.
  const std::vector<std::uint8_t> bits = {0xA0, 0x20, 0xFF, 0xE0, 0x00, 0x00};
  const auto png = encode_png_gray1(11, 3, bits);
  ASSERT_TRUE(png) << png.error();
  const std::vector<std::uint8_t> signature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  ASSERT_TRUE(std::equal(signature.begin(), signature.end(), png->begin()));
  const auto list = chunks(*png);
  ASSERT_EQ(list.size(), 3U);
  EXPECT_EQ(list[0].type, "IHDR");
  EXPECT_EQ(list[0].data,
            (std::vector<std::uint8_t>{0, 0, 0, 11, 0, 0, 0, 3, 1, 0, 0, 0, 0}));
  EXPECT_EQ(list[1].type, "IDAT");
  EXPECT_EQ(list[2].type, "IEND");
  EXPECT_TRUE(list[2].data.empty());
  // The zlib header announces the best compression (FLEVEL 3).
  ASSERT_GE(list[1].data.size(), 2U);
  EXPECT_EQ(list[1].data[0], 0x78);
  EXPECT_EQ(list[1].data[1] >> 6, 3);
  std::vector<std::uint8_t> raw(64);
  uLongf raw_len = raw.size();
  ASSERT_EQ(uncompress(raw.data(), &raw_len, list[1].data.data(), list[1].data.size()), Z_OK);
  raw.resize(raw_len);
  EXPECT_EQ(raw, (std::vector<std::uint8_t>{0, 0xA0, 0x20, 0, 0xFF, 0xE0, 0, 0x00, 0x00}));
}

// Rasters the size of a photo's mask and of odd shapes: zlib's own inflate gives back every row
// exactly, each behind filter byte 0, from a stream whose header announces level 9.
TEST(Png, RowsComeBackExactlyThroughZlib) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
  };
  for (const Case& c : {Case{4000, 3000}, Case{1203, 901}, Case{1, 1}, Case{9, 70000}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const std::size_t row_bytes = (c.width + 7) / 8;
    // A disc with a ring cut out of it, and a band of noise: long runs and no runs at all.
    std::vector<std::uint8_t> bits(row_bytes * c.height);
    std::uint32_t noise = 12345;
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::uint32_t x = 0; x < c.width; ++x) {
        const double dx = x - c.width / 2.0;
        const double dy = y - c.height / 2.0;
        const double r2 = (dx * dx + dy * dy) / (c.width * c.width / 4.0);
        noise = noise * 1664525U + 1013904223U;
        const bool set = y % 97 < 3 ? (noise >> 31) != 0 : r2 < 1.0 && !(r2 > 0.3 && r2 < 0.5);
        if (set) bits[y * row_bytes + x / 8] |= static_cast<std::uint8_t>(0x80U >> (x % 8));
      }
    }
    const auto png = encode_png_gray1(c.width, c.height, bits);
    ASSERT_TRUE(png) << png.error();
    const auto list = chunks(*png);
    ASSERT_EQ(list.size(), 3U);
    ASSERT_EQ(list[1].type, "IDAT");
    EXPECT_EQ(list[1].data[1] >> 6, 3);
    std::vector<std::uint8_t> raw(c.height * (row_bytes + 1) + 1);
    uLongf raw_len = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &raw_len, list[1].data.data(), list[1].data.size()), Z_OK);
    ASSERT_EQ(raw_len, c.height * (row_bytes + 1));
    for (std::uint32_t y = 0; y < c.height; ++y) {
      const std::uint8_t* row = raw.data() + y * (row_bytes + 1);
      ASSERT_EQ(row[0], 0) << "row " << y;
      ASSERT_TRUE(std::equal(row + 1, row + 1 + row_bytes, bits.begin() + y * row_bytes))
          << "row " << y;
    }
  }
}

TEST(Png, RefusesWhatIsNoImage) {
  const std::vector<std::uint8_t> none;
  const std::vector<std::uint8_t> two(2);
  EXPECT_FALSE(encode_png_gray1(0, 5, none));
  EXPECT_FALSE(encode_png_gray1(5, 0, none));
  const auto short_bits = encode_png_gray1(9, 2, two);  // needs 4 bytes
  ASSERT_FALSE(short_bits);
  EXPECT_EQ(short_bits.error(), "2 bytes of bits for 9 x 2, which needs 4");
}

}  // namespace
}  // namespace kestry
