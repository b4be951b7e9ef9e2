/*
 * Checks zone identification against both the built-in registry and a small crafted table. For
 * registry rows, crd_of builds the .crd that should lead back to the row, and tests then alter one
 * value at a time to see the match fail. CraftedTable supplies what is awkward to find among real
 * zones: one false easting that names three grids depending on the unit it is read in. The
 * remaining tests vary the geoid file and the delivery unit, and follow their effect on
 * realisation, code and descriptive text.
 */
#include "zone_identify.h"

#include "geo/test_grid.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace mesh_georef {
namespace {

using kestry::GridCode;
using kestry::GridMethod;
using kestry::GridRecord;
using kestry::GridUnit;

using kestry::testing::row_named;

// The .crd an operator would have configured for a registry row, its false origin written in
// `unit`.
CrdSystem crd_of(const GridRecord& row, GridUnit unit) {
  CrdSystem crd;
  crd.crsName = std::string(kestry::grid_zone_name(row));
  crd.lat0 = row.latitude_of_origin;
  crd.lon0 = row.central_meridian;
  // A row without a finite scale still needs a number in the .crd. The value is free, because
  // record_matches skips the scale test for such a row.
  crd.scale = std::isfinite(row.scale_factor) ? row.scale_factor : 1.0;
  crd.east0 = kestry::from_metres(row.false_easting, unit);
  crd.north0 = kestry::from_metres(row.false_northing, unit);
  // For other methods the parallels keep CrdSystem's defaults. The UTM tests rely on those being
  // 0, since identify_zone_in takes two zero parallels to mean Transverse Mercator.
  if (row.method == GridMethod::Lcc2sp) {
    crd.stdLat1 = row.standard_parallel_1;
    crd.stdLat2 = row.standard_parallel_2;
  }
  return crd;
}

// The unit the .crd is written in and the unit wanted vary separately: the first must affect only
// the unit reported, the second only the code. California zone 3 written in US survey feet gives
// 2227 for feet and 26943 for metres, from the same row.
TEST(IdentifyZone, FindsTheZoneAndTheUnitOfItsFalseOrigin) {
  struct Row {
    std::string_view zone;
    GridUnit written_in;
    GridUnit wanted;
    std::uint32_t code;  // 0: none
  };
  const Row rows[] = {
      {"UTM zone 10N", GridUnit::Metre, GridUnit::Metre, 26910},
      {"UTM zone 10N", GridUnit::UsSurveyFoot, GridUnit::UsSurveyFoot, 0},
      {"California zone 3", GridUnit::UsSurveyFoot, GridUnit::UsSurveyFoot, 2227},
      {"California zone 3", GridUnit::UsSurveyFoot, GridUnit::Metre, 26943},
      {"Arizona Central", GridUnit::InternationalFoot, GridUnit::InternationalFoot, 2223},
      // A false origin of 0, 0 reads the same in every unit: metre is reported.
      {"Alberta 10-TM (Resource)", GridUnit::UsSurveyFoot, GridUnit::Metre, 3401},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.zone) + " " + std::string(kestry::grid_unit_name(row.wanted)));
    const GridRecord& record = row_named(row.zone);
    const auto match = identify_zone(crd_of(record, row.written_in), row.wanted);
    ASSERT_TRUE(match) << match.error();
    // Comparing addresses shows that the match points at the registry's own row and not at an
    // equal copy, which report_crs depends on when it compares records.
    EXPECT_EQ(match->record, &record);
    const GridUnit expected_unit = record.false_easting == 0.0 && record.false_northing == 0.0
                                       ? GridUnit::Metre
                                       : row.written_in;
    EXPECT_EQ(match->unit, expected_unit);
    EXPECT_FALSE(match->realisation);
    if (row.code == 0) {
      EXPECT_EQ(match->code, nullptr);
    } else {
      ASSERT_NE(match->code, nullptr);
      EXPECT_EQ(match->code->code, row.code);
    }
  }
  // The US survey foot .crd of the example: east0 1640416.6667.
  CrdSystem utm = crd_of(row_named("UTM zone 10N"), GridUnit::Metre);
  // Read as US survey feet this is 500000.00001 m, inside the 1e-4 tolerance. Read as
  // international feet it is about 499999 m, a whole metre off, so the two kinds of foot cannot be
  // confused here.
  utm.east0 = 1640416.6667;
  const auto feet = identify_zone(utm, GridUnit::Metre);
  ASSERT_TRUE(feet);
  EXPECT_EQ(feet->unit, GridUnit::UsSurveyFoot);
  EXPECT_EQ(kestry::grid_zone_name(*feet->record), "UTM zone 10N");
}

