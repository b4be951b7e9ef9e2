/*
 * Pins the contents of the grid tables, and the answers of the lookups over them, to literal
 * values. The first tests walk GRID_REGISTRY from end to end, counting rows, codes and units and
 * checking their order; later ones take chosen rows and codes and compare them field by field.
 * Expected positions count from 1, as row_at takes them, so index i in GRID_REGISTRY is position i
 * + 1. Adding or removing a row shifts positions and totals, so the literals in several tests have
 * to change together with the table.
 */
#include "geo/grid_registry.h"

#include "base/test_support.h"
#include "geo/test_grid.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using kestry::testing::NaN;

using kestry::testing::row_at;

// Equal as stored doubles; NaN equals NaN.
void expect_same(double expected, double actual, const char* field) {
  // NaN compares unequal even to itself and can carry different payload bits, so it needs its own
  // branch ahead of the bit comparison.
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << field << " is " << actual;
  } else {
    // Comparing bits is stricter than ==, since 0.0 and -0.0 are equal as doubles but differ here.
    // No rounding tolerance is allowed either.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(expected), std::bit_cast<std::uint64_t>(actual))
        << field << ": expected " << expected << ", got " << actual;
  }
}

// One pass over the registry gathers all the tallies, which are then compared with fixed totals.
// The totals also cross-check one another, because the methods must add up to the rows and the
// units must add up to the codes.
TEST(GridRegistry, CountsOfRowsMethodsAndCodes) {
  ASSERT_EQ(GRID_REGISTRY.size(), 502u);
  std::map<GridMethod, int> methods;
  std::map<GridUnit, int> units;
  std::map<std::string, int> unsupported;
  int codes = 0;
  int rows_without_metre = 0;
  int rows_without_us_foot = 0;
  int rows_only_international_foot = 0;
  int grs80 = 0;
  int wgs84 = 0;
  for (const GridRecord& row : GRID_REGISTRY) {
    ++methods[row.method];
    if (row.method == GridMethod::Unsupported) {
      ++unsupported[std::string(row.unsupported_method)];
    } else {
      // The method name is filled in only for Unsupported rows, so a stray name on an executable
      // row fails here.
      EXPECT_TRUE(row.unsupported_method.empty());
    }
    // The set holds each unit once however many codes use it, so the tallies below count rows and
    // not codes.
    std::set<GridUnit> row_units;
    for (const GridCode& code : row.codes) {
      ++units[code.unit];
      ++codes;
      row_units.insert(code.unit);
      // Each label has to resolve in the datum table, or code that follows a label to its datum
      // would get a null pointer.
      EXPECT_NE(find_datum(code.label), nullptr) << code.code;
    }
    rows_without_metre += !row_units.contains(GridUnit::Metre);
    rows_without_us_foot += !row_units.contains(GridUnit::UsSurveyFoot);
    // Set equality means the row has international-foot codes and no others; a row that also has a
    // metre code is not counted.
    rows_only_international_foot += row_units == std::set<GridUnit>{GridUnit::InternationalFoot};
    // The doubles are compared exactly, so a row whose ellipsoid differs in the last digit falls
    // into neither tally. The expected 472 and 30 add up to 502, which leaves no row with a third
    // ellipsoid.
    grs80 += row.semi_major_axis == 6378137.0 && row.inverse_flattening == 298.257222101;
    wgs84 += row.semi_major_axis == 6378137.0 && row.inverse_flattening == 298.257223563;
  }
  // The three executable methods give 281 + 77 + 102 = 460, and the 42 unsupported rows bring that
  // to the full 502.
  EXPECT_EQ(methods[GridMethod::TransverseMercator], 281);
  EXPECT_EQ(methods[GridMethod::Lcc1sp], 77);
  EXPECT_EQ(methods[GridMethod::Lcc2sp], 102);
  EXPECT_EQ(methods[GridMethod::Unsupported], 42);
  EXPECT_EQ(count_executable_grids(), 460u);
  // The second call must give the same count as the first.
  EXPECT_EQ(count_executable_grids(), 460u);
  EXPECT_EQ(codes, 1921);
  EXPECT_EQ(count_grid_codes(), 1921u);
  // The three units account for every code: 1145 + 639 + 137 = 1921.
  EXPECT_EQ(units[GridUnit::Metre], 1145);
  EXPECT_EQ(units[GridUnit::UsSurveyFoot], 639);
  EXPECT_EQ(units[GridUnit::InternationalFoot], 137);
  EXPECT_EQ(rows_without_metre, 92);
  EXPECT_EQ(rows_without_us_foot, 202);
  EXPECT_EQ(rows_only_international_foot, 6);
  EXPECT_EQ(grs80, 472);
  EXPECT_EQ(wgs84, 30);
  // These counts add up to the 42 unsupported rows. The maps are compared whole, so an unexpected
  // method name fails just as a missing one does.
  const std::map<std::string, int> expected_unsupported = {
      {"Albers Equal Area", 11},
      {"Lambert Azimuthal Equal Area", 7},
      {"Polar Stereographic (variant A)", 6},
      {"Hotine Oblique Mercator (variant A)", 4},
      {"Equal Earth", 3},
      {"Hotine Oblique Mercator (variant B)", 2},
      {"Polar Stereographic (variant B)", 2},
      {"Oblique Stereographic", 2},
      {"Mercator (variant A)", 2},
      {"Lambert Cylindrical Equal Area", 1},
      {"Popular Visualisation Pseudo Mercator", 1},
      {"Equidistant Cylindrical", 1},
  };
  EXPECT_EQ(unsupported, expected_unsupported);
}

