#include "base/png.h"

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
