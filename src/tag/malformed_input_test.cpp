// Every reader and the assembly meet truncated and mutated copies of valid input: each call
// must return a value or an error and never read outside its buffer (the sanitizer builds run
// this too).
#include "tag/exif_reader.h"
#include "tag/exif_writer.h"
#include "tag/tagged_jpeg.h"
#include "tag/xmp_reader.h"
#include "tag/xmp_writer.h"

#include <random>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes valid_tagged_jpeg() {
  ExifFacts e;
  e.position = ExifPosition{-33.5, 151.25, 12.5};
  e.nearest_fix = ExifFix{0.8, 4, 17};
  e.model = "ZO7 SN C1";
  e.software = exif_software_text();
  e.date_stamp = "2024:03:05";
  e.seconds_of_day = 489.25;
  e.width = 8;
  e.height = 8;
  XmpFacts x;
  x.r = {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
  x.posc = {"N", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "0", "180", "0"};
  const Bytes exif = build_exif_payload_from_facts(e).value();
  const Bytes xmp = build_xmp_payload_from_facts(x).value();
  const Bytes source{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J',  'F',  0xFF, 0xDB, 0x00,
                     0x03, 0x01, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF, 0x00, 0xFF, 0xD9};
  return assemble_tagged_jpeg(source, exif, xmp).value();
}

void exercise(const Bytes& bytes) {
  // Each copy lives in its own allocation of exactly its size, so a read past the end is an
  // error the address sanitizer sees.
  auto copy = std::make_unique<std::uint8_t[]>(bytes.size() + (bytes.empty() ? 1 : 0));
  std::copy(bytes.begin(), bytes.end(), copy.get());
  const ByteSpan span(copy.get(), bytes.size());
  (void)read_exif(span);
  (void)read_xmp(span);
  (void)appn_stripped_bytes(span);
  for (std::size_t from = 0; from <= span.size() + 1; from += 7)
    (void)next_jpeg_segment(span, from);
  const std::uint8_t payload[] = {'E', 'x', 'i', 'f', 0, 0};
  auto tagged = assemble_tagged_jpeg(span, payload, payload);
  if (tagged) {
    // Whenever tagging succeeds it keeps the stripped form.
    auto before = appn_stripped_bytes(span);
    auto after = appn_stripped_bytes(*tagged);
    ASSERT_TRUE(before && after);
    EXPECT_TRUE(*before == *after);
  }
}

TEST(MalformedInput, TruncationsAndMutationsAreBoundsSafe) {
  const Bytes valid = valid_tagged_jpeg();
  for (std::size_t n = 0; n <= valid.size(); ++n) {
    exercise(Bytes(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(n)));
  }
  // The same for the bare payloads the readers accept.
  const Bytes tiff(valid.begin() + 12, valid.end());  // after SOI, the APP1 head, "Exif\0\0"
  for (std::size_t n = 0; n <= 200 && n <= tiff.size(); ++n) {
    exercise(Bytes(tiff.begin(), tiff.begin() + static_cast<std::ptrdiff_t>(n)));
  }
  std::mt19937 random(20240305);
  for (int round = 0; round < 3000; ++round) {
    Bytes mutated = valid;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < edits; ++k) {
      const std::size_t at = random() % mutated.size();
      switch (random() % 3) {
        case 0:
          mutated[at] = static_cast<std::uint8_t>(random());
          break;
        case 1:
          mutated[at] = 0xFF;
          break;
        default:
          mutated[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
          break;
      }
    }
    exercise(mutated);
  }
}

}  // namespace
}  // namespace kestry