TEST(GridRegistry, RowOrderNamesAndCodeOrder) {
  EXPECT_EQ(row_at(1).zones.front(), "Alabama East");
  EXPECT_EQ(row_at(502).zones.front(), "Yukon Albers");
  for (std::size_t i = 1; i < GRID_REGISTRY.size(); ++i) {
    // Strictly ascending, so no two rows share a first name. The order is by character and not by
    // number: "MTM zone 10" is at 248, ahead of "MTM zone 4" at 256.
    EXPECT_LT(GRID_REGISTRY[i - 1].zones.front(), GRID_REGISTRY[i].zones.front()) << i + 1;
  }
  for (const GridRecord& row : GRID_REGISTRY) {
    ASSERT_FALSE(row.codes.empty());
    for (std::size_t k = 1; k < row.codes.size(); ++k) {
      // Equal neighbours are allowed because a row may list one code twice, as row 404 does with
      // 22213.
      EXPECT_LE(row.codes[k - 1].code, row.codes[k].code) << row.zones.front();
    }
  }
  // Keys are positions counted from 1. The nine rows here have their two names checked in order;
  // the total of 13 below also covers four rows that are not spelled out.
  const std::map<std::size_t, std::vector<std::string>> two_names = {
      {21, {"Arctic Polar Stereographic", "IBCAO Polar Stereographic"}},
      {248, {"MTM zone 10", "SCoPQ zone 10"}},
      {256, {"MTM zone 4", "SCoPQ zone 4"}},
      {261, {"MTM zone 9", "SCoPQ zone 9"}},
      {285, {"NB Stereographic", "New Brunswick Stereographic"}},
      {297, {"New Jersey", "New York East"}},
      {366, {"PEI Stereographic", "Prince Edward Isl. Stereographic (NAD83)"}},
      {370, {"Puerto Rico & Virgin Is.", "Puerto Rico and Virgin Is."}},
      {399, {"UPS North (E,N)", "UPS North (N,E)"}},
  };
  int rows_with_two = 0;
  for (std::size_t i = 0; i < GRID_REGISTRY.size(); ++i) {
    const auto& zones = GRID_REGISTRY[i].zones;
    ASSERT_GE(zones.size(), 1u);
    ASSERT_LE(zones.size(), 2u);
    if (zones.size() == 2) ++rows_with_two;
    if (auto it = two_names.find(i + 1); it != two_names.end()) {
      // Stops the test before zones[1] is read from a row that has only one name.
      ASSERT_EQ(zones.size(), 2u) << i + 1;
      EXPECT_EQ(zones[0], it->second[0]);
      EXPECT_EQ(zones[1], it->second[1]);
    }
  }
  EXPECT_EQ(rows_with_two, 13);
}

