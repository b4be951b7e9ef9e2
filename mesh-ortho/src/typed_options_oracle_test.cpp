// Options typed over what a mesh export declares are held to where the numbers fit: --units over
// a grid metadata.xml names, and --epsg over a mesh with no system of its own. Every run that
// goes on is read back with GDAL and pyproj; every refusal's way is followed and read back too.
#include "crs_oracle_support.h"
#include "test_folder.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

namespace mesh_ortho::typed_options_oracle {
namespace {

using kestry::testing::TestFolder;
using namespace mesh_ortho::testing;

// --units in another unit than the grid metadata.xml declares is refused where the numbers fit
// that grid in its own unit and not in the one asserted, naming both readings: the way the
// refusal gives lands where the declared grid puts the numbers. It is taken where the declared
// unit does not fit and the asserted one does: numbers in metres under EPSG:2263 (in US survey
// feet) with --units metres land where the same grid in metres, EPSG 32118, puts them. --epsg
// over a mesh with no system of its own is held as that code declared would be: past its area
// (a zone carried past its edge, Bornholm on Denmark's UTM 32N, Boston on New York's UTM 18N)
// it is taken, the run saying how far past, and lands; a scanner's frame, its numbers a few
// metres from 0, 0, cannot be on the grid and is refused, and leaving --epsg out writes it.
TEST(TypedOptions, HeldToWhereTheNumbersFit) {
  struct Row {
    std::string label;
    std::string system;  // as crs_oracle.py setsrs takes it
    std::uint32_t numbers_on;
    std::string lon_lat;
    std::string options;  // besides --gsd 1
    // Said in the refusal, or on standard output when the run goes on.
    std::vector<std::string> said;
    // For a refusal: the options its way gives in place of `options`, and whether the products
    // it writes carry a system (a mesh with no system of its own has none without --epsg).
    std::optional<std::string> way = std::nullopt;
    bool way_named = true;
    // "E N" of the mesh's origin in place of `lon_lat`'s: a scanner's own frame.
    std::optional<std::string> frame_origin = std::nullopt;
  };
  // Said when --epsg is taken past the code's area.
  const auto taken_past = [](std::uint32_t code, const std::string& name) {
    return std::vector<std::string>{
        fmt::format("--epsg {} says this mesh's numbers are on {}: read on it, the mesh has its "
                    "corner at E ",
                    code,
                    name),
        fmt::format(" past that grid's area of use; the products are labelled EPSG {}, as a grid "
                    "metadata.xml declared would be there, so check that the site was surveyed "
                    "on it",
                    code)};
  };
  const std::string frame =
      "Its numbers are the scanner's own frame, not that grid's. Leave --epsg out";
  // Both readings named, each with where it puts the numbers.
  const std::string off = ", outside that system's area of use";
  const std::string on = ". Taken in ";
  const Row rows[] = {
      // Read as feet, Salzburg's numbers lie 70 km west of the zone.
      {"EPSG:32633 at Salzburg, --units us-ft",
       "CODE EPSG:32633",
       32633,
       "13.05 47.8",
       "--units us-ft",
       {"--units us-ft says the mesh's numbers are in US survey feet, not in the metres "
        "metadata.xml's EPSG:32633 (WGS 84 / UTM zone 33N) declares, but so taken they fit no "
        "reading of that grid: read on it in US survey feet, the mesh has its corner at E ",
        off,
        on + "metres, as declared, it lies inside that system's area of use"},
       "--units metres"},
      {"EPSG:32633 as ESRI's WKT at Salzburg, --units ft",
       "WKT1_ESRI EPSG:32633",
       32633,
       "13.05 47.8",
       "--units ft",
       {off, on + "metres, as declared, it lies inside that system's area of use"},
       "--units metres"},
      {"EPSG:2263 at Manhattan, --units metres",
       "CODE EPSG:2263",
       2263,
       "-73.98 40.75",
       "--units metres",
       {"--units metres says the mesh's numbers are in metres, not in the US survey feet "
        "metadata.xml's EPSG:2263 (NAD83 / New York Long Island (ftUS)) declares",
        off,
        on + "US survey feet, as declared, it lies inside that system's area of use"},
       "--units us-ft"},
      {"EPSG:2263 over numbers in metres at Manhattan, --units metres",
       "CODE EPSG:2263",
       32118,
       "-73.98 40.75",
       "--units metres",
       {"--units metres is held to the numbers: read on EPSG:2263 (NAD83 / New York Long Island "
        "(ftUS)) in metres, as --units says, the mesh lies inside that system's area of use"}},
      {"no system, 1 km past 18 E on 32633, --epsg 32633",
       "none",
       32633,
       "18.0135 48.0",
       "--units metres --epsg 32633",
       {taken_past(32633, "WGS 84 / UTM zone 33N")[0],
        " km outside that system's area of use (Between 12°E and 18°E",
        taken_past(32633, "WGS 84 / UTM zone 33N")[1]}},
      // 260 km past the zone, as far from it as Innsbruck from Austria's East Zone: still
      // numbers on the zone, as the code declared would be taken there.
      {"no system, 260 km past 18 E on 32633, --epsg 32633",
       "none",
       32633,
       "21.5 48.0",
       "--units metres --epsg 32633",
       taken_past(32633, "WGS 84 / UTM zone 33N")},
      // Denmark's national grid is UTM 32N over the whole country, Bornholm 190 km past the
      // zone's 12° E included.
      {"no system, Bornholm on 25832, --epsg 25832",
       "none",
       25832,
       "14.9 55.1",
       "--units metres --epsg 25832",
       taken_past(25832, "ETRS89 / UTM zone 32N")},
      {"no system, Boston on 26918, --epsg 26918",
       "none",
       26918,
       "-71.06 42.36",
       "--units metres --epsg 26918",
       taken_past(26918, "NAD83 / UTM zone 18N")},
      {"no system, Galway on 27700, --epsg 27700",
       "none",
       27700,
       "-9.05 53.27",
       "--units metres --epsg 27700",
       taken_past(27700, "OSGB36 / British National Grid")},
      // A scanner's frame read on a UTM zone lands on the equator 500 km west of its meridian,
      // on the British National Grid in the sea off the Scilly Isles: no survey's numbers.
      {"a scanner's frame, --epsg 32633",
       "none",
       32633,
       "",
       "--units metres --epsg 32633",
       {"--epsg 32633 is WGS 84 / UTM zone 33N, a grid for ",
        "of E 0, N 0, the grid's false origin",
        frame},
       "--units metres",
       false,
       "120.0 -40.0"},
      {"a scanner's frame, --epsg 27700",
       "none",
       27700,
       "",
       "--units metres --epsg 27700",
       {"--epsg 27700 is OSGB36 / British National Grid, a grid for ",
        "of E 0, N 0, the grid's false origin",
        frame},
       "--units metres",
       false,
       "120.0 -40.0"},
  };
  TestFolder f;
  const auto metadata = make_export(f);
  std::vector<std::string> pairs;
  int n = 0;
  const auto render = [&](const std::string& options) { return render_export(f, "t", n, options); };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const std::string origin = row.frame_origin ? *row.frame_origin : [&] {
      const auto [e, north] = point_at(f, row.numbers_on, row.lon_lat);
      return e + " " + north;
    }();
    ASSERT_NO_FATAL_FAILURE(set_system(f, metadata, row.system, origin));
    const auto [prefix, r] = render(row.options);
    const std::string truth = std::to_string(row.numbers_on);
    if (!row.way) {
      ASSERT_EQ(r.code, 0) << r.err;
      for (const std::string& said : row.said) {
        EXPECT_NE(r.out.find(said), std::string::npos) << said << "\n" << r.out;
      }
      pairs.push_back(truth + ":" + prefix);
      continue;
    }
    ASSERT_EQ(r.code, 1) << r.out;
    EXPECT_FALSE(std::filesystem::exists(prefix + ".tif"));
    const std::string refusal = r.err.substr(0, r.err.find_last_not_of('\n') + 1);
    for (const std::string& said : row.said) {
      EXPECT_NE(refusal.find(said), std::string::npos) << said << "\n" << refusal;
    }
    // The way given, followed, writes products; on the declared grid, where it puts the
    // numbers.
    if (row.way_named) {
      EXPECT_TRUE(refusal.ends_with("give " + *row.way + ".")) << refusal;
    }
    const auto [followed_prefix, followed] = render(*row.way);
    ASSERT_EQ(followed.code, 0) << followed.err;
    if (row.way_named) pairs.push_back(truth + ":" + followed_prefix);
  }
  for (const auto& [prefix, a] : agreements(f, pairs)) {
    SCOPED_TRACE(prefix);
    EXPECT_FALSE(a.key_deprecated);
    EXPECT_LT(a.gdal_apart_m, 1.0) << a.gdal;
    EXPECT_LT(a.prj_apart_m, 1.0);
  }
}

}  // namespace
}  // namespace mesh_ortho::typed_options_oracle
