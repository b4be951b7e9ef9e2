/*
 * Checks the EXIF writer in two ways: whole payloads are compared byte for byte with a stream laid
 * out by the separate test builder, and single tags are read back through the EXIF reader, so a
 * failure there may come from either side. Most cases start from full_facts and change a field or
 * two, which ties a changed result to those fields. The last test covers the rational encoder and
 * the IFD serializer directly, because the payload's offsets rest on the sizes they produce.
 */
#include "tag/exif_writer.h"

#include "base/version.h"
#include "tag/exif_reader.h"
#include "tag/tiff_builder_test_util.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using test::ascii;
using test::build_tiff;
using test::numbers;
using test::pointer;
using test::rationals;
using test::TiffEntry;
using test::undefined;

std::string render(const ToolError& e) { return format_tool_error(e); }

// The time is 25689.25 s, or 07:08:09.25, so the sub-second tag has something to hold. Make and
// the 0.02 m positioning error are left at their defaults.
ExifFacts full_facts() {
  ExifFacts f;
  f.position = ExifPosition{-33.8688, 151.2093, 58.25};
  f.nearest_fix = ExifFix{0.7, 4, 23};
  f.map_datum = "WGS-84";
  f.model = "ZO7 SN123 C2";
  f.software = exif_software_text();
  f.date_stamp = "2024:03:05";
  f.seconds_of_day = 3600.0 * 7 + 60 * 8 + 9.25;
  f.width = 4000;
  f.height = 3000;
  return f;
}

// A refusal comes back with "!" in front, which cannot be mistaken for a payload, since that
// begins with E. One string comparison so covers both outcomes.
std::string payload_text(const ExifFacts& facts) {
  auto payload = build_exif_payload_from_facts(facts);
  if (!payload) return "!" + render(payload.error());
  return std::string(payload->begin(), payload->end());
}

TEST(ExifWriter, WholeBlockMatchesAnIndependentLayout) {
  // -33.8688 = 33 deg 52 min 7.68 s; 151.2093 = 151 deg 12 min 33.48 s.
  const std::string expected = std::string("Exif\0\0", 6) +
                               build_tiff(true,
                                          {{ascii(0x010F, "CHCNAV"),
                                            ascii(0x0110, "ZO7 SN123 C2"),
                                            ascii(0x0131, "kestry 0.1.4"),
                                            ascii(0x0132, "2024:03:05 07:08:09"),
                                            pointer(0x8769, 1),
                                            pointer(0x8825, 2)},
                                           {undefined(0x9000, "0231"),
                                            ascii(0x9003, "2024:03:05 07:08:09"),
                                            ascii(0x9291, "250000"),
                                            numbers(0xA002, 4, {4000}),
                                            numbers(0xA003, 4, {3000})},
                                           {numbers(0x0000, 1, {2, 3, 0, 0}),
                                            ascii(0x0001, "S"),
                                            rationals(0x0002, {33, 1, 52, 1, 76800000, 10000000}),
                                            ascii(0x0003, "E"),
                                            rationals(0x0004, {151, 1, 12, 1, 334800000, 10000000}),
                                            numbers(0x0005, 1, {0}),
                                            rationals(0x0006, {58250000, 1000000}),
                                            rationals(0x0007, {7, 1, 8, 1, 9250000, 1000000}),
                                            ascii(0x0008, "23"),
                                            ascii(0x000A, "3"),
                                            rationals(0x000B, {700000, 1000000}),
                                            ascii(0x0012, "WGS-84"),
                                            ascii(0x001D, "2024:03:05"),
                                            numbers(0x001E, 3, {1}),
                                            rationals(0x001F, {20000, 1000000})}});
  // Comparing bytes also covers tag order, padding and sub-IFD offsets. The expected Software is a
  // literal while the facts take exif_software_text(), so a new product version needs the literal
  // changed.
  EXPECT_EQ(payload_text(full_facts()), expected);
}

TEST(ExifWriter, WithoutPositionDateOrFix) {
  ExifFacts f;
  // The two spaces are what an empty middle part of the model leaves, and the writer must keep
  // them. Without a position the expected IFD0 has no 0x8825 entry, and without a date no 0x0132.
  f.model = "ZO7  C1";
  f.software = exif_software_text();
  f.width = 3000;
  f.height = 3000;
  const std::string expected =
      std::string("Exif\0\0", 6) +
      build_tiff(
          true,
          {{ascii(0x010F, "CHCNAV"),
            ascii(0x0110, "ZO7  C1"),
            ascii(0x0131, exif_software_text()),
            pointer(0x8769, 1)},
           {undefined(0x9000, "0231"), numbers(0xA002, 4, {3000}), numbers(0xA003, 4, {3000})}});
  EXPECT_EQ(payload_text(f), expected);
}

