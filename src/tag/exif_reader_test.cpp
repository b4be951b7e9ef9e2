/*
 * Checks the EXIF reader against byte streams built in memory. The helpers nest as the format
 * does: build_tiff makes the TIFF stream, exif_payload puts the identifier before it, and app1
 * wraps that in a JPEG segment. One test reads the same tags through each of the three forms, one
 * table pins the exact error texts, and another pins what is ignored or replaced without an error.
 * The last test checks which segment of a JPEG is chosen.
 */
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

// The explicit length 6 keeps both NULs, which a plain C string conversion would drop.
std::string exif_payload(const std::string& tiff) { return std::string("Exif\0\0", 6) + tiff; }

// The segment length is big-endian and counts its own two bytes but not the marker: a 300-byte
// payload gives 302, written 01 2E. The field has 16 bits, so the payload can be at most 65533
// bytes.
std::string app1(const std::string& payload) {
  std::string out = "\xFF\xE1";
  out.push_back(static_cast<char>((payload.size() + 2) >> 8));
  out.push_back(static_cast<char>((payload.size() + 2) & 0xFF));
  return out + payload;
}

// The seconds 461234567/10000000 are 46.1234567, so the fractional part is tested as well.
// Altitude reference 1 turns 12500000/1000000 into -12.5.
std::vector<TiffEntry> gps_entries(std::string lat_ref, std::string lon_ref) {
  return {ascii(0x0001, lat_ref),
          rationals(0x0002, {40, 1, 26, 1, 461234567, 10000000}),
          ascii(0x0003, lon_ref),
          rationals(0x0004, {79, 1, 58, 1, 5600000, 1000000}),
          numbers(0x0005, 1, {1}),
          rationals(0x0006, {12500000, 1000000})};
}

// The second argument of pointer is the target's place in this list, counted from 0: 1 is the Exif
// IFD and 2 the GPS IFD. Reordering the list means changing these numbers too.
std::string full_tiff(bool big_endian, std::string lat_ref = "N", std::string lon_ref = "W") {
  return build_tiff(big_endian,
                    {{ascii(0x010F, "CHCNAV"),
                      ascii(0x0110, "ZO7 SITE_0315 C1"),
                      ascii(0x0131, "kestry 0.1.0"),
                      pointer(0x8769, 1),
                      pointer(0x8825, 2)},
                     {undefined(0x9000, "0231")},
                     gps_entries(lat_ref, lon_ref)});
}

TEST(ExifReader, ReadsAllThreeFormsInBothByteOrders) {
  for (bool big_endian : {false, true}) {
    const std::string tiff = full_tiff(big_endian);
    const std::string jpeg = "\xFF\xD8" + app1(exif_payload(tiff)) + "\xFF\xD9";
    for (const std::string& form : {tiff, exif_payload(tiff), jpeg}) {
      SCOPED_TRACE(big_endian);
      auto tags = read_exif_tags(as_bytes(form));
      ASSERT_TRUE(tags) << tags.error();
      EXPECT_EQ(tags->software, "kestry 0.1.0");
      EXPECT_EQ(tags->make, "CHCNAV");
      EXPECT_EQ(tags->model, "ZO7 SITE_0315 C1");
      ASSERT_TRUE(tags->gps_position);
      EXPECT_DOUBLE_EQ(tags->gps_position->latitude_deg, 40 + 26 / 60.0 + 46.1234567 / 3600.0);
      EXPECT_DOUBLE_EQ(tags->gps_position->longitude_deg, -(79 + 58 / 60.0 + 5.6 / 3600.0));
      EXPECT_DOUBLE_EQ(tags->gps_position->altitude_m, -12.5);
    }
  }
}

