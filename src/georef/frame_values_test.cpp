#include "georef/frame_values.h"

#include <cmath>

#include <gtest/gtest.h>

namespace kestry {
namespace {

Frame frame_with(std::string omega, std::string phi = "0.5", std::string kappa = "0") {
  Frame f;
  f.columns = {"IMG_1",
               "1700000000.25",
               "1000",
               "2000",
               "12.5",
               "40.25",
               "-80.5",
               "-21.75",
               "0",
               "0",
               "0",
               phi,
               omega,
               kappa};
  f.latitude = 40.25;
  f.longitude = -80.5;
  f.height = Length{12.5, LinearUnit::Metre};
  f.h_ell = Length{-21.75, LinearUnit::Metre};
  f.easting = Length{1000, LinearUnit::Metre};
  f.northing = Length{2000, LinearUnit::Metre};
  return f;
}

std::string angles(const Frame& f) {
  auto t = exact_angle_text(f);
  if (!t) return "!" + format_tool_error(t.error());
  return t->omega + " " + t->phi + " " + t->kappa;
}

TEST(FrameValues, ExactAngleText) {
  struct Row {
    std::string omega, phi, kappa, expected;
  };
  const std::string fixed_point =
      " is not a fixed-point decimal this tool can transform exactly; a PosC angle column is "
      "plain digits with at most 30 decimal places";
  const Row rows[] = {
      {"+179.5", "0.5", "0", "-0.5 -0.5 -0"},
      {"-179.5", "-0.5", "+2", "0.5 0.5 -2"},
      {"0.000", " 12.5 ", "-0", "-180.000 -12.5 0"},
      {"179.250", "1", "1", "-0.750 -1 -1"},
      {"180", "1", "1", "0 -1 -1"},
      {"5.", "1", "1", "-175 -1 -1"},
      {"." + std::string(30, '5'), "1", "1", "-179." + std::string(29, '4') + "5 -1 -1"},
      {"1." + std::string(31, '0'),
       "1",
       "1",
       "!refused: \"1." + std::string(31, '0') + "\"" + fixed_point},
      {"1.8e2", "1", "1", "!refused: \"1.8e2\"" + fixed_point},
      {"179,5", "1", "1", "!refused: \"179,5\"" + fixed_point},
      {"", "1", "1", "!refused: \"\"" + fixed_point},
      {"-", "1", "1", "!refused: \"-\"" + fixed_point},
      {std::string(40, '9'), "1", "1", "!refused: \"" + std::string(40, '9') + "\"" + fixed_point},
      // Minus zero: 180 on the digits, -180 numerically; the same angle.
      {"-0", "1", "1", "180 -1 -1"},
      {"-0.0", "1", "1", "180.0 -1 -1"},
      {"-000.000", "1", "1", "180.000 -1 -1"},
      {"10", "x", "1", "!refused: \"x\" is not a number"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.omega);
    EXPECT_EQ(angles(frame_with(row.omega, row.phi, row.kappa)), row.expected);
  }
}

TEST(FrameValues, UtcStamps) {
  struct Row {
    double t;
    std::string date, time;
    double seconds;
  };
  const Row rows[] = {
      {0.0, "1970:01:01", "1970-01-01T00:00:00Z", 0.0},
      {951782400.0, "2000:02:29", "2000-02-29T00:00:00Z", 0.0},
      {-1.0, "1969:12:31", "1969-12-31T23:59:59Z", 86399.0},
      {1700000000.25, "2023:11:14", "2023-11-14T22:13:20Z", 80000.25},
      {-62135596800.0, "0001:01:01", "0001-01-01T00:00:00Z", 0.0},
      {253402300799.5, "9999:12:31", "9999-12-31T23:59:59Z", 86399.5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.t);
    auto s = format_utc_stamps(row.t);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->date, row.date);
    EXPECT_EQ(s->time, row.time);
    EXPECT_EQ(s->seconds_of_day, row.seconds);
  }
  EXPECT_TRUE(format_utc_stamps(3.2e12));
  EXPECT_EQ(format_utc_stamps(3.2e12)->date.size(), 12u);  // a six-digit year
  EXPECT_FALSE(format_utc_stamps(3.3e12));
  EXPECT_FALSE(format_utc_stamps(-3.3e12));
  EXPECT_FALSE(format_utc_stamps(NAN));
  EXPECT_FALSE(format_utc_stamps(INFINITY));
  EXPECT_EQ(format_utc_stamps(-62135596800.0 - 86400.0)->date, "0000:12:31");
  EXPECT_EQ(format_utc_stamps(-62135596800.0 - 367 * 86400.0)->date, "-001:12:31");
}

Project project_with_fixes(bool with_fixes) {
  Project p;
  if (with_fixes) {
    RtkFix a;
    a.quality = 4;
    a.geoid_separation = -33.0;
    RtkFix b = a;
    b.geoid_separation = -34.0;
    RtkFix c = a;
    c.geoid_separation = -33.5;
    RtkFix invalid = a;
    invalid.quality = 0;
    invalid.geoid_separation = 99.0;
    p.rtk_fixes = std::vector<RtkFix>{a, b, c, invalid};
  }
  return p;
}

TEST(FrameValues, GeoidChoiceAndPosition) {
  const Project raw = project_with_fixes(true);
  const Project plain = project_with_fixes(false);
  struct Row {
    std::string name;
    const Project* project;
    GeorefClass georef_class;
    bool alt_ellipsoidal;
    std::string expected;  // kind, applied, use_h_ell | altitude text, ellipsoidal
  };
  const Row rows[] = {
      {"A", &raw, GeorefClass::A, false, "0 - 0|12.5 0"},
      {"A ellipsoidal, no measurement even with raw", &raw, GeorefClass::A, true, "0 - 1|-21.75 1"},
      {"B with raw", &raw, GeorefClass::B, false, "1 -33.5 1|11.75 0"},
      {"B ellipsoidal with raw", &raw, GeorefClass::B, true, "2 - 1|-21.75 1"},
      {"B without raw", &plain, GeorefClass::B, false, "0 - 1|-21.75 1"},
      {"C", &raw, GeorefClass::C, false, "0 - 0|12.5 0"},
  };
  const Frame frame = frame_with("180");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const GeoidChoice c =
        resolve_geoid_separation(*row.project, row.georef_class, row.alt_ellipsoidal);
    Georeference georeference;
    georeference.georef_class = row.georef_class;
    const GeodeticPosition p =
        frame_geodetic_position(*row.project, georeference, row.alt_ellipsoidal, frame).value();
    const std::string got = std::to_string(static_cast<int>(c.kind)) + " " +
                            (c.applied ? format_shortest(*c.applied) : "-") + " " +
                            (c.use_h_ell ? "1" : "0") + "|" + p.altitude_text + " " +
                            (p.altitude_is_ellipsoidal ? "1" : "0");
    EXPECT_EQ(got, row.expected);
    EXPECT_TRUE(p.verbatim);
    EXPECT_EQ(p.latitude_text, "40.25");
    EXPECT_EQ(p.longitude_text, "-80.5");
    if (c.kind != GeoidChoice::Kind::None) {
      ASSERT_TRUE(c.measurement);
      EXPECT_EQ(c.measurement->n_fixes, 3u);
    }
  }
}