// The GPS IFD entries of the facts, keyed by tag, as the reader decodes them.
ExifIfd gps_ifd(const ExifFacts& facts) {
  auto payload = build_exif_payload_from_facts(facts);
  // The ASSERT macros of gtest need a function returning void, so a failed build is noted here and
  // an empty IFD returned; a caller's at() then throws.
  EXPECT_TRUE(payload);
  if (!payload) return {};
  // Pointers count from the TIFF header, so the six identifier bytes are cut off first. The writer
  // places IFD0 at offset 8 of that stream.
  const ByteSpan tiff = ByteSpan(*payload).subspan(6);
  auto ifd0 = read_exif_ifd(tiff, true, 8);
  const auto& pointer_value = std::get<ExifIntegers>(ifd0->at(0x8825));
  return read_exif_ifd(tiff, true, static_cast<std::uint32_t>(pointer_value.values[0])).value();
}

// Throws when the tag is missing or holds another type, so a wrong entry cannot pass as an empty
// list.
std::vector<std::pair<std::int64_t, std::int64_t>> rationals_of(const ExifIfd& ifd,
                                                                std::uint16_t tag) {
  return std::get<ExifRationals>(ifd.at(tag)).values;
}

TEST(ExifWriter, GpsEdgeValues) {
  ExifFacts f = full_facts();
  f.position = ExifPosition{-0.0, -0.0, -12.5};
  auto gps = gps_ifd(f);
  EXPECT_EQ(std::get<ExifAscii>(gps.at(0x0001)).text, "N");
  EXPECT_EQ(std::get<ExifAscii>(gps.at(0x0003)).text, "E");
  EXPECT_EQ(std::get<ExifIntegers>(gps.at(0x0005)).values[0], 1);
  EXPECT_EQ(rationals_of(gps, 0x0006),
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{12500000, 1000000}}));

  // The missing 1e-11 degree is 3.6e-8 s, under half of the 1e-7 s step, so 59.999999964 s rounds
  // to 60 and has to carry, giving 1, 0, 0. At 5000 m a denominator of 1000000 would need the
  // numerator 5000000000, past 32 bits, so it drops to 100000.
  f.position = ExifPosition{1.0 - 1e-11, 179.5, 5000.0};
  gps = gps_ifd(f);
  EXPECT_EQ(rationals_of(gps, 0x0002),
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}, {0, 1}, {0, 10000000}}));
  EXPECT_EQ(rationals_of(gps, 0x0006),
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{500000000, 100000}}));

  // 0.4 microseconds short of midnight: the seconds never reach 60 anywhere.
  f.seconds_of_day = 86400.0 - 0.4e-6;
  gps = gps_ifd(f);
  // The seconds 59.9999996 are cut to 59.999999 rather than rounded to 60, and the date and
  // sub-second strings below must agree with that.
  EXPECT_EQ(
      rationals_of(gps, 0x0007),
      (std::vector<std::pair<std::int64_t, std::int64_t>>{{23, 1}, {59, 1}, {59999999, 1000000}}));
  auto payload = build_exif_payload_from_facts(f).value();
  const ByteSpan tiff = ByteSpan(payload).subspan(6);
  auto ifd0 = read_exif_ifd(tiff, true, 8).value();
  EXPECT_EQ(std::get<ExifAscii>(ifd0.at(0x0132)).text, "2024:03:05 23:59:59");
  auto exif = read_exif_ifd(
      tiff, true, static_cast<std::uint32_t>(std::get<ExifIntegers>(ifd0.at(0x8769)).values[0]));
  EXPECT_EQ(std::get<ExifAscii>(exif->at(0x9291)).text, "999999");
}

TEST(ExifWriter, FixQualityAndEmptyDilution) {
  // The pairs are quality and expected 0x001E value. The 0 for quality 3 catches a range test from
  // 2 to 5 put in place of the exact matches.
  const std::pair<int, int> rows[] = {
      {0, 0}, {1, 0}, {2, 1}, {3, 0}, {4, 1}, {5, 1}, {6, 0}, {9, 0}};
  for (auto [quality, differential] : rows) {
    SCOPED_TRACE(quality);
    ExifFacts f = full_facts();
    f.nearest_fix->quality = static_cast<std::uint8_t>(quality);
    EXPECT_EQ(std::get<ExifIntegers>(gps_ifd(f).at(0x001E)).values[0], differential);
  }
  ExifFacts f = full_facts();
  f.nearest_fix->hdop = std::nan("");
  auto gps = gps_ifd(f);
  EXPECT_EQ(gps.count(0x000B), 0u);
  EXPECT_EQ(std::get<ExifAscii>(gps.at(0x0008)).text, "23");
  EXPECT_EQ(gps.count(0x000A), 1u);
  EXPECT_EQ(gps.count(0x001E), 1u);
  EXPECT_EQ(gps.count(0x0002), 1u);

  f.map_datum.reset();
  EXPECT_EQ(gps_ifd(f).count(0x0012), 0u);
}

