/*
 * Tags one made-up frame and checks the gathered facts, the payloads read back through the EXIF
 * and XMP readers, and the texts of refusals. Each test starts from its own `Fixture`, changes the
 * records it is about and calls `run()` again. Changes build up within a test, so the order of its
 * steps matters. The expected numbers are mostly binary fractions such as 12.5 and -21.75, which
 * lets the tests compare doubles exactly.
 */
#include "tag/photo_tags.h"

#include "project/rotation.h"
#include "tag/exif_reader.h"
#include "tag/xmp_reader.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kestry {
namespace {

// Holds the records that a `TagRun` points into, so it must outlive the runs it hands out.
struct Fixture {
  Project project;
  Georeference georeference;
  Frame frame;

  Fixture() {
    project.project_name = "Site_7";
    Camera camera;
    camera.index = CameraId::Camera2;
    camera.width = 4000;
    camera.height = 3000;
    project.cameras.push_back(camera);
    // Columns 1 and 4 to 7 repeat the time, height, latitude, longitude and ellipsoidal height
    // that are set as numbers below. Changing a number does not change its text here, or the other
    // way round.
    frame.columns = {"IMG_2",
                     "1709597289.25",
                     "1000.5",
                     "2000.25",
                     "12.5",
                     "-33.5",
                     "151.25",
                     "-21.75",
                     "1.5",
                     "-2.5",
                     "270.0",
                     "0.5",
                     "179.5",
                     "-3"};
    frame.row_text = "IMG_2 1709597289.25 ...";
    frame.gps_time = 1709597289.25;  // 2024-03-05 00:08:09.25 UTC
    frame.latitude = -33.5;
    frame.longitude = 151.25;
    // The two heights differ on purpose, 12.5 against -21.75, so a test can tell which one an
    // altitude was made from.
    frame.height = Length{12.5, LinearUnit::Metre};
    frame.h_ell = Length{-21.75, LinearUnit::Metre};
    frame.camera = CameraId::Camera2;
    frame.cam_to_enu = cam_to_enu_from_opk(-0.5, -0.5, 3.0);
    georeference.georef_class = GeorefClass::A;
    Crs crs;
    crs.epsg = 6440;
    crs.name = "NAD83(2011) / Florida East (ftUS)";
    georeference.crs = crs;
  }

  TagRun run() const {
    // The two flags are `alt_ellipsoidal` and `datum_wgs84`; the members after them keep their
    // defaults. The digest has the 64 lower-case hexadecimal digits a run stamp's would have.
    return TagRun{&project, &georeference, "0.1.0", std::string(64, 'c'), false, false};
  }