TEST(GridRegistry, TellingRowsAsStored) {
  struct Row {
    std::size_t position;
    const char* zone;
    GridMethod method;
    double lat0, lon0, sp1, sp2, k0, fe, fn, a, rf, s, n, w, e;
  };
  // NaN marks a parameter the stored row does not have. The transverse Mercator rows have no
  // standard parallels and the Lcc2sp rows no scale factor, while the Lcc1sp row repeats its
  // origin latitude, 40.5, as the first parallel. Rows 5, 68 and 85 have a west limit greater than
  // their east limit.
  const Row rows[] = {
      {1,
       "Alabama East",
       GridMethod::TransverseMercator,
       30.5,
       -85.83333333333333,
       NaN,
       NaN,
       0.99996,
       200000,
       0,
       6378137,
       298.257222101,
       30.99,
       35,
       -86.79,
       -84.89},
      {5,
       "Alaska zone 10",
       GridMethod::Lcc2sp,
       51,
       -176,
       53.833333333333336,
       51.833333333333336,
       NaN,
       1000000,
       0,
       6378137,
       298.257222101,
       51.3,
       54.34,
       172.42,
       -164.84},
      {68,
       "EPSG Arctic zone 5-27",
       GridMethod::Lcc2sp,
       72.0250091944,
       179,
       73.66666666666667,
       70.33333333333333,
       NaN,
       27500000,
       5500000,
       6378137,
       298.257223563,
       69.5,
       74.51,
       169,
       -169},
      {103,
       "ICS83-Bloomington",
       GridMethod::Lcc1sp,
       40.5,
       -88.85,
       40.5,
       NaN,
       1.000031,
       1150012.70003,
       530048.260097,
       6378137,
       298.257222101,
       40.28,
       40.76,
       -89.27,
       -88.45},
      {297,
       "New Jersey",
       GridMethod::TransverseMercator,
       38.833333333333336,
       -74.5,
       NaN,
       NaN,
       0.9999,
       150000,
       0,
       6378137,
       298.257222101,
       38.87,
       45.02,
       -75.87,
       -73.23},
      {334,
       "Oregon GIC Lambert",
       GridMethod::Lcc2sp,
       41.75,
       -120.5,
       43,
       45.5,
       NaN,
       399999.999998,
       0,
       6378137,
       298.257222101,
       41.98,
       46.26,
       -124.6,
       -116.47},
      {404,
       "UTM zone 13N",
       GridMethod::TransverseMercator,
       0,
       -105,
       NaN,
       NaN,
       0.9996,
       500000,
       0,
       6378137,
       298.257222101,
       0,
       84,
       -110,
       -101.34},
      {85,
       "Equal Earth Americas",
       GridMethod::Unsupported,
       NaN,
       -90,
       NaN,
       NaN,
       NaN,
       0,
       0,
       6378137,
       298.257223563,
       -90,
       90,
       90.01,
       89.99},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.position);
    const GridRecord& g = row_at(r.position);
    EXPECT_EQ(g.zones.front(), r.zone);
    EXPECT_EQ(g.method, r.method);
    // Because expect_same compares bits, a literal must parse to the very double in the table:
    // 399999.999998 may not be tidied to 400000.
    expect_same(r.lat0, g.latitude_of_origin, "lat0");
    expect_same(r.lon0, g.central_meridian, "lon0");
    expect_same(r.sp1, g.standard_parallel_1, "sp1");
    expect_same(r.sp2, g.standard_parallel_2, "sp2");
    expect_same(r.k0, g.scale_factor, "k0");
    expect_same(r.fe, g.false_easting, "FE");
    expect_same(r.fn, g.false_northing, "FN");
    expect_same(r.a, g.semi_major_axis, "a");
    expect_same(r.rf, g.inverse_flattening, "1/f");
    expect_same(r.s, g.south, "S");
    expect_same(r.n, g.north, "N");
    expect_same(r.w, g.west, "W");
    expect_same(r.e, g.east, "E");
  }
  // Row has no field for the unsupported method's name, so it is checked apart from the loop.
  EXPECT_EQ(row_at(85).unsupported_method, "Equal Earth");
}