TEST(ExifWriter, Refusals) {
  struct Row {
    std::string name;
    ExifFacts facts;
    std::string expected;
  };
  std::vector<Row> rows;
  // Each change edits one field of otherwise valid facts, so the error must come from that field.
  auto add = [&](std::string name, auto change, std::string expected) {
    ExifFacts f = full_facts();
    change(f);
    rows.push_back({std::move(name), f, std::move(expected)});
  };
  add(
      "no dimensions",
      [](ExifFacts& f) { f.height = 0; },
      "refused: EXIF: the image dimensions are zero; read them from the SOFn with "
      "tag::jpeg::dimensions rather than from CameraNParam.txt (4.2)");
  add(
      "non-ASCII model",
      [](ExifFacts& f) { f.model = "ZO7 Gr\xC3\xBCn C1"; },
      "refused: EXIF Model: \"ZO7 Gr\xC3\xBCn C1\" is not NUL-free 7-bit ASCII");
  add(
      "NUL in model",
      [](ExifFacts& f) { f.model = std::string("a\0b", 3); },
      "refused: EXIF Model: \"a\\u{0}b\" is not NUL-free 7-bit ASCII");
  add(
      "bad date",
      [](ExifFacts& f) { f.date_stamp = "2024-03-05"; },
      "refused: EXIF: \"2024-03-05\" is not a YYYY:MM:DD date stamp");
  add(
      "five-digit year",
      [](ExifFacts& f) { f.date_stamp = "12024:03:05"; },
      "refused: EXIF: \"12024:03:05\" is not a YYYY:MM:DD date stamp");
  add(
      "latitude",
      [](ExifFacts& f) { f.position->latitude_deg = 90.5; },
      "GPSLatitude: 90.5 is outside [-90, 90]");
  add(
      "longitude",
      [](ExifFacts& f) { f.position->longitude_deg = std::nan(""); },
      "GPSLongitude: NaN is outside [-180, 180]");
  add(
      "altitude",
      [](ExifFacts& f) { f.position->altitude_m = -4294967.5; },
      "refused: GPSAltitude: -4294967.5 m cannot be encoded as an EXIF RATIONAL without a quantum "
      "coarser than a millimetre");
  add(
      "infinite dilution",
      [](ExifFacts& f) { f.nearest_fix->hdop = INFINITY; },
      "GPSDOP: inf is outside [-inf, inf]");
  add(
      "seconds of day",
      [](ExifFacts& f) { f.seconds_of_day = 86400.0; },
      "UTC seconds of day: 86400 is outside [0, 86400]");
  add(
      "negative seconds",
      [](ExifFacts& f) { f.seconds_of_day = -0.5; },
      "UTC seconds of day: -0.5 is outside [0, 86400]");
  // The altitude row lies just past 4294967.295, the largest magnitude a 32-bit numerator holds in
  // millimetres. The row with 86400 shows that the end of the day is itself refused, and the
  // infinite dilution that only NaN is taken as an empty field.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(payload_text(row.facts), "!" + row.expected);
  }
}

TEST(ExifIfd, RationalsAndSerialiser) {
  // The finest denominator whose numerator fits 32 bits is taken: 4294.967295 just fits at
  // 1000000, while 4294.9673 would need 4294967300 and drops to 100000. At 1000, the coarsest
  // allowed, 4294967.2956 rounds to 4294967296, one too many, and is refused.
  EXPECT_EQ(encode_rational(0.02, "x").value(), (Urational{20000, 1000000}));
  EXPECT_EQ(encode_rational(4294.967295, "x").value(), (Urational{4294967295u, 1000000}));
  EXPECT_EQ(encode_rational(4294.9673, "x").value(), (Urational{429496730, 100000}));
  EXPECT_EQ(encode_rational(4294967.295, "x").value(), (Urational{4294967295u, 1000}));
  EXPECT_EQ(encode_rational(-1e-9, "x").value(), (Urational{0, 1000000}));
  EXPECT_EQ(render(encode_rational(4294967.2956, "GPSAltitude").error()),
            "refused: GPSAltitude: 4294967.2956 m cannot be encoded as an EXIF RATIONAL without "
            "a quantum coarser than a millimetre");

  std::vector<std::uint8_t> stream{1, 2, 3};
  // Equal tags count as out of order, so a duplicated tag is refused too.
  std::vector<IfdEntry> entries{{0x0002, IfdShort{{1}}}, {0x0002, IfdShort{{2}}}};
  EXPECT_EQ(render(serialize_ifd(stream, entries).error()),
            "refused: EXIF: IFD entries out of order at tag 0x0002");
  stream = {1, 2, 3};
  entries = {
      {0x0001, IfdAscii{"odd"}}, {0x0002, IfdAscii{"evenly"}}, {0x0003, IfdByte{{1, 2, 3, 4, 5}}}};
  ASSERT_TRUE(serialize_ifd(stream, entries));
  // The three bytes already there show that the size is what serialize_ifd adds, which
  // build_exif_payload_from_facts relies on for its sub-IFD offsets.
  EXPECT_EQ(stream.size(), 3 + ifd_byte_size(entries));
  // The first 6 is the entry count and the next-IFD offset, and 36 is three 12-byte entries.
  // "evenly" takes 7 bytes with its NUL and is padded to 8, and the five bytes are padded to 6.
  // "odd" with its NUL is 4 bytes, fits inside its entry and adds nothing.
  EXPECT_EQ(ifd_byte_size(entries), 6u + 36u + 8u + 6u);
}

}  // namespace
}  // namespace kestry