TEST(IdentifyZone, ScaleAndParallelsDecideOnlyForTheirMethod) {
  CrdSystem utm = crd_of(row_named("UTM zone 10N"), GridUnit::Metre);
  // Ten times the 1e-12 tolerance, yet too small to show in the ten decimals that the error text
  // prints.
  utm.scale += 1e-11;
  EXPECT_FALSE(identify_zone(utm, GridUnit::Metre));
  // The row's scale is finite, so the comparison is made, and a NaN difference fails it.
  utm.scale = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(identify_zone(utm, GridUnit::Metre));

  const GridRecord& lambert = row_named("California zone 3");
  CrdSystem lcc = crd_of(lambert, GridUnit::Metre);
  lcc.scale = 12345.0;  // never tested for a Lambert grid
  EXPECT_TRUE(identify_zone(lcc, GridUnit::Metre));
  std::swap(lcc.stdLat1, lcc.stdLat2);  // parallels pair in order, no swap
  EXPECT_FALSE(identify_zone(lcc, GridUnit::Metre));
  lcc.stdLat1 = 0.0;
  lcc.stdLat2 = 0.0;  // no parallels: a Transverse Mercator .crd, never a Lambert grid
  EXPECT_FALSE(identify_zone(lcc, GridUnit::Metre));
  lcc.stdLat1 = std::numeric_limits<double>::quiet_NaN();  // not 0: wants Lambert, matches none
  EXPECT_FALSE(identify_zone(lcc, GridUnit::Metre));
}

TEST(IdentifyZone, NotAZoneText) {
  CrdSystem crd = crd_of(row_named("UTM zone 10N"), GridUnit::Metre);
  crd.crsName = "My site grid";
  // One unit of northing is 1 m or about 0.3048 m, far from the zone's 0 in each reading. The
  // error text shows the .crd's numbers as written, not converted.
  crd.north0 = 1.0;
  const auto result = identify_zone(crd, GridUnit::Metre);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "My site grid is not a zone Kestry's table holds: latitude of origin 0.0000000000, "
            "central meridian -123.0000000000, scale 0.9996000000, false origin 500000.0000, "
            "1.0000. The table covers 460 State Plane, UTM and low-distortion grids.");
}

// A small table where one false origin names different grids in different units.
struct CraftedTable {
  std::string_view zones_a[1] = {"Grid A"};
  std::string_view zones_b[1] = {"Grid B"};
  std::string_view zones_c[1] = {"Grid C"};
  // The order is used below: subspan(2) leaves the two US survey foot codes and subspan(3) only
  // NAD83(HARN). NAD83(2011) stands after NAD83 in the same unit, so getting code 2 proves that
  // the realisation chose it and not the table order.
  GridCode codes[4] = {{"NAD83", 1, GridUnit::Metre},
                       {"NAD83(2011)", 2, GridUnit::Metre},
                       {"NAD83", 3, GridUnit::UsSurveyFoot},
                       {"NAD83(HARN)", 4, GridUnit::UsSurveyFoot}};
  std::vector<GridRecord> rows;
  CraftedTable() {
    GridRecord a;
    a.method = GridMethod::TransverseMercator;
    a.zones = zones_a;
    // The span looks into this object's own array, so the rows are usable only while the table
    // lives. Rows copied into another vector still point here.
    a.codes = codes;
    a.latitude_of_origin = 10.0;
    a.central_meridian = 20.0;
    a.scale_factor = 0.9999;
    // NaN parallels mark them as absent, and record_matches then skips them.
    a.standard_parallel_1 = a.standard_parallel_2 = std::numeric_limits<double>::quiet_NaN();
    a.false_easting = 1000.0;
    GridRecord b = a;
    b.zones = zones_b;
    b.codes = std::span(codes).subspan(2);
    // 1000 US survey feet is 304.80061 m and 1000 international feet is 304.8 m. The gap of 0.0006
    // m is six times the tolerance, so Grid B and Grid C each match in their own unit only.
    b.false_easting = kestry::us_survey_feet_to_metres(1000.0);
    GridRecord c = b;
    c.zones = zones_c;
    c.codes = {};
    c.false_easting = kestry::international_feet_to_metres(1000.0);
    rows = {a, b, c};
  }
};