TEST(GridRegistry, AreasThatCrossTheAntimeridianAndWgs84Rows) {
  std::vector<std::size_t> crossing;
  std::vector<std::size_t> executable_wgs84;
  for (std::size_t i = 0; i < GRID_REGISTRY.size(); ++i) {
    const GridRecord& row = GRID_REGISTRY[i];
    // West exceeds east only where the area runs over the 180 degree meridian: row 5 goes from
    // 172.42 east to -164.84.
    if (row.west > row.east) crossing.push_back(i + 1);
    // Of the 30 rows on this ellipsoid, the filter drops the 23 unsupported ones, such as row 85,
    // and leaves the seven at positions 62 to 68.
    if (row.inverse_flattening == 298.257223563 && row.method != GridMethod::Unsupported) {
      executable_wgs84.push_back(i + 1);
    }
  }
  EXPECT_EQ(crossing, (std::vector<std::size_t>{3, 5, 64, 67, 68, 85, 86, 365}));
  EXPECT_EQ(executable_wgs84, (std::vector<std::size_t>{62, 63, 64, 65, 66, 67, 68}));
  for (std::size_t p = 62; p <= 68; ++p) EXPECT_EQ(row_at(p).method, GridMethod::Lcc2sp);
}

TEST(GridRegistry, CodeLookup) {
  struct Case {
    std::uint32_t code;
    std::size_t position;
    const char* label;
    GridUnit unit;
  };
  const Case cases[] = {
      {22213, 404, "NAD83(CSRS)v2", GridUnit::Metre},
      {32613, 404, "WGS 84", GridUnit::Metre},
      {2260, 297, "NAD83", GridUnit::UsSurveyFoot},
      {26929, 1, "NAD83", GridUnit::Metre},
      {20050, 20, "NAD83(2011)", GridUnit::InternationalFoot},
      {3578, 502, "NAD83", GridUnit::Metre},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    auto match = find_grid_code(c.code);
    // The lines below dereference the match, so an unknown code has to end the test here.
    ASSERT_TRUE(match.has_value());
    // The match holds an index counted from 0, while positions count from 1.
    EXPECT_EQ(match->row + 1, c.position);
    // Comparing addresses shows that the match points into the registry itself and not at a copy
    // of the row.
    EXPECT_EQ(match->record, &row_at(c.position));
    EXPECT_EQ(match->code->code, c.code);
    EXPECT_EQ(match->code->label, c.label);
    EXPECT_EQ(match->code->unit, c.unit);
  }
  // The first of the two 22213 entries is the answer; both stay in the row.
  auto dup = find_grid_code(22213);
  int entries = 0;
  for (const GridCode& code : dup->record->codes) entries += code.code == 22213;
  EXPECT_EQ(entries, 2);
  // Row 404's ellipsoid is GRS 1980 although 32613 is labelled WGS 84.
  EXPECT_EQ(find_grid_code(32613)->record->inverse_flattening, 298.257222101);
  EXPECT_EQ(row_at(297).zones.front(), "New Jersey");
  // An unknown code, zero included, gives an empty optional.
  EXPECT_FALSE(find_grid_code(99999).has_value());
  EXPECT_FALSE(find_grid_code(0).has_value());
}

