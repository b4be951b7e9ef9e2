/*
 * Checks the text readers against fixed values and against the shared kestry parsers. Number rows
 * cover plain forms, rejected text and rounding edges, while UTF-8 rows mix ASCII runs with valid
 * and broken sequences. Each loop traces its row, so a failure names the text.
 */
#include "text_support.h"

#include <gtest/gtest.h>

#include "base/number_parse.h"
#include "base/utf8.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace mesh_ortho {
namespace {

TEST(ParseF32, RoundsOnceFromTheText) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    const char* text;
    std::optional<float> value;
  };
  // The long decimal lies just above the midpoint between 1 and the next float, so one rounding
  // goes up. 16777217 is 2^24 + 1, an exact tie that goes to the even 16777216.
  const Row rows[] = {
      {"0.1", 0.1f},          {"-0.25", -0.25f},  {"+1e2", 100.0f}, {".5", 0.5f},
      {"1e39", inf},          {"-1e39", -inf},    {"1e-50", 0.0f},  {"-inf", -inf},
      {"Infinity", inf},      {"", std::nullopt}, {"1e", std::nullopt}, {"0x1p3", std::nullopt},
      {" 1", std::nullopt},   {"1,5", std::nullopt},
      // Through a double this would round twice and give 1.00000012.
      {"1.00000005960464477539062500001", 1.00000012f},
      {"16777217", 16777216.0f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(parse_f32(row.text), row.value);
  }
  // NaN compares unequal to itself, so it cannot be a table row.
  ASSERT_TRUE(parse_f32("nan").has_value());
  EXPECT_TRUE(std::isnan(*parse_f32("NaN")));
}

}  // namespace
}  // namespace mesh_ortho

namespace mesh_ortho {
namespace {

TEST(IsValidUtf8Fast, AgreesWithTheFullCheck) {
  const char* rows[] = {"", "v 1 2 3", "exactly8", "longer than eight bytes of ascii",
                        "caf\xC3\xA9 au lait, longer", "tail \xC3", "\xFF", "abcdefgh\xED\xA0\x80",
                        "\xE2\x80\x83 em space"};
  for (const char* row : rows) {
    SCOPED_TRACE(row);
    EXPECT_EQ(is_valid_utf8_fast(row), kestry::is_valid_utf8(row));
  }
}

}  // namespace
}  // namespace mesh_ortho

namespace mesh_ortho {
namespace {

TEST(ParseObjF64, ShortcutAgreesWithTheSharedParser) {
  const char* rows[] = {"0", "-0", "12.5", "-3.25", "5.", ".5", "-.5", "0.1000000000000000055511151231257827",
                        "123456789012345678901234567890.5", "1e5", "+1", "inf", "-", ".", "", "1.2.3",
                        "0.30000000000000004", "2.2250738585072011e-308", "00012.000"};
  for (const char* row : rows) {
    SCOPED_TRACE(row);
    const auto ours = parse_obj_f64(row);
    const auto shared = kestry::parse_double(row);
    // ASSERT ends the test on a mismatch, so both values exist when they are dereferenced below.
    ASSERT_EQ(ours.has_value(), shared.has_value());
    if (ours) {
      // Comparing bits tells -0 from 0, which == would treat as equal.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*ours), std::bit_cast<std::uint64_t>(*shared));
    }
  }
}

}  // namespace
}  // namespace mesh_ortho