TEST(IdentifyZone, AmbiguousAcrossUnits) {
  CraftedTable table;
  CrdSystem crd;
  crd.crsName = "site";
  crd.lat0 = 10.0;
  crd.lon0 = 20.0;
  crd.scale = 0.9999;
  crd.east0 = 1000.0;
  // Metre finds Grid A and US survey foot finds Grid B, which ends the search before international
  // feet could reach Grid C. That is why the text names only the first two.
  const auto result = identify_zone_in(table.rows, crd, GridUnit::Metre);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "the false origin 1000.0000, 0.0000 in this .crd reads as Grid A in metre and as Grid "
            "B in US survey foot, so which zone it is cannot be decided. Name the authority code "
            "with --epsg.");

  // Two grids matching in one unit yield nothing from it: the next unit decides.
  std::vector<GridRecord> doubled = {table.rows[0], table.rows[0], table.rows[2]};
  // In metres the two copies of Grid A both match, so that unit is passed over. US survey feet
  // match nothing, and international feet find Grid C, which has no codes.
  const auto later = identify_zone_in(doubled, crd, GridUnit::Metre);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->record, &doubled[2]);
  EXPECT_EQ(later->unit, GridUnit::InternationalFoot);
  EXPECT_EQ(later->code, nullptr);
}

TEST(IdentifyZone, GeoidModelChoosesTheRealisationAndTheCode) {
  CraftedTable table;
  CrdSystem crd;
  crd.lat0 = 10.0;
  crd.lon0 = 20.0;
  crd.scale = 0.9999;
  crd.east0 = 1000.0;
  // With Grid A alone only the metre reading can match, so the cases differ just in geoid file and
  // delivery unit.
  std::vector<GridRecord> one = {table.rows[0]};
  struct Row {
    std::string geoid;
    GridUnit wanted;
    std::optional<std::string_view> realisation;
    std::uint32_t code;
    std::string note;
  };
  const Row rows[] = {
      {"",
       GridUnit::Metre,
       std::nullopt,
       1,
       "from the zone and the output unit; nothing in the job names a datum realisation"},
      {"C:\\geoid\\g2012bu0.bin",
       GridUnit::Metre,
       "NAD83(2011)",
       2,
       "from the zone, the output unit and NAD83(2011), which the job's C:\\geoid\\g2012bu0.bin "
       "is published on"},
      {"g2012bu0.bin",
       GridUnit::UsSurveyFoot,
       "NAD83(2011)",
       3,
       "from the zone and the output unit; the job's g2012bu0.bin is published on NAD83(2011), "
       "and this zone has no code for that realisation in US survey feet, so the NAD83 member "
       "is written"},
      {"g2018g0.bin",
       GridUnit::Metre,
       std::nullopt,
       1,
       "from the zone and the output unit; nothing in the job names a datum realisation"},
      {"g2009h0.bin",
       GridUnit::InternationalFoot,
       std::nullopt,
       0,
       "from the zone and the output unit; nothing in the job names a datum realisation"},
      {"g2012as0.bin",
       GridUnit::InternationalFoot,
       "NAD83(PA11)",
       0,
       "from the zone, the output unit and NAD83(PA11), which the job's g2012as0.bin is "
       "published on"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.geoid);
    crd.geoidFile = row.geoid;
    const auto match = identify_zone_in(one, crd, row.wanted);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->realisation, row.realisation);
    // 0 stands for a null code in the table above.
    EXPECT_EQ(match->code == nullptr ? 0u : match->code->code, row.code);
    EXPECT_EQ(describe_datum_realisation(*match, false, row.geoid, row.wanted), row.note);
    EXPECT_EQ(describe_datum_realisation(*match, true, row.geoid, row.wanted), "asserted");
  }
  // Without a NAD83 member the first code of the unit is taken.
  std::vector<GridRecord> harn = {table.rows[0]};
  harn[0].codes = std::span(table.codes).subspan(3);
  crd.geoidFile = "";
  const auto first = identify_zone_in(harn, crd, GridUnit::UsSurveyFoot);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->code->code, 4u);
}

// Neighbouring entries show that neither model nor region is enough alone: g2018p0.bin has a
// realisation, g2018a0.bin has none, and g2012a0.bin has one again. Unrecognised and empty names
// must give none.
TEST(IdentifyZone, RealisationTable) {
  struct Row {
    std::string_view file;
    std::optional<std::string_view> realisation;
  };
  const Row rows[] = {
      {"g2018u0.bin", "NAD83(2011)"},
      {"g2018p0.bin", "NAD83(2011)"},
      {"g2018a0.bin", std::nullopt},
      {"g2012a0.bin", "NAD83(2011)"},
      {"g2012aa0.bin", "NAD83(2011)"},
      {"g2012bh0.bin", "NAD83(PA11)"},
      {"g2012s0.bin", "NAD83(PA11)"},
      {"g2009a0.bin", "NAD83(CORS96)"},
      {"g2009p0.bin", "NAD83(CORS96)"},
      {"g2009u0.bin", "NAD83(NSRS2007)"},
      {"g2009s0.bin", std::nullopt},
      {"g2012bg0.bin", std::nullopt},
      {"egm96.bin", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    EXPECT_EQ(realisation_of_geoid(row.file), row.realisation);
  }
}

}  // namespace
}  // namespace mesh_georef
