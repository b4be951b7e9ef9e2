// Every registry code that Debian's PROJ knows, against PROJ's own definition of it:
// axis unit, geographic CRS, method, ellipsoid and parameters.

#include "base/number_text.h"
#include "geo/grid_registry.h"
#include "geo/grid_us_foot_origins.h"
#include "geo/oracle_support.h"

#include <iostream>
#include <string>

#include <gtest/gtest.h>

namespace kestry {
namespace {

std::string method_key(const GridRecord& row) {
  switch (row.method) {
    case GridMethod::TransverseMercator:
      return "TM";
    case GridMethod::Lcc1sp:
      return "L1";
    case GridMethod::Lcc2sp:
      return "L2";
    case GridMethod::Unsupported:
      break;
  }
  return std::string(row.unsupported_method);
}

TEST(GridCodesOracle, EveryKnownCodeMatchesProj) {
  std::string input;
  for (const GridRecord& row : GRID_REGISTRY) {
    for (const GridCode& code : row.codes) {
      input += format_uint(code.code) + "\t" + std::string(grid_unit_wkt_name(code.unit)) + "\t" +
               format_uint(find_datum(code.label)->geographic_code) + "\t" + method_key(row);
      for (double v : {row.latitude_of_origin,
                       row.central_meridian,
                       row.standard_parallel_1,
                       row.standard_parallel_2,
                       row.scale_factor,
                       row.false_easting,
                       row.false_northing,
                       row.inverse_flattening}) {
        input += "\t" + format_shortest(v);
      }
      input += "\n";
    }
  }
  OracleFolder folder("codes");
  const auto lines = folder.run_python("codes", input);
  ASSERT_EQ(lines.size(), count_grid_codes());
  std::size_t known = 0, unknown = 0;
  for (const std::string& line : lines) {
    const auto f = split_tabs(line);
    if (f[0] == "unknown") {
      ++unknown;
      continue;
    }
    ++known;
    // Debian's PROJ 9.1.1 (EPSG v10.076) bases these two Quebec grids on NAD83(CSRS); the
    // registry's source, EPSG v10.094, on NAD83(CSRS)v2, which is the label they carry.
    if ((f[1] == "6622" || f[1] == "6624") && f.size() == 3 && f[2] == "geographic CRS 4617") {
      continue;
    }
    EXPECT_EQ(f.size(), 2u) << "EPSG:" << f[1] << " differs from PROJ's definition: " << line;
  }
  std::cout << "codes PROJ knows " << known << ", codes it does not know " << unknown << "\n";
  EXPECT_GT(known, 1700u);
}

// The foot values written for a US-survey-foot code are EPSG's own, digit for digit: no PROJ
// tolerance here, since matching the definition exactly is the point of carrying them.
TEST(GridCodesOracle, UsFootFalseOriginsAreEpsgDefinitions) {
  std::string input;
  std::size_t feet = 0;
  for (const GridRecord& row : GRID_REGISTRY) {
    for (const GridCode& code : row.codes) {
      if (code.unit != GridUnit::UsSurveyFoot) continue;
      ++feet;
      const auto origin = epsg_us_foot_false_origin(code.code);
      input += format_uint(code.code);
      input += origin ? "\t" + format_shortest(origin->easting_us_ft) + "\t" +
                            format_shortest(origin->northing_us_ft)
                      : std::string("\t-\t-");
      input += "\n";
    }
  }
  OracleFolder folder("foot-origins");
  const auto lines = folder.run_python("foot_origin", input);
  ASSERT_EQ(lines.size(), feet);
  std::size_t known = 0;
  for (const std::string& line : lines) {
    const auto f = split_tabs(line);
    if (f[0] == "unknown") continue;
    ++known;
    EXPECT_EQ(f.size(), 2u) << "EPSG:" << f[1] << ": " << line;
  }
  std::cout << "US-foot codes PROJ knows " << known << " of " << feet << "\n";
  EXPECT_GT(known, 550u);
}

}  // namespace
}  // namespace kestry