TEST(GridRegistry, AreaOfUse) {
  struct Case {
    std::size_t position;
    double lat, lon;
    bool inside;
  };
  // The limits belong to the area, so a point exactly on an edge is inside. In row 5, which
  // crosses the antimeridian, a longitude passes when it is at least 172.42 or at most -164.84:
  // 175 and -170 are inside, 0 and -164.83 are not. Row 85 leaves out only the sliver between
  // 89.99 and 90.01. A NaN latitude does not exclude a point, but a NaN longitude does. The last
  // case, 273.5, would be -86.5 and inside if it were wrapped.
  const Case cases[] = {
      {5, 52, 175, true},
      {5, 52, -170, true},
      {5, 52, 0, false},
      {5, 52, 172.42, true},
      {5, 52, -164.84, true},
      {5, 52, -164.83, false},
      {5, 51.29, 175, false},
      {5, 54.35, 175, false},
      {5, NaN, 175, true},
      {85, 0, 90, false},
      {85, 0, 89.99, true},
      {85, 0, 90.01, true},
      {1, 30.99, -86.79, true},
      {1, 35, -84.89, true},
      {1, 30.98, -86, false},
      {1, 33, -84.88, false},
      {1, NaN, -86, true},
      {1, 33, NaN, false},
      // Longitudes are compared as given, never wrapped.
      {1, 33, 273.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.position << " " << c.lat << " " << c.lon);
    EXPECT_EQ(in_area_of_use(row_at(c.position), c.lat, c.lon), c.inside);
  }
}

TEST(GridRegistry, DatumTableAndProvenance) {
  ASSERT_EQ(DATUM_TABLE.size(), 14u);
  const DatumRow* wgs = find_datum("WGS 84");
  // Ends the test before the null pointer would be dereferenced.
  ASSERT_NE(wgs, nullptr);
  EXPECT_EQ(wgs->name, "World Geodetic System 1984 ensemble");
  EXPECT_EQ(wgs->geographic_code, 4326u);
  EXPECT_EQ(find_datum("NAD83(CSRS)v8")->geographic_code, 10414u);
  EXPECT_EQ(find_datum("NAD83(2011)")->datum_code, 1116u);
  // Labels are matched by exact case, since "NAD83" is in the table.
  EXPECT_EQ(find_datum("nad83"), nullptr);
  // The text repeats the totals counted in the first test, so the two have to be updated together
  // when the tables change.
  EXPECT_EQ(GRID_REGISTRY_PROVENANCE,
            "EPSG registry as carried by PROJ 9.3.0 (pyproj 3.6.1), generated 2026-09-11: 502 "
            "grids, 460 executable, 42 unsupported, 1921 EPSG codes");
}

TEST(GridRegistry, EpsgTextAndTheUnitOfACode) {
  const struct {
    std::string_view text;
    std::optional<std::uint32_t> code;
  } texts[] = {
      {"26911", 26911u},
      {"EPSG:26911", 26911u},
      {"epsg:6557", 6557u},
      {" EpSg:2258 ", 2258u},
      {"4294967295", 4294967295u},
      {"4294967296", std::nullopt},
      {"EPSG:", std::nullopt},
      {"EPSG: 26911", std::nullopt},
      {"EPSG::26911", std::nullopt},
      {"ESRI:102100", std::nullopt},
      {"+26911", std::nullopt},
      {"-1", std::nullopt},
      {"26911x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(std::string(t.text));
    // Two optionals are equal when both are empty or both hold the same value, so this covers
    // accepted and refused texts alike.
    EXPECT_EQ(parse_epsg_text(t.text), t.code);
  }

  const struct {
    std::uint32_t code;
    std::optional<GridUnit> unit;
  } units[] = {
      {26911, GridUnit::Metre},               // NAD83 / UTM zone 11N
      {32611, GridUnit::Metre},               // WGS 84 / UTM zone 11N
      {6557, GridUnit::InternationalFoot},    // NAD83(2011) / Oregon GIC Lambert (ft)
      {2229, GridUnit::UsSurveyFoot},         // NAD83 / California zone 5 (ftUS)
      {25832, std::nullopt},                  // ETRS89 / UTM zone 32N: not in the table
  };
  for (const auto& u : units) {
    SCOPED_TRACE(u.code);
    // A code outside the registry must yield an empty unit, not a default one.
    EXPECT_EQ(grid_code_unit(u.code), u.unit);
  }
}

}  // namespace
}  // namespace kestry