  // Replaces the list with a single fix rather than adding to it, so a second call leaves no trace
  // of the first. Its time of day, 489.25 s, is exactly the frame's.
  void add_fixes(double hdop) {
    RtkFix fix;
    fix.time_of_day_s = 489.25;
    fix.hdop = hdop;
    fix.quality = 4;
    fix.satellites = 17;
    fix.geoid_separation = -33.0;
    project.rtk_fixes = std::vector<RtkFix>{fix};
  }
};

std::string value_of(const XmpProperties& p, std::string_view name) {
  for (const auto& x : p) {
    if (x.name == name) return x.value;
  }
  // A marker text keeps a missing property apart from one that is present but empty.
  return "(absent)";
}

TEST(PhotoTags, ExifFactsFromTheRun) {
  Fixture f;
  auto facts = gather_exif_facts(f.run(), f.frame).value();
  ASSERT_TRUE(facts.position);
  EXPECT_EQ(facts.position->latitude_deg, -33.5);
  EXPECT_EQ(facts.position->longitude_deg, 151.25);
  // A class A frame takes its height column as it is, not the ellipsoidal height.
  EXPECT_EQ(facts.position->altitude_m, 12.5);
  EXPECT_EQ(facts.model, "ZO7 Site_7 C2");
  EXPECT_EQ(facts.date_stamp, "2024:03:05");
  EXPECT_EQ(facts.seconds_of_day, 489.25);
  EXPECT_EQ(facts.width, 4000u);
  EXPECT_FALSE(facts.nearest_fix);
  EXPECT_FALSE(facts.map_datum);

  // Capture info with an empty serial already displaces the project name, which is why two spaces
  // are expected.
  f.project.capture_info = CaptureInfo{};
  EXPECT_EQ(gather_exif_facts(f.run(), f.frame)->model, "ZO7  C2");
  f.project.capture_info->dev_sn = "ZO7A123";
  EXPECT_EQ(gather_exif_facts(f.run(), f.frame)->model, "ZO7 ZO7A123 C2");

  f.georeference.georef_class = GeorefClass::C;
  EXPECT_FALSE(gather_exif_facts(f.run(), f.frame)->position);
}

TEST(PhotoTags, GridDerivationRefusalDropsThePositionOnly) {
  // The geodetic columns are the IMU point and nothing can derive the camera's: that frame
  // gets no EXIF position, and the photo is still tagged.
  Fixture f;
  f.georeference.geodetic_columns_are_imu = true;
  f.georeference.crs.reset();
  // Goes through the payload and the reader, which shows that the writer accepts facts without a
  // position and writes no GPS position for them.
  auto payload = build_exif_payload(f.run(), f.frame);
  ASSERT_TRUE(payload);
  EXPECT_FALSE(read_exif(*payload)->gps_position);
}

TEST(PhotoTags, NearestFixAndItsEmptyDilution) {
  Fixture f;
  f.add_fixes(0.8);
  // The fix at 00:08:09.25 of the day is the frame's own time of day.
  auto fix = gather_exif_facts(f.run(), f.frame)->nearest_fix;
  ASSERT_TRUE(fix);
  EXPECT_EQ(fix->hdop, 0.8);
  EXPECT_EQ(fix->quality, 4);
  // At 0.6 s from the only fix nothing is near enough any more, so the frame goes without one
  // instead of taking a distant fix.
  f.frame.gps_time += 0.6;
  EXPECT_FALSE(gather_exif_facts(f.run(), f.frame)->nearest_fix);
  f.frame.gps_time -= 0.6;
  f.add_fixes(std::nan(""));
  auto facts = gather_exif_facts(f.run(), f.frame).value();
  ASSERT_TRUE(facts.nearest_fix);
  // NaN is unequal even to itself, so `EXPECT_EQ` could not check this. The rest of the fix must
  // survive the missing dilution, and the payload must still build.
  EXPECT_TRUE(std::isnan(facts.nearest_fix->hdop));
  EXPECT_EQ(facts.nearest_fix->satellites, 17);
  EXPECT_TRUE(build_exif_payload(f.run(), f.frame));
}

TEST(PhotoTags, ExifRefusals) {
  Fixture f;
  f.project.project_name = "Grün";
  EXPECT_EQ(format_tool_error(build_exif_payload(f.run(), f.frame).error()),
            "refused: EXIF Model: \"ZO7 Grün C2\" is not NUL-free 7-bit ASCII");
  // A fresh fixture brings back the ASCII name; with the old one the Model would still be at
  // fault. Without cameras the width and height stay zero.
  f = Fixture();
  f.project.cameras.clear();
  EXPECT_TRUE(format_tool_error(build_exif_payload(f.run(), f.frame).error())
                  .starts_with("refused: EXIF: the image dimensions are zero"));
}

TEST(PhotoTags, XmpFactsFromTheRun) {
  Fixture f;
  auto p = read_xmp(build_xmp_packet(f.run(), f.frame, std::string(64, 'd')).value()).value();
  EXPECT_EQ(value_of(p, "Kestry:Crs"), "EPSG:6440");
  EXPECT_EQ(value_of(p, "Kestry:Epsg"), "6440");
  EXPECT_EQ(value_of(p, "Kestry:Camera"), "C2");
  EXPECT_EQ(value_of(p, "Kestry:Tool"), "0.1.0");
  EXPECT_EQ(value_of(p, "Kestry:RunInputDigest"), std::string(64, 'c'));
  EXPECT_EQ(value_of(p, "Kestry:SourcePixelsSha256"), std::string(64, 'd'));
  EXPECT_EQ(value_of(p, "Kestry:AltitudeDatum"), "ORTHOMETRIC");
  EXPECT_EQ(value_of(p, "Kestry:GnssFixClass"), "unknown");
  EXPECT_EQ(value_of(p, "Kestry:Omega"), "-0.5");
  EXPECT_EQ(value_of(p, "Kestry:Kappa"), "3.0");
  EXPECT_EQ(value_of(p, "Kestry:PoscRow"), "IMG_2 1709597289.25 ...");
  EXPECT_EQ(value_of(p, "Kestry:GeoidSeparationM"), "(absent)");
  // The yaw, pitch and roll come from the frame's own rotation, row by row.
  const Mat3& r = f.frame.cam_to_enu;
  // The packet holds the transpose, so its row 0, column 1 is row 1, column 0 of the frame's
  // matrix.
  EXPECT_EQ(value_of(p, "Kestry:R01"), format_xmp_sci17(r[1][0]));
  // The factor is 180/π, from radians to degrees. The text is compared, so the writer's number
  // format is checked along with the angle.
  EXPECT_EQ(value_of(p, "Camera:Yaw"),
            format_float_text(std::atan2(-r[1][0], -r[1][1]) * 57.29577951308232));

  // Class B without fixes has no separation to apply, so the altitude stays ellipsoidal and is
  // marked as such. Dropping the CRS turns its name and code to local at the same time.
  f.georeference.georef_class = GeorefClass::B;
  f.georeference.crs.reset();
  p = build_xmp_properties(gather_xmp_facts(f.run(), f.frame, "x").value()).value();
  EXPECT_EQ(value_of(p, "Kestry:Crs"), "local");
  EXPECT_EQ(value_of(p, "Kestry:CrsName"), "local frame");
  EXPECT_EQ(value_of(p, "Kestry:AltitudeDatum"), "ELLIPSOIDAL");
  EXPECT_EQ(value_of(p, "Kestry:ExifAltitudeRefIsNominal"), "true");

  // The same frame with a separation of -33.0 becomes orthometric: -21.75 - (-33.0) = 11.25. The
  // EXIF altitude below must agree with what the XMP declares.
  f.add_fixes(0.8);
  p = build_xmp_properties(gather_xmp_facts(f.run(), f.frame, "x").value()).value();
  EXPECT_EQ(value_of(p, "Kestry:AltitudeDatum"), "ORTHOMETRIC");
  EXPECT_EQ(value_of(p, "Kestry:GeoidSeparationM"), "-33.0");
  EXPECT_EQ(value_of(p, "Kestry:GnssFixClass"), "rtk-fixed");
  EXPECT_EQ(read_exif(build_exif_payload(f.run(), f.frame).value())->gps_position->altitude_m,
            -21.75 + 33.0);
}

TEST(PhotoTags, PayloadFailuresComeBeforeTheSource) {
  Fixture f;
  // The SOI bytes are there but come last, so the assembly refuses the stream. Seeing that message
  // shows that both payloads had been built by then.
  const std::uint8_t not_jpeg[] = {0xFF, 0xD9, 0xFF, 0xD8};
  EXPECT_EQ(format_tool_error(build_tagged_jpeg(f.run(), f.frame, not_jpeg, "d").error()),
            "refused: JPEG: the stream does not begin with an SOI marker");
  // Column 11 held "0.5". The source is as bad as before, yet the number is now what gets refused,
  // which proves the order.
  f.frame.columns[11] = "north";
  EXPECT_EQ(format_tool_error(build_tagged_jpeg(f.run(), f.frame, not_jpeg, "d").error()),
            "refused: \"north\" is not a number");
}

}  // namespace
}  // namespace kestry
