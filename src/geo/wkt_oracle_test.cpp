// The WKT of metre, US-survey-foot and international-foot codes (WGS 84 ones among them), read
// back by projinfo and gdalsrsinfo and compared with PROJ's own definition of the same code.

#include "base/number_text.h"
#include "geo/grid_registry.h"
#include "geo/oracle_support.h"
#include "geo/wkt.h"

#include <cmath>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace kestry {
namespace {

std::map<std::string, std::string> proj_keys(const std::string& definition) {
  std::map<std::string, std::string> out;
  std::istringstream words(definition);
  for (std::string word; words >> word;) {
    if (!word.starts_with("+")) continue;
    const std::size_t eq = word.find('=');
    out[word.substr(1, eq == std::string::npos ? std::string::npos : eq - 1)] =
        eq == std::string::npos ? "" : word.substr(eq + 1);
  }
  // EPSG codes name the datum; its ellipsoid is what a grid's parameters depend on.
  if (out.contains("datum") && out["datum"] == "NAD83") out["ellps"] = "GRS80";
  if (out.contains("datum") && out["datum"] == "WGS84") out["ellps"] = "WGS84";
  return out;
}

void expect_same_grid(const std::string& ours, const std::string& theirs, const std::string& what) {
  SCOPED_TRACE(what + "\n ours:   " + ours + "\n theirs: " + theirs);
  ASSERT_FALSE(ours.starts_with("ERROR")) << ours;
  ASSERT_FALSE(theirs.starts_with("ERROR")) << theirs;
  auto a = proj_keys(ours);
  auto b = proj_keys(theirs);
  for (const char* key : {"proj", "ellps", "units"}) EXPECT_EQ(a[key], b[key]) << key;
  for (const char* key : {"lat_0", "lon_0", "lat_1", "lat_2", "k", "k_0"}) {
    ASSERT_EQ(a.contains(key), b.contains(key)) << key;
    if (a.contains(key)) {
      EXPECT_NEAR(parse_double(a[key]), parse_double(b[key]), 1e-9) << key;
    }
  }
  // EPSG rounds its foot definitions of the false origin, by up to 0.8 mm.
  for (const char* key : {"x_0", "y_0"}) {
    ASSERT_EQ(a.contains(key), b.contains(key)) << key;
    if (a.contains(key)) {
      EXPECT_NEAR(parse_double(a[key]), parse_double(b[key]), 1e-3) << key;
    }
  }
  // A UTM zone is written by its number.
  EXPECT_EQ(a["zone"], b["zone"]);
}

TEST(WktOracle, ParsesAndMatchesProjDefinition) {
  struct Case {
    std::uint32_t code;
    GridUnit unit;
  };
  const Case cases[] = {
      {26929, GridUnit::Metre},
      {2234, GridUnit::UsSurveyFoot},
      {2992, GridUnit::InternationalFoot},
      {2223, GridUnit::InternationalFoot},
      // WGS 84 codes of grids whose rows sit on GRS 1980, beside NAD83's.
      {32610, GridUnit::Metre},
      {32613, GridUnit::Metre},
  };
  std::string input;
  for (const Case& c : cases) {
    auto match = find_grid_code(c.code);
    ASSERT_TRUE(match) << c.code;
    ASSERT_EQ(match->code->unit, c.unit);
    input += format_uint(c.code) + "\t" + write_wkt(*match->record, *match->code, c.unit) + "\n";
  }
  OracleFolder folder("wkt");
  const auto lines = folder.run_python("wkt", input);
  ASSERT_EQ(lines.size(), std::size(cases));
  for (const std::string& line : lines) {
    const auto f = split_tabs(line);
    ASSERT_EQ(f.size(), 4u) << line;
    expect_same_grid(f[1], f[3], "projinfo of our WKT for EPSG:" + f[0]);
    expect_same_grid(f[2], f[3], "gdalsrsinfo of our WKT for EPSG:" + f[0]);
  }
}

}  // namespace
}  // namespace kestry
