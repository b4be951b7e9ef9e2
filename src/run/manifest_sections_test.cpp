#include "run/manifest_sections.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

TEST(RunOptionsSection, DefaultsAndChoices) {
  PrepOptions o;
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
  EXPECT_EQ(m.run_options.datum_assertion_cost->size(), 197u);
  EXPECT_EQ(m.height.column_used, "H_Ell");
}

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

struct HeightRow {
  std::string name;
  GeoidChoice choice;
  std::string column;
  std::string datum;
  bool nominal = false;
  bool applied = false;
  std::string warning_start;
  std::string warning_end;
};

HeightRow height_row(std::string name,
                     GeoidChoice choice,
                     std::string column,
                     std::string datum,
                     bool nominal,
                     bool applied,
                     std::string warning_start,
                     std::string warning_end) {
  HeightRow r;
  r.name = std::move(name);
  r.choice = std::move(choice);
  r.column = std::move(column);
  r.datum = std::move(datum);
  r.nominal = nominal;
  r.applied = applied;
  r.warning_start = std::move(warning_start);
  r.warning_end = std::move(warning_end);
  return r;
}

TEST(HeightSection, Cases) {
  using Kind = GeoidChoice::Kind;
  const GeoidSeparation measured{"rtk.gga", -31.4567, 0.05, 12};
  std::vector<HeightRow> rows;
  rows.push_back(height_row("class A", {}, "Height", "ORTHOMETRIC", false, false, "", ""));
  rows.push_back(height_row(
      "class A ellipsoidal",
      make_choice(Kind::None, true, std::nullopt),
      "H_Ell",
      "ELLIPSOIDAL",
      true,
      false,
      "R7b: every altitude in this package is ELLIPSOIDAL",
      "The H_Ell column is not a sea-level height on this project. Re-run with --raw pointing "
      "at the capture folder and Kestry will subtract the rtk.gga geoid separation and ship a "
      "genuine orthometric altitude instead."));
  rows.push_back(height_row(
      "class B measured",
      make_choice(Kind::MeasuredNotApplied, true, measured),
      "H_Ell",
      "ELLIPSOIDAL",
      true,
      false,
      "",
      "The raw capture's rtk.gga publishes a -31.457 m geoid separation over 12 fixes and "
      "Kestry did NOT apply it, because --alt ellipsoidal asked for the ellipsoidal column and "
      "subtracting a separation is precisely what undoes that: the flag is honoured and the "
      "fact that it cost you a datum is stated, never overruled in silence. Drop --alt "
      "ellipsoidal and the same run ships a genuine orthometric altitude 31.457 m from this "
      "one."));
  rows.push_back(height_row(
      "class B applied, wide",
      make_choice(Kind::Applied, true, GeoidSeparation{"rtk.gga", -30.0, 0.25, 40}),
      "H_Ell",
      "ORTHOMETRIC",
      false,
      true,
      "R7b: the rtk.gga geoid separation subtracted from every altitude in this package is the "
      "MEDIAN of 40 fixes spanning 0.250 m, past the 0.10 m this tool",
      ""));
  rows.push_back(height_row(
      "class B applied, spread at the limit",
      make_choice(Kind::Applied, true, GeoidSeparation{"rtk.gga", -30.0, 0.1, 40}),
      "H_Ell",
      "ORTHOMETRIC",
      false,
      true,
      "",
      ""));
  for (const HeightRow& row : rows) {
    SCOPED_TRACE(row.name);
    Manifest m;
    build_height_section(m, row.choice);
    EXPECT_EQ(m.height.column_used, row.column);
    EXPECT_EQ(m.height.datum, row.datum);
    EXPECT_EQ(m.height.exif_altituderef_is_nominal, row.nominal);
    EXPECT_EQ(m.height.geoid_applied.has_value(), row.applied);
    const bool warns = !row.warning_start.empty() || !row.warning_end.empty();
    ASSERT_EQ(m.warnings.size(), warns ? 1u : 0u);
    if (warns) {
      EXPECT_TRUE(m.warnings[0].starts_with(row.warning_start)) << m.warnings[0];
      EXPECT_TRUE(m.warnings[0].ends_with(row.warning_end)) << m.warnings[0];
    }
  }
}

}  // namespace
}  // namespace kestry