TEST(ExifReader, Failures) {
  // A little-endian header whose first IFD offset is 8, so whatever a row appends starts exactly
  // where the reader looks for IFD0.
  const std::string le8 = std::string("II\x2A\0\x08\0\0\0", 8);
  struct Row {
    std::string name;
    std::string bytes;
    std::string expected;
  };
  // The reported offset is where the field that does not fit begins, not the end of the stream. In
  // "count past end" the stream has 16 bytes and the four-byte count at 14 lacks two, hence 14. In
  // "huge short count" the values start at 22 (0x16), three SHORTs fit in the 28 bytes and the
  // fourth fails at 28, so the claimed 4294967295 values stop at the first missing one.
  const Row rows[] = {
      {"empty", "", "EXIF: the buffer is neither a JPEG, an APP1 payload nor a TIFF stream"},
      {"bare IM", "IM\0*", "EXIF: the buffer is neither a JPEG, an APP1 payload nor a TIFF stream"},
      {"payload short", exif_payload("MM\0*\0\0\0"), "EXIF: the TIFF stream is truncated"},
      {"payload IM",
       exif_payload(std::string("IM\x2A\0\x08\0\0\0", 8)),
       "EXIF: the TIFF header carries neither II nor MM"},
      {"magic 43",
       std::string("II\x2B\0\x08\0\0\0", 8),
       "EXIF: the TIFF header is missing its magic 42"},
      {"ifd0 past end", le8, "EXIF: offset 8 is past the TIFF stream"},
      {"short jpeg", "\xFF\xD8\xFF\xD9", "EXIF: the JPEG carries no APP1 EXIF segment"},
      {"exif after sos",
       std::string("\xFF\xD8\xFF\xDA\x00\x02", 6) + app1(exif_payload(full_tiff(true))),
       "EXIF: the JPEG carries no APP1 EXIF segment"},
      {"entry past end",
       le8 + std::string("\x02\0\x31\x01\x02\0", 6),
       "EXIF: offset 14 is past the TIFF stream"},
      {"count past end",
       le8 + std::string("\x01\0\x31\x01\x02\0\x05\0", 8),
       "EXIF: offset 14 is past the TIFF stream"},
      {"ascii value past end",
       le8 + std::string("\x01\0\x31\x01\x02\0\x10\0\0\0\x40\0\0\0", 14),
       "EXIF: offset 64 is past the TIFF stream"},
      {"huge short count",
       le8 + std::string("\x01\0\x00\x01\x03\0\xFF\xFF\xFF\xFF\x16\0\0\0\0\0\0\0\x07\0", 20),
       "EXIF: offset 28 is past the TIFF stream"},
      {"rational denominator past end",
       le8 + std::string("\x01\0\x00\x01\x05\0\x01\0\0\0\x16\0\0\0\0\0\0\0\x07\0", 20),
       "EXIF: offset 26 is past the TIFF stream"},
      {"gps ifd past end",
       build_tiff(false, {{numbers(0x8825, 4, {4000})}}),
       "EXIF: offset 4000 is past the TIFF stream"},
      {"two-part latitude",
       build_tiff(true,
                  {{pointer(0x8825, 1)},
                   {rationals(0x0002, {1, 1, 2, 1}), rationals(0x0004, {1, 1, 2, 1, 3, 1})}}),
       "EXIF: GPSLatitude is not a three-part rational"},
      {"two-part longitude",
       build_tiff(true,
                  {{pointer(0x8825, 1)},
                   {rationals(0x0002, {1, 1, 2, 1, 3, 1}), rationals(0x0004, {1, 1})}}),
       "EXIF: GPSLongitude is not a three-part rational"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto tags = read_exif_tags(as_bytes(row.bytes));
    ASSERT_FALSE(tags);
    EXPECT_EQ(tags.error(), row.expected);
  }
}

TEST(ExifReader, FallbacksAreNotErrors) {
  struct Row {
    std::string name;
    std::string tiff;
    std::string expected;  // "software|lat|lon|alt" or "software|none"
  };
  auto gps = [](std::vector<TiffEntry> entries) {
    return build_tiff(false, {{pointer(0x8825, 1)}, std::move(entries)});
  };
  // A latitude without a longitude gives no position, and its two parts are then no error, unlike
  // the rows in Failures that hold both tags. "South" is not taken as a reference, so 1.5 stays
  // positive, while "w" gives -2. A zero denominator makes the coordinate NaN, a fourth longitude
  // part is ignored, and the later of two Software entries stands.
  const Row rows[] = {
      {"no entries", build_tiff(false, {{}}), "|none"},
      {"latitude alone", gps({rationals(0x0002, {1, 1, 2, 1})}), "|none"},
      {"double latitude",
       gps({numbers(0x0002, 12, {0, 0, 0}), rationals(0x0004, {1, 1, 0, 1, 0, 1})}),
       "|none"},
      {"south lower case",
       gps({ascii(0x0001, "s"),
            rationals(0x0002, {1, 1, 30, 1, 0, 1}),
            rationals(0x0004, {2, 1, 0, 1, 0, 1})}),
       "|-1.5|2|0"},
      {"South spelled out",
       gps({ascii(0x0001, "South"),
            rationals(0x0002, {1, 1, 30, 1, 0, 1}),
            rationals(0x0004, {2, 1, 0, 1, 0, 1}),
            ascii(0x0003, "w")}),
       "|1.5|-2|0"},
      {"zero denominator",
       gps({rationals(0x0002, {1, 1, 30, 1, 5, 0}), rationals(0x0004, {2, 1, 0, 1, 0, 1, 9, 9})}),
       "|nan|2|0"},
      {"altitude ref not 1",
       gps({rationals(0x0002, {1, 1, 0, 1, 0, 1}),
            rationals(0x0004, {2, 1, 0, 1, 0, 1}),
            numbers(0x0005, 1, {2}),
            rationals(0x0006, {7, 2})}),
       "|1|2|3.5"},
      {"software undefined", build_tiff(false, {{undefined(0x0131, "kestry 0.1.0")}}), "|none"},
      {"software twice",
       build_tiff(false, {{ascii(0x0131, "first one"), ascii(0x0131, "second")}}),
       "second|none"},
      {"software invalid utf8",
       build_tiff(true, {{ascii(0x0131, "a\xC3(b\xE2\x82")}}),
       "a\xEF\xBF\xBD(b\xEF\xBF\xBD|none"},
      {"software stops at nul",
       build_tiff(true, {{ascii(0x0131, std::string("ab\0cd", 5))}}),
       "ab|none"},
      {"exif pointer zero",
       build_tiff(false, {{numbers(0x8769, 4, {0}), ascii(0x0131, "x")}}),
       "x|none"},
      {"pointer not integers", build_tiff(false, {{ascii(0x8825, "12")}}), "|none"},
      {"unknown type skipped", build_tiff(false, {{numbers(0x0131, 13, {1})}}), "|none"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto tags = read_exif_tags(as_bytes(row.tiff));
    ASSERT_TRUE(tags) << tags.error();
    std::string got = tags->software + "|";
    if (!tags->gps_position) {
      got += "none";
    } else {
      // to_string gives six decimals, so -1.500000 is cut to -1.5, and 2.000000 first to "2." and
      // then to 2. NaN goes first because its printed form can differ between platforms.
      auto num = [](double v) {
        if (std::isnan(v)) return std::string("nan");
        std::string s = std::to_string(v);
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') s.pop_back();
        return s;
      };
      got += num(tags->gps_position->latitude_deg) + "|" + num(tags->gps_position->longitude_deg) +
             "|" + num(tags->gps_position->altitude_m);
    }
    EXPECT_EQ(got, row.expected);
  }
}

TEST(ExifReader, FindsTheFirstExifApp1AfterOthers) {
  // This segment is an APP1 too, so the marker alone does not identify EXIF; the reader has to
  // check the identifier.
  const std::string xmp = app1(std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 34));
  // The APP0 length 4 counts itself and the two bytes JF. The "later" segment shows that the first
  // EXIF match wins, not the last.
  const std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x04JF", 8) + xmp +
                           app1(exif_payload(full_tiff(false))) +
                           app1(exif_payload(build_tiff(false, {{ascii(0x0131, "later")}}))) +
                           std::string("\xFF\xDA\x00\x02\xFF\xD9", 6);
  auto tags = read_exif_tags(as_bytes(jpeg));
  ASSERT_TRUE(tags) << tags.error();
  EXPECT_EQ(tags->software, "kestry 0.1.0");
  // Fill bytes before a marker are read past, as the other JPEG walkers read past them.
  auto filled = read_exif_tags(as_bytes("\xFF\xD8\xFF" + app1(exif_payload(full_tiff(true)))));
  // No SOS or EOI follows the segment here, so a JPEG that ends right after its EXIF is still
  // read.
  ASSERT_TRUE(filled) << filled.error();
  EXPECT_EQ(filled->software, "kestry 0.1.0");
}

}  // namespace
}  // namespace kestry