TEST(FrameValues, PositionUnitsAndGridDerivation) {
  const Project plain = project_with_fixes(false);
  Frame f = frame_with("180");
  f.height = Length{1000.0, LinearUnit::UsSurveyFoot};
  Georeference georeference;
  georeference.georef_class = GeorefClass::A;
  EXPECT_EQ(frame_geodetic_position(plain, georeference, false, f)->altitude_text,
            "304.8006096012192");

  // Geodetic columns that hold the IMU point: the position comes from the grid.
  Crs crs;
  crs.name = "test TM";
  crs.projection = TmParams{0.0,
                            153.0,
                            0.9996,
                            Length{500000.0},
                            Length{10000000.0},
                            Ellipsoid{6378137.0, 298.257222101}};
  georeference.crs = crs;
  georeference.geodetic_columns_are_imu = true;
  f = frame_with("180");
  f.easting = Length{500000.0};
  f.northing = Length{10000000.0};
  auto p = frame_geodetic_position(plain, georeference, false, f).value();
  EXPECT_NEAR(p.latitude, 0.0, 1e-12);
  EXPECT_NEAR(p.longitude, 153.0, 1e-12);
  EXPECT_EQ(p.latitude_text, format_float_text(p.latitude));
  EXPECT_EQ(p.altitude_text, "12.5");
  EXPECT_FALSE(p.verbatim);

  // With ellipsoidal altitudes the H_Ell beside those columns is the IMU point's height too: the
  // camera sits the up part of R t below it. The camera looks east 30 deg below the horizon:
  // its x axis points south, its y axis down and back, its z axis ahead and down.
  Project levered = plain;
  Camera camera;
  camera.index = CameraId::Camera1;
  camera.cam_imu_trans_m = {Length{0.02}, Length{0.04}, Length{-0.06}};
  levered.cameras.push_back(camera);
  const double c30 = std::sqrt(0.75);
  f.cam_to_enu = {{{0.0, -1.0, 0.0}, {-0.5, 0.0, -c30}, {c30, 0.0, -0.5}}};
  const double rise = 0.0 * 0.02 + -c30 * 0.04 + -0.5 * -0.06;
  p = frame_geodetic_position(levered, georeference, true, f).value();
  EXPECT_NEAR(p.altitude, -21.75 - rise, 1e-12);
  EXPECT_EQ(p.altitude_text, format_float_text(p.altitude));
  EXPECT_TRUE(p.altitude_is_ellipsoidal);
  // A camera that publishes no lever gets no altitude rather than the IMU point's.
  f.camera = CameraId::Camera2;
  auto no_lever = frame_geodetic_position(levered, georeference, true, f);
  ASSERT_FALSE(no_lever);
  EXPECT_NE(format_tool_error(no_lever.error()).find("publishes no lever arm"), std::string::npos);
  f.camera = CameraId::Camera1;

  // Class B with the raw capture: the anchor's ellipsoidal height less the separation.
  const Project raw = project_with_fixes(true);
  georeference.georef_class = GeorefClass::B;
  georeference.crs.reset();
  Anchor anchor;
  anchor.anchor_class = AnchorClass::ClassB;
  anchor.tangent_lat_deg = -33.0;
  anchor.tangent_lon_deg = 151.0;
  anchor.tangent_h_ell_m = 20.0;
  georeference.anchor = anchor;
  f.easting = Length{0.0};
  f.northing = Length{0.0};
  f.height = Length{0.0};
  p = frame_geodetic_position(raw, georeference, false, f).value();
  EXPECT_NEAR(p.latitude, -33.0, 1e-9);
  EXPECT_NEAR(p.longitude, 151.0, 1e-9);
  EXPECT_NEAR(p.altitude, 20.0 + 33.5, 1e-6);
  EXPECT_FALSE(p.altitude_is_ellipsoidal);

  // Neither a CRS nor a usable anchor: the refusal passes through unchanged.
  georeference.anchor.reset();
  auto refused = frame_geodetic_position(raw, georeference, false, f);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(format_tool_error(refused.error()).starts_with("refused: G8 says"));
}

TEST(FrameValues, PathsAndEscapes) {
  Frame f = frame_with("180");
  f.camera = CameraId::Camera2;
  EXPECT_EQ(frame_image_path("export", f), std::filesystem::path("export/Camera2/IMG_1.jpg"));
  EXPECT_EQ(xml_escape("a\t\r\n\"&'<>\xC3\xA9"), "a\t\r\n&quot;&amp;&apos;&lt;&gt;\xC3\xA9");
  using namespace std::string_view_literals;
  for (std::string_view control : {"a\x01"sv, "a\0b"sv, "\x7F"sv, "x\xC2\x85"sv}) {
    SCOPED_TRACE(control);
    auto escaped = xml_escape(control);
    ASSERT_FALSE(escaped);
    EXPECT_NE(format_tool_error(escaped.error()).find("holds the control character U+00"),
              std::string::npos);
  }
  EXPECT_EQ(json_escape("a\t\n\r\"\\/\x0C\x01\xC3\xA9"),
            "a\\t\\n\\r\\\"\\\\/\\u000c\\u0001\xC3\xA9");
}

}  // namespace
}  // namespace kestry
