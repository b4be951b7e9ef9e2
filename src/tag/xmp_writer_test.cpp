/*
 * Checks the XMP writer from single values up to the finished payload. Most tests start from
 * plain_facts, change a few fields and look at the property list or the error text. One test pins
 * the whole packet byte for byte, and the last sends a packet through read_xmp to show that writer
 * and reader agree. Fix class selection, the usable radius and the size limit are covered with
 * small worked cases.
 */
#include "tag/xmp_writer.h"

#include "project/rotation.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kestry {
namespace {

XmpFacts plain_facts() {
  XmpFacts f;
  // A camera looking straight down with the top of the image to the north: x maps to east, y to
  // south and the optical axis to down. Yaw, pitch and roll all come out as zero.
  f.r = {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
  f.tool_version = "0.1.0";
  f.run_input_digest = std::string(64, 'a');
  f.camera = "C1";
  f.source_pixels_sha256 = std::string(64, 'b');
  f.crs = "EPSG:6440";
  f.crs_name = "NAD83(2011) / Florida East (ftUS)";
  f.epsg = "6440";
  f.georeference_class = "A";
  f.linear_unit = "US survey foot";
  // The order is that of XmpFacts::posc. The last three are Phi, Omega and Kappa; an Omega of 180
  // becomes 0.0 in the packet, which matches the matrix above.
  f.posc = {"IMG_0001",
            "1700000000.25",
            "1000.5",
            "2000.25",
            "12.125",
            "40.1",
            "-80.2",
            "-20.5",
            "1.5",
            "-2.5",
            "270.0",
            "0",
            "180",
            "0"};
  f.posc_row = "IMG_0001 1700000000.25 ...";
  f.gnss_fix_class = "rtk-fixed";
  return f;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

TEST(XmpWriter, WholePacket) {
  // Attribute order and number format are part of the expectation. The zero angles read -0.0
  // because the writer negates its inputs, and the sign of a zero is kept in the text. The
  // identifier is given its length of 29 so that its zero byte is included.
  const std::string expected =
      std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"kestry 0.1.0\">"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:Camera=\"http://pix4d.com/camera/1.0/\" "
      "xmlns:Kestry=\"https://kestry.app/ns/1.0/\""
      " Camera:Yaw=\"-0.0\" Camera:Pitch=\"-0.0\" Camera:Roll=\"-0.0\""
      " Kestry:Tool=\"0.1.0\" Kestry:RunInputDigest=\"" +
      std::string(64, 'a') +
      "\""
      " Kestry:Provenance=\"kestry-original\" Kestry:Camera=\"C1\" Kestry:SourceName=\"IMG_0001\""
      " Kestry:SourcePixelsSha256=\"" +
      std::string(64, 'b') +
      "\""
      " Kestry:GpsTime=\"1700000000.25\" Kestry:Crs=\"EPSG:6440\""
      " Kestry:CrsName=\"NAD83(2011) / Florida East (ftUS)\" Kestry:Epsg=\"6440\""
      " Kestry:Datum=\"UNKNOWN\" Kestry:GeoreferenceClass=\"A\""
      " Kestry:LinearUnit=\"US survey foot\" Kestry:Easting=\"1000.5\""
      " Kestry:Northing=\"2000.25\" Kestry:Height=\"12.125\" Kestry:HeightEllipsoidal=\"-20.5\""
      " Kestry:AltitudeDatum=\"ORTHOMETRIC\" Kestry:ExifAltitudeRefIsNominal=\"false\""
      " Kestry:Latitude=\"40.1\" Kestry:Longitude=\"-80.2\""
      " Kestry:Omega=\"0.0\" Kestry:Phi=\"-0.0\" Kestry:Kappa=\"-0.0\""
      " Kestry:RotationConvention=\"R_cam_to_ENU, row-major, OpenCV camera axes (x right, y "
      "down, z optical): it maps a camera-frame vector into the CRS named by Kestry:Crs. "
      "R_cam_to_ENU = Rz(-Heading) Rx(Pitch) Ry(Roll), and Rx(omega) Ry(phi) Rz(kappa) = "
      "R_cam_to_ENU * diag(1, -1, -1).\""
      " Kestry:R00=\"1.0000000000000000e0\" Kestry:R01=\"0.0000000000000000e0\""
      " Kestry:R02=\"0.0000000000000000e0\" Kestry:R10=\"0.0000000000000000e0\""
      " Kestry:R11=\"-1.0000000000000000e0\" Kestry:R12=\"0.0000000000000000e0\""
      " Kestry:R20=\"0.0000000000000000e0\" Kestry:R21=\"0.0000000000000000e0\""
      " Kestry:R22=\"-1.0000000000000000e0\""
      " Kestry:CopreRoll=\"1.5\" Kestry:CoprePitch=\"-2.5\" Kestry:CopreHeading=\"270.0\""
      " Kestry:GnssFixClass=\"rtk-fixed\" Kestry:ReadoutTimeSeconds=\"0.0\""
      " Kestry:ReadoutAxis=\"0\" Kestry:PoscRow=\"IMG_0001 1700000000.25 ...\""
      "/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  auto payload = build_xmp_payload_from_facts(plain_facts());
  ASSERT_TRUE(payload) << format_tool_error(payload.error());
  EXPECT_EQ(text_of(*payload), expected);
  EXPECT_EQ(std::string(XMP_ROTATION_CONVENTION).size(), 251u);
}

// Returns the first match. A missing name gives "(absent)", so the comparison fails with a
// readable text instead of stopping the test.
std::string property(const XmpProperties& p, std::string_view name) {
  for (const auto& x : p) {
    if (x.name == name) return x.value;
  }
  return "(absent)";
}

TEST(XmpWriter, AnglesFromTheColumns) {
  // Omega moves by 180 degrees toward zero or past it: 179.5 gives -0.5 and -179.5 gives 0.5. Both
  // 0 and -0.0 take the subtracting branch and give -180.0. Kappa stays "0" in the input, so its
  // negation reads -0.0 in each row.
  const std::array<std::string, 3> rows[] = {
      // Omega, Kappa in; omega, kappa out.
      {"0", "-180.0", "-0.0"},
      {"179.5", "-0.5", "-0.0"},
      {"-179.5", "0.5", "-0.0"},
      {"-0.0", "-180.0", "-0.0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row[0]);
    XmpFacts f = plain_facts();
    f.posc[12] = row[0];
    auto p = build_xmp_properties(f).value();
    EXPECT_EQ(property(p, "Kestry:Omega"), row[1]);
    EXPECT_EQ(property(p, "Kestry:Kappa"), row[2]);
  }
  XmpFacts f = plain_facts();
  // Top of the image toward east: x right is south, y down is west.
  f.r = {{{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}}};
  // Here r[0][1] is -1 and r[1][1] is 0, so the image's top points along (1, 0) in east and north,
  // a quarter turn clockwise from north.
  EXPECT_EQ(property(build_xmp_properties(f).value(), "Camera:Yaw"), "90.0");
  // Looking at the horizon (optical axis north): y down maps to -up, R21 = -1.
  f.r = {{{1, 0, 0}, {0, 0, 1}, {0, -1.0000000000000002, 0}}};
  // The element is a hair below -1 on purpose: without the clamp in the writer asin would give NaN
  // instead of 90.0.
  EXPECT_EQ(property(build_xmp_properties(f).value(), "Camera:Pitch"), "90.0");

  f = plain_facts();
  f.posc[11] = "abc";
  EXPECT_EQ(format_tool_error(build_xmp_properties(f).error()), "refused: \"abc\" is not a number");
}

TEST(XmpWriter, OptionalPropertiesAndCounts) {
  XmpFacts f = plain_facts();
  auto p = build_xmp_properties(f).value();
  // The 44 properties present in any packet end with Kestry:PoscRow at index 43, so the optional
  // ones checked further down start at index 44.
  EXPECT_EQ(p.size(), 44u);
  EXPECT_EQ(p.back().name, "Kestry:PoscRow");
  // A negative rate still gives a positive radius, as the value at index 45 shows.
  f.turn_rate_deg_per_s = -10.0;
  f.geoid_separation_m = -33.25;
  f.geoid_source = "rtk.gga field 11, median of 12 fixes";
  f.altitude_is_ellipsoidal = true;
  f.datum_asserted_wgs84 = true;
  p = build_xmp_properties(f).value();
  ASSERT_EQ(p.size(), 48u);
  EXPECT_EQ(p[44].name + "=" + p[44].value, "Kestry:TurnRateDegPerSec=-10.0");
  EXPECT_EQ(p[45].name + "=" + p[45].value, "Kestry:UsableRadiusM=11.574904952137842");
  EXPECT_EQ(p[46].name + "=" + p[46].value, "Kestry:GeoidSeparationM=-33.25");
  EXPECT_EQ(p[47].name, "Kestry:GeoidSource");
  EXPECT_EQ(property(p, "Kestry:AltitudeDatum"), "ELLIPSOIDAL");
  EXPECT_EQ(property(p, "Kestry:ExifAltitudeRefIsNominal"), "true");
  EXPECT_EQ(property(p, "Kestry:Datum"), "WGS-84 (ASSERTED by --datum wgs84 --i-know)");

  // Slow rates share the ceiling of 12.0. Beyond it the radius falls in inverse proportion to the
  // rate: 11.57 at 10 degrees per second, as above, and half of that, 5.79, at 20. An infinite
  // rate gives NaN, not zero.
  EXPECT_EQ(format_float_text(usable_radius_m(0.0)), "12.0");
  EXPECT_EQ(format_float_text(usable_radius_m(1.0)), "12.0");
  EXPECT_EQ(format_float_text(usable_radius_m(20.0)), "5.787452476068921");
  EXPECT_TRUE(std::isnan(usable_radius_m(INFINITY)));
}

TEST(XmpWriter, FixClass) {
  // A tie of 40 to 40 goes to the higher code, 5. One more fix of quality 4 makes it 41 to 40 and
  // turns the result.
  std::vector<std::uint8_t> q(40, 4);
  q.insert(q.end(), 40, 5);
  EXPECT_EQ(dominant_gnss_fix_class(q), "rtk-float");
  q.push_back(4);
  EXPECT_EQ(dominant_gnss_fix_class(q), "rtk-fixed");
  EXPECT_EQ(dominant_gnss_fix_class({}), "unknown");
  const std::uint8_t one[] = {3};
  EXPECT_EQ(dominant_gnss_fix_class(one), "unknown");
  // Each span covers a single element, so the result is the name of that one code.
  const std::uint8_t others[] = {0, 1, 2, 7};
  EXPECT_EQ(dominant_gnss_fix_class(std::span(others, 1)), "invalid");
  EXPECT_EQ(dominant_gnss_fix_class(std::span(others + 1, 1)), "single");
  EXPECT_EQ(dominant_gnss_fix_class(std::span(others + 2, 1)), "dgps");
  EXPECT_EQ(dominant_gnss_fix_class(std::span(others + 3, 1)), "unknown");
}

TEST(XmpWriter, EscapesAndRefusals) {
  EXPECT_EQ(xmp_escape_value("n", "a&b<c>d\"e'f\tg\nh\ri\xC3\xA9").value(),
            "a&amp;b&lt;c&gt;d&quot;e&apos;f&#9;g&#10;h&#13;i\xC3\xA9");
  // One sample from each refused range: NUL, which needs an explicit length, form feed, U+0085 in
  // its two-byte UTF-8 form, and DEL.
  for (std::string bad :
       {std::string("a\0b", 3), std::string("\f"), std::string("\xC2\x85"), std::string("\x7F")}) {
    SCOPED_TRACE(bad);
    XmpFacts f = plain_facts();
    f.posc[0] = bad;
    EXPECT_EQ(format_tool_error(build_xmp_payload_from_facts(f).error()),
              "refused: XMP Kestry:SourceName: the value holds a control character XML 1.0 "
              "cannot represent");
  }
  XmpFacts f = plain_facts();
  // The same text also goes into Kestry:Tool, but the message says "tool version" because the
  // payload builder escapes the version before it reaches the properties.
  f.tool_version = "0.1\x01";
  EXPECT_EQ(format_tool_error(build_xmp_payload_from_facts(f).error()),
            "refused: XMP tool version: the value holds a control character XML 1.0 cannot "
            "represent");
  f = plain_facts();
  // The row alone is longer than the 65533 bytes allowed. Matching just the end of the message
  // keeps the exact packet size out of the test.
  f.posc_row = std::string(70000, 'x');
  auto too_long = build_xmp_payload_from_facts(f);
  ASSERT_FALSE(too_long);
  EXPECT_TRUE(format_tool_error(too_long.error())
                  .ends_with(" bytes, past the 65533 byte APP1 limit; Kestry does not write an "
                             "ExtendedXMP chain"));
}

TEST(XmpWriter, ReadsBackThroughTheReader) {
  XmpFacts f = plain_facts();
  // Holds markup characters, a tab and a line break. The last two come back unchanged because they
  // are written as character references.
  f.posc[0] = "a & <b> \"c\"\tline\nnext";
  f.turn_rate_deg_per_s = 3.0;
  auto properties = build_xmp_properties(f).value();
  auto read = read_xmp(build_xmp_payload(f.tool_version, properties).value()).value();
  // The reader also returns rdf:about, which the packet writes ahead of the properties, so there
  // is one entry more and the indexes below are shifted by one.
  ASSERT_EQ(read.size(), properties.size() + 1);
  EXPECT_EQ(read[0].name + "=" + read[0].value, "rdf:about=");
  for (std::size_t i = 0; i < properties.size(); ++i) {
    EXPECT_EQ(read[i + 1].name, properties[i].name);
    EXPECT_EQ(read[i + 1].value, properties[i].value);
  }
}

}  // namespace
}  // namespace kestry
