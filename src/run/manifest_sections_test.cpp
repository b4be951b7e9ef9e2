/*
 * Checks the two manifest builders through the manifest they fill. The options test builds into
 * the same manifest twice, first from defaults with all targets and then with some choices
 * changed. The height test runs a table: each row gives a geoid choice and the state of the run,
 * and the loop writes that state into a manifest by hand, calls the height builder and compares
 * the fields and the warning. Expected texts are spelled out rather than taken from the builders'
 * constants, so a change of wording has to be made in both places.
 */
#include "run/manifest_sections.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

// The second build goes into the manifest of the first, so it also shows that the section and
// height.column_used are overwritten: Height becomes H_Ell.
TEST(RunOptionsSection, DefaultsAndChoices) {
  PrepOptions o;
  // The targets come out in the order they went in, so the list below follows ALL_TARGETS and
  // changes with it.
  o.targets = {ALL_TARGETS.begin(), ALL_TARGETS.end()};
  Manifest m;
  build_run_options_section(m, o);
  const RunOptionsSection& r = m.run_options;
  EXPECT_EQ(r.images, "copy");
  EXPECT_EQ(r.masks, "rim");
  EXPECT_EQ(r.surface, "package");
  EXPECT_EQ(r.targets,
            (std::vector<std::string>{"metashape",
                                      "contextcapture",
                                      "pix4d",
                                      "openmvg",
                                      "odm",
                                      "globalmapper",
                                      "3dsurvey",
                                      "gis"}));
  EXPECT_EQ(r.crs, "auto");
  EXPECT_EQ(r.theta_max, "auto");
  EXPECT_EQ(r.turn_max_deg_per_s, 39.0);
  EXPECT_EQ(r.derive_pinhole, "none");
  EXPECT_EQ(r.datum, "as-written");
  EXPECT_EQ(r.altitude, "orthometric");
  EXPECT_FALSE(r.datum_assertion_cost);
  EXPECT_FALSE(r.raw_dir);
  EXPECT_FALSE(r.dry_run);
  EXPECT_EQ(m.height.column_used, "Height");

  o.theta_max = 88.0;
  o.crs = CrsChoice::code(6447);
  o.datum_wgs84 = true;
  o.alt_ellipsoidal = true;
  build_run_options_section(m, o);
  EXPECT_EQ(m.run_options.theta_max, "88.0");
  EXPECT_EQ(m.run_options.crs, "EPSG:6447");
  EXPECT_EQ(m.run_options.datum, "wgs84 (--i-know)");
  ASSERT_TRUE(m.run_options.datum_assertion_cost);
  // Pins the length of the disclosure text, so an edit that changes its length needs a new number
  // here.
  EXPECT_EQ(m.run_options.datum_assertion_cost->size(), 197u);
  EXPECT_EQ(m.height.column_used, "H_Ell");
}

// Applied needs a measurement: its separation_m is copied into `applied`, and reading it from an
// empty optional is undefined. The other kinds may come without one.
GeoidChoice make_choice(GeoidChoice::Kind kind,
                        bool use_h_ell,
                        std::optional<GeoidSeparation> measurement) {
  GeoidChoice c;
  c.kind = kind;
  c.use_h_ell = use_h_ell;
  c.measurement = std::move(measurement);
  if (kind == GeoidChoice::Kind::Applied) c.applied = c.measurement->separation_m;
  return c;
}

// Inputs and expected results of one case. The choice, the class, the flags, the separation and
// the grid go in; column, datum, `nominal`, `applied`, the warning texts and `carried` are what
// must come out. Leaving both warning texts empty means that no warning may appear. The rows name
// their fields, and C++ wants those names in the order of declaration, so moving a field here can
// stop the table from compiling.
struct HeightRow {
  std::string name;
  GeoidChoice choice;
  std::string column;
  std::string datum;
  bool nominal = false;
  bool applied = false;
  std::string warning_start;
  std::string warning_end;
  // The run: the class of its export, --alt ellipsoidal, --raw, and the .PosC's own Height
  // minus H_Ell.
  GeorefClass georef_class = GeorefClass::A;
  bool alt_ellipsoidal = false;
  bool raw = false;
  // Positive means that Height is the larger: 32.5 gives "32.500 m higher" in the class-A advice,
  // and -100 US survey feet gives "30.480 m lower".
  Length posc_separation{32.5, LinearUnit::Metre};
  // The geodetic columns, H_Ell with them, are the IMU point's (G8), and a class-B export has
  // its local-to-geodetic anchor: the altitudes are then carried to each camera centre.
  bool imu = false;
  // An expected result, not an input: the builder has to work it out from the georeference and
  // use_h_ell.
  bool carried = false;
  GridKind grid_kind = GridKind::LocalFrame;
};

// Covers which column and datum are reported, when a geoid separation counts as applied, and which
// advice ends the ellipsoidal warning as class, flags and raw capture vary.
TEST(HeightSection, Cases) {
  using Kind = GeoidChoice::Kind;
  // The order is source, separation in metres, spread in metres and number of fixes. The warning
  // rounds -31.4567 to -31.457 and names the 12 fixes; the 0.05 m spread plays no part in the
  // expected text, as this measurement is not applied.
  const GeoidSeparation measured{"rtk.gga", -31.4567, 0.05, 12};
  // Shared by the two class-A rows whose inputs differ only in --raw, so both must give the same
  // advice. The 32.500 m is the row's default separation, and 0.4000 mm is the 0.0004 m set in the
  // loop.
  const std::string height_column_way =
      "The H_Ell column is not a sea-level height on this project. The export's own Height "
      "column is orthometric through CoPre's single scalar geoid separation: drop --alt "
      "ellipsoidal and the same run ships it, 32.500 m higher than this altitude (the median of "
      "Height minus H_Ell over the frames, which scatters by 0.4000 mm).";
  // The ellipsoidal rows separate what dropping --alt ellipsoidal can do from what --raw can do.
  // The applied rows sit on both sides of the spread limit: 0.25 m is over 0.1 and warns, while
  // 0.1 is not over it and does not. A measurement that is refused or zero still leaves the run
  // ellipsoidal, so its fixes appear in the advice but not in geoid_applied. The last two rows
  // carry the heights to the camera without and with an applied separation, which shows that
  // applying one does not stop the carrying.
  std::vector<HeightRow> rows = {
      {.name = "class A", .column = "Height", .datum = "ORTHOMETRIC"},
      // --raw cannot change a class-A run's heights: dropping --alt ellipsoidal does, given or
      // not.
      {.name = "class A ellipsoidal",
       .choice = make_choice(Kind::None, true, std::nullopt),
       .column = "H_Ell",
       .datum = "ELLIPSOIDAL",
       .nominal = true,
       .warning_start = "R7b: every altitude in this package is ELLIPSOIDAL",
       .warning_end = height_column_way,
       .alt_ellipsoidal = true},
      {.name = "class A ellipsoidal, --raw given",
       .choice = make_choice(Kind::None, true, std::nullopt),
       .column = "H_Ell",
       .datum = "ELLIPSOIDAL",
       .nominal = true,
       .warning_end = height_column_way,
       .alt_ellipsoidal = true,
       .raw = true},
      // 100 US survey feet are 30.48006 m.
      {.name = "class A ellipsoidal, a separation in US survey feet below the ellipsoid",
       .choice = make_choice(Kind::None, true, std::nullopt),
       .column = "H_Ell",
       .datum = "ELLIPSOIDAL",
       .nominal = true,
       .warning_end = "drop --alt ellipsoidal and the same run ships it, 30.480 m lower than "
                      "this altitude (the median of Height minus H_Ell over the frames, which "
                      "scatters by 0.4000 mm).",
       .alt_ellipsoidal = true,
       .posc_separation = {-100.0, LinearUnit::UsSurveyFoot}},
      {.name = "class B measured",
       .choice = make_choice(Kind::MeasuredNotApplied, true, measured),
       .column = "H_Ell",
       .datum = "ELLIPSOIDAL",
       .nominal = true,
       .warning_end =
           "The raw capture's rtk.gga publishes a -31.457 m geoid separation over its 12 fixes at "
           "the photos' times and Kestry did NOT apply it, because --alt ellipsoidal asked for the "
           "ellipsoidal column and subtracting a separation is precisely what undoes that: the "
           "flag is honoured and the fact that it cost you a datum is stated, never overruled in "
           "silence. Drop --alt ellipsoidal and the same run ships a genuine orthometric altitude "
           "31.457 m from this one.",
       .georef_class = GeorefClass::B,
       .alt_ellipsoidal = true,
       .raw = true},
      {.name = "class B without --raw",
       .choice = make_choice(Kind::None, true, std::nullopt),
       .column = "H_Ell",
       .datum = "ELLIPSOIDAL",
       .nominal = true,
       .warning_end =
           "The H_Ell column is not a sea-level height on this project. Re-run with --raw "
           "pointing at the capture folder and Kestry will subtract the rtk.gga geoid separation "
           "and ship a genuine orthometric altitude instead.",
       .georef_class = GeorefClass::B},
      // --raw alone keeps an --alt ellipsoidal run ellipsoidal.
      {.name = "class B ellipsoidal without --raw",
       .choice = make_choice(Kind::None, true, std::nullopt),
       .column = "H_Ell",
       .datum = "ELLIPSOIDAL",
       .nominal = true,
       .warning_end =
           "Re-run with --raw pointing at the capture folder and without --alt ellipsoidal, and "
           "Kestry will subtract the rtk.gga geoid separation and ship a genuine orthometric "
           "altitude instead.",
       .georef_class = GeorefClass::B,
       .alt_ellipsoidal = true},
      {.name = "class B with a raw capture that measures no separation",
       .choice = make_choice(Kind::None, true, std::nullopt),
       .column = "H_Ell",
       .datum = "ELLIPSOIDAL",
       .nominal = true,
       .warning_end =
           "The raw capture given with --raw publishes no geoid separation (it holds no "
           "GPS/Rtk/rtk.gga, its receiver had no fix, or none of its fixes at the photos' times "
           "carries one), and the Height column of a "
           "class-B export is not a sea-level height, so no run of this export ships an "
           "orthometric altitude: convert these ellipsoidal heights with a geoid model of your "
           "own.",
       .georef_class = GeorefClass::B,
       .raw = true},
      // A receiver with no geoid model writes 0 on every fix: no separation, and said so.
      {.name = "class B with a raw capture whose every fix gives a separation of 0",
       .choice = make_choice(Kind::MeasuredZero, true, GeoidSeparation{"rtk.gga", 0.0, 0.0, 12}),
       .column = "H_Ell",
       .datum = "ELLIPSOIDAL",
       .nominal = true,
       .warning_end =
           "The raw capture given with --raw gives a geoid separation of exactly 0 on each of its "
           "12 fixes at the photos' times, as a receiver with no geoid model loaded writes it: "
           "that is no separation, so none was taken off, and the Height column of a class-B "
           "export is not a sea-level height, so no run of this export ships an orthometric "
           "altitude: convert these ellipsoidal heights with a geoid model of your own.",
       .georef_class = GeorefClass::B,
       .raw = true},
      // On a grid outside the table the Height column may well be a sea-level height: Kestry
      // cannot tell, and says that instead.
      {.name = "class B on a grid outside the table, a raw capture that measures no separation",
       .choice = make_choice(Kind::None, true, std::nullopt),
       .column = "H_Ell",
       .datum = "ELLIPSOIDAL",
       .nominal = true,
       .warning_end =
           "The raw capture given with --raw publishes no geoid separation (it holds no "
           "GPS/Rtk/rtk.gga, its receiver had no fix, or none of its fixes at the photos' times "
           "carries one), and Kestry cannot say which height system CoPre wrote in the Height "
           "column of an export on a "
           "projected grid outside its table, so no run of this export ships an orthometric "
           "altitude: convert these ellipsoidal heights with a geoid model of your own.",
       .georef_class = GeorefClass::B,
       .raw = true,
       .grid_kind = GridKind::OutsideTable},
      {.name = "class B applied, wide",
       .choice = make_choice(Kind::Applied, true, GeoidSeparation{"rtk.gga", -30.0, 0.25, 40}),
       .column = "H_Ell",
       .datum = "ORTHOMETRIC",
       .applied = true,
       .warning_start =
           "R7b: the rtk.gga geoid separation subtracted from every altitude in this package is "
           "the MEDIAN of the 40 fixes at the photos' times, which span 0.250 m, past the 0.10 m "
           "this tool",
       .georef_class = GeorefClass::B,
       .raw = true},
      {.name = "class B applied, spread at the limit",
       .choice = make_choice(Kind::Applied, true, GeoidSeparation{"rtk.gga", -30.0, 0.1, 40}),
       .column = "H_Ell",
       .datum = "ORTHOMETRIC",
       .applied = true,
       .georef_class = GeorefClass::B,
       .raw = true},
      {.name = "class B, the geodetic columns the IMU point's",
       .choice = make_choice(Kind::None, true, std::nullopt),
       .column = "H_Ell",
       .datum = "ELLIPSOIDAL",
       .nominal = true,
       .warning_end =
           "Re-run with --raw pointing at the capture folder and Kestry will subtract the "
           "rtk.gga geoid separation and ship a genuine orthometric altitude instead.",
       .georef_class = GeorefClass::B,
       .imu = true,
       .carried = true},
      {.name = "class B applied, the geodetic columns the IMU point's",
       .choice = make_choice(Kind::Applied, true, GeoidSeparation{"rtk.gga", -30.0, 0.1, 40}),
       .column = "H_Ell",
       .datum = "ORTHOMETRIC",
       .applied = true,
       .georef_class = GeorefClass::B,
       .raw = true,
       .imu = true,
       .carried = true},
  };
  for (const HeightRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh manifest per row: warnings are appended, and one left from an earlier row would
    // break the count.
    Manifest m;
    m.georeference.emplace();
    m.georeference->georef_class = row.georef_class;
    m.georeference->geodetic_columns_are_imu = row.imu;
    m.georeference->grid_kind = row.grid_kind;
    if (row.georef_class == GeorefClass::B) {
      m.georeference->anchor.emplace();
      m.georeference->anchor->anchor_class = AnchorClass::ClassB;
    }
    // The options builder is not called, so the words it would write are set by hand; the height
    // builder compares with "ellipsoidal" exactly.
    m.run_options.altitude = row.alt_ellipsoidal ? "ellipsoidal" : "orthometric";
    // Only its presence matters to the height builder; no such folder has to exist.
    if (row.raw) m.run_options.raw_dir = "capture";
    // Must be set before the call, which copies both values into the delivery that the advice is
    // written from.
    m.height.geoid_separation = row.posc_separation;
    m.height.geoid_separation_sd_m = 0.0004;
    build_height_section(m, row.choice);
    EXPECT_EQ(m.height.column_used, row.column);
    EXPECT_EQ(m.height.datum, row.datum);
    EXPECT_EQ(m.height.exif_altituderef_is_nominal, row.nominal);
    // Presence only: the MeasuredNotApplied and MeasuredZero rows hold a measurement and must
    // still leave this empty.
    EXPECT_EQ(m.height.geoid_applied.has_value(), row.applied);
    EXPECT_EQ(m.height.carried,
              row.carried ? std::optional<std::string>(
                                "each camera centre's own, carried from the PosC H_Ell column "
                                "(the IMU point's height, G8)")
                          : std::nullopt);
    const bool warns = !row.warning_start.empty() || !row.warning_end.empty();
    // An ASSERT, because warnings[0] is read below; when it fails the test ends here and the
    // remaining rows do not run.
    ASSERT_EQ(m.warnings.size(), warns ? 1u : 0u);
    if (warns) {
      // An empty text matches any warning, so a row may check one end only.
      EXPECT_TRUE(m.warnings[0].starts_with(row.warning_start)) << m.warnings[0];
      EXPECT_TRUE(m.warnings[0].ends_with(row.warning_end)) << m.warnings[0];
    }
  }
}

}  // namespace
}  // namespace kestry
