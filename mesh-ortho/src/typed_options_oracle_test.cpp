// Options typed over what a mesh export declares are held to where the numbers fit: --units over
// a grid metadata.xml names, and --epsg over a mesh with no system of its own. Every run that
// goes on is read back with GDAL and pyproj; every refusal's way is followed and read back too.
#include "crs_oracle_support.h"
#include "test_folder.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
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
// refusal gives lands where the declared grid puts the numbers. The declared reading fits as far
// past the grid's area as a country carries it, as a typed code's does: Bergen on UTM zone 33N
// and Rønne on 32N, 370 and 170 km past, are refused --units us-ft as Salzburg is. --epsg
// over a mesh with no system of its own is held as that code declared would be: a little past
// its area (a zone carried past its edge, Boston on New York's UTM 18N) it is taken, the run saying
// how far past, and lands; a scanner's frame, its numbers a few metres from 0, 0, cannot be on the
// grid and is refused, and leaving --epsg out writes it.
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
      // Read on the grid declared, the numbers lie 170 and 370 km past its area, as far as a
      // country carries its grid; read in feet, thousands of kilometres off, Bergen's in the
      // Sahara.
      {"EPSG:25833 at Bergen, --units us-ft",
       "CODE EPSG:25833",
       25833,
       "5.32 60.39",
       "--units us-ft",
       {"--units us-ft says the mesh's numbers are in US survey feet, not in the metres "
        "metadata.xml's EPSG:25833 (ETRS89 / UTM zone 33N) declares, but so taken they fit no "
        "reading of that grid",
        off,
        " past it, within the 1000.000 km a country carries its grid past the area PROJ states "
        "for it, so the numbers are the declared grid's"},
       "--units metres"},
      {"EPSG:25832 at Rønne, --units us-ft",
       "CODE EPSG:25832",
       25832,
       "14.7 55.1",
       "--units us-ft",
       {off, " past it, within the 1000.000 km a country carries its grid past the area"},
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
      {"no system, 1 km past 18 E on 32633, --epsg 32633",
       "none",
       32633,
       "18.0135 48.0",
       "--units metres --epsg 32633",
       {taken_past(32633, "WGS 84 / UTM zone 33N")[0],
        " km outside that system's area of use (Between 12°E and 18°E",
        taken_past(32633, "WGS 84 / UTM zone 33N")[1]}},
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

// Every code a text tells the operator to give ("give --epsg 2056", "give --epsg 25832,
// --epsg 32632 or --epsg 23032"), in order.
std::vector<std::string> offered_codes(const std::string& text) {
  std::vector<std::string> codes;
  static const std::regex give("[Gg]ive (--epsg [0-9]+(?:(?:,| or) --epsg [0-9]+)*)");
  static const std::regex code("--epsg ([0-9]+)");
  for (std::sregex_iterator m(text.begin(), text.end(), give), end; m != end; ++m) {
    const std::string options = (*m)[1];
    for (std::sregex_iterator c(options.begin(), options.end(), code); c != end; ++c) {
      codes.push_back((*c)[1]);
    }
  }
  return codes;
}

// Two numbers of an oracle's output line.
std::pair<double, double> two_numbers(const std::string& text) {
  std::istringstream words(text);
  double a = NAN;
  double b = NAN;
  words >> a >> b;
  return {a, b};
}

// What a run's closing lines say: the system its products carry, where their centre lies, and
// how far past the code's area of use the mesh lies, where it says so; then the warning it ends
// with, where it warns.
struct ClosingLines {
  std::string system;  // after "the products carry "
  double lat = NAN;
  double lon = NAN;
  std::optional<double> past_km;
  bool inside = false;  // "inside EPSG:n's area of use"
  std::string place;    // the line saying where the centre lies
  std::optional<std::string> warning;
};
ClosingLines closing_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream text(out);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ClosingLines c;
  if (!lines.empty() && lines.back().starts_with("warning: ")) {
    c.warning = lines.back();
    lines.pop_back();
  }
  if (lines.size() < 2) return c;
  const std::string& system = lines[lines.size() - 2];
  const std::string& place = lines.back();
  const std::string lead = "the products carry ";
  if (system.starts_with(lead)) c.system = system.substr(lead.size());
  std::smatch m;
  if (std::regex_search(
          place, m, std::regex("lies at latitude (-?[0-9.]+), longitude (-?[0-9.]+)"))) {
    c.lat = std::stod(m[1]);
    c.lon = std::stod(m[2]);
  }
  if (std::regex_search(place, m, std::regex("furthest corner lies ([0-9.]+) km past EPSG:"))) {
    c.past_km = std::stod(m[1]);
  }
  c.inside = place.find("inside EPSG:") != std::string::npos;
  c.place = place;
  return c;
}

// The distance a run's line gives before `after` ("927.694 km past that grid's area"), in
// metres; none where the line gives none.
std::optional<double> distance_before(const std::string& line, const std::string& after) {
  std::smatch m;
  if (!std::regex_search(line, m, std::regex("([0-9.]+) (km|m) " + after))) return std::nullopt;
  return std::stod(m[1]) * (m[2] == "km" ? 1000.0 : 1.0);
}

// CODE's area of use as PROJ names it, without its closing full stop.
std::string area_named(const TestFolder& f, std::uint32_t code) {
  const Outcome r = shell(f, crs_oracle_command(fmt::format("area {}", code)));
  EXPECT_EQ(r.code, 0) << r.err;
  std::string name = r.out.substr(0, r.out.find_last_not_of("\n") + 1);
  if (name.ends_with(".")) name.pop_back();
  return name;
}

// A zone is carried this far past its area with no word but the distance; further, the run
// ends with a warning.
constexpr double FAR_AREA_M = 150000.0;

// --epsg over a mesh with no system of its own is taken wherever a country carries the grid past
// the box PROJ states for its area: Denmark carries UTM zone 32N to Bornholm and Germany to
// Frankfurt (Oder), some 180 km past 12° E; Norway carries zone 33N to Bergen and to Kirkenes,
// 368 and 465 km past its 12° E to 18° E; Italy carries zone 32N to Otranto, 550 km past. The
// products are keyed to the code typed and lie where pyproj puts the numbers on it, corners
// within a metre; the run ends naming the code with its name and the products' centre, as GDAL
// reads the products and pyproj places them, within 0.001°, and how far past the code's area
// the mesh lies, as pyproj measures it, with the area named whole as PROJ names it (Lima's
// grids name Chile and Brazil first); a mesh inside the area (Munich, Lima) is said to be inside
// it. Past 150 km the run ends with a warning that gives the distance too; nearer, it ends
// without one.
TEST(TypedOptions, ACountrysGridIsTakenAsFarAsTheCountryCarriesIt) {
  struct Row {
    std::string label;
    std::uint32_t code;
    std::string lon_lat;
  };
  const Row rows[] = {
      {"Bornholm on UTM 32N", 25832, "14.9 55.1"},
      {"Frankfurt (Oder) on UTM 32N", 25832, "14.55 52.34"},
      {"Bergen on UTM 33N", 25833, "5.32 60.39"},
      {"Kirkenes on UTM 33N", 25833, "30.05 69.73"},
      {"Otranto on UTM 32N", 32632, "18.49 40.15"},
      {"Boston on New York's UTM 18N", 26918, "-71.06 42.36"},
      {"Munich on UTM 32N", 25832, "11.58 48.14"},
      {"Lima on PSAD56 / UTM 18S", 24878, "-77.04 -12.05"},
      {"Lima on SIRGAS 2000 / UTM 18S", 31978, "-77.04 -12.05"},
  };
  TestFolder f;
  const auto metadata = make_export(f);
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const auto [e, north] = point_at(f, row.code, row.lon_lat);
    ASSERT_NO_FATAL_FAILURE(set_system(f, metadata, "none", e + " " + north));
    const auto [prefix, r] =
        render_export(f, "taken", n, fmt::format("--units metres --epsg {}", row.code));
    ASSERT_EQ(r.code, 0) << r.err;
    const auto a = agreements(f, {std::to_string(row.code) + ":" + prefix}).at(prefix);
    EXPECT_EQ(a.key, std::to_string(row.code));
    EXPECT_LT(a.gdal_apart_m, 1.0) << a.gdal;
    EXPECT_LT(a.prj_apart_m, 1.0);
    const Landing at = landings(f, row.code, {prefix}).at(prefix);
    EXPECT_EQ(at.gdal, std::to_string(row.code));
    const ClosingLines said = closing_lines(r.out);
    EXPECT_EQ(said.system, fmt::format("EPSG:{}, {}", row.code, at.name)) << r.out;
    EXPECT_NEAR(said.lat, at.lat, 0.001) << r.out;
    EXPECT_NEAR(said.lon, at.lon, 0.001) << r.out;
    EXPECT_NE(said.place.find("area of use (" + area_named(f, row.code) + ")"), std::string::npos)
        << said.place;
    if (at.past_m == 0.0) {
      EXPECT_TRUE(said.inside) << r.out;
      EXPECT_FALSE(said.past_km) << r.out;
      EXPECT_FALSE(said.warning) << r.out;
      continue;
    }
    // The run measures on a sphere of the Earth's mean radius, pyproj on the WGS 84 ellipsoid:
    // the two differ by up to half a percent.
    const double tolerance_m = std::max(1000.0, at.past_m * 0.005);
    ASSERT_TRUE(said.past_km) << r.out;
    EXPECT_NEAR(*said.past_km * 1000.0, at.past_m, tolerance_m) << r.out;
    if (std::fabs(at.past_m - FAR_AREA_M) < tolerance_m) continue;
    ASSERT_EQ(said.warning.has_value(), at.past_m > FAR_AREA_M) << r.out;
    if (!said.warning) continue;
    EXPECT_TRUE(said.warning->ends_with("check which grid the site was surveyed on"))
        << *said.warning;
    const auto warned = distance_before(*said.warning, "past that grid's area of use");
    ASSERT_TRUE(warned) << *said.warning;
    EXPECT_NEAR(*warned, at.past_m, tolerance_m) << *said.warning;
  }
}

// Every "EPSG n (" a text names, in order.
std::vector<std::uint32_t> codes_named(const std::string& text) {
  std::vector<std::uint32_t> codes;
  static const std::regex named("EPSG ([0-9]+) \\(");
  for (std::sregex_iterator m(text.begin(), text.end(), named), end; m != end; ++m) {
    codes.push_back(static_cast<std::uint32_t>(std::stoul((*m)[1])));
  }
  return codes;
}

// The easting and northing, in its unit, of LON LAT on `code`, and how far past its area of
// use that point lies, as pyproj says.
struct PointAt {
  std::string e, n;
  double past_m = NAN;
};
PointAt point_on(const TestFolder& f, std::uint32_t code, const std::string& lon_lat) {
  const Outcome r = shell(f, crs_oracle_command(fmt::format("at {} {}", code, lon_lat)));
  EXPECT_EQ(r.code, 0) << r.err;
  PointAt p;
  std::istringstream words(r.out);
  words >> p.e >> p.n >> p.past_m;
  return p;
}

// Ordinary slips over a mesh with no system of its own: numbers of one grid typed as a
// neighbouring grid's code, which puts them 300 to 950 km past that code's area, within the
// reach a country carries its grid. The run takes the code as it would a declared one, keyed
// as typed, and ends with a warning giving how far past its area the mesh lies (as pyproj
// measures it) and the grids that put the mesh inside their own area and inside the typed
// code's, with the words that send the operator to the survey. The grid the numbers are truly
// on is among them wherever it puts the site inside the typed code's area, as pyproj places
// it; every grid named does, read on it by pyproj, and lies inside its own area too.
TEST(TypedOptions, ASlipTakenFarPastTheCodesAreaEndsWithAWarning) {
  struct Row {
    std::string label;
    std::uint32_t truth;  // the grid the numbers are on
    std::string lon_lat;
    std::uint32_t typed;
    std::string unit;  // --units: the unit of both
  };
  const Row rows[] = {
      {"Austin, Texas Central (ftUS) typed South Central", 2277, "-97.74 30.27", 2278, "us-ft"},
      {"Austin, Texas Central typed South Central", 32139, "-97.74 30.27", 32140, "metres"},
      {"Strasbourg, UTM 32N typed Lambert-93", 32632, "7.75 48.58", 2154, "metres"},
      {"Munich, Gauss-Kruger zone 4 typed zone 5", 31468, "11.58 48.14", 31469, "metres"},
      {"Rome, Monte Mario zone 2 typed zone 1", 3004, "12.5 41.9", 3003, "metres"},
      {"Brussels, Lambert 72 typed Lambert 2008", 31370, "4.35 50.85", 3812, "metres"},
      {"Milan, Monte Mario zone 1 typed zone 2", 3003, "9.19 45.46", 3004, "metres"},
      {"Lyon, CC46 typed CC45", 3946, "4.84 45.76", 3945, "metres"},
      {"Boston, Massachusetts Mainland typed Island", 2249, "-71.06 42.36", 2250, "us-ft"},
      {"Atlanta, Georgia West typed East", 2240, "-84.39 33.75", 2239, "us-ft"},
      {"Dallas, Texas North Central typed North", 2276, "-96.8 32.78", 2275, "us-ft"},
      {"Chicago, Illinois East typed West", 3435, "-87.63 41.88", 3436, "us-ft"},
  };
  TestFolder f;
  const auto metadata = make_export(f);
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const PointAt site = point_on(f, row.truth, row.lon_lat);
    ASSERT_NO_FATAL_FAILURE(set_system(f, metadata, "none", site.e + " " + site.n));
    const auto [prefix, r] =
        render_export(f, "slip", n, fmt::format("--units {} --epsg {}", row.unit, row.typed));
    ASSERT_EQ(r.code, 0) << r.err;
    const auto a = agreements(f, {fmt::format("{}:{}", row.typed, prefix)}).at(prefix);
    EXPECT_EQ(a.key, std::to_string(row.typed));
    EXPECT_LT(a.gdal_apart_m, 1.0) << a.gdal;
    const Landing at = landings(f, row.typed, {prefix}).at(prefix);
    ASSERT_GT(at.past_m, FAR_AREA_M);
    const ClosingLines said = closing_lines(r.out);
    ASSERT_TRUE(said.warning) << r.out;
    const std::string& warning = *said.warning;
    EXPECT_TRUE(warning.ends_with(": check which grid the site was surveyed on")) << warning;
    const auto warned = distance_before(warning, "past that grid's area of use");
    ASSERT_TRUE(warned) << warning;
    EXPECT_NEAR(*warned, at.past_m, std::max(1000.0, at.past_m * 0.005)) << warning;
    std::vector<std::uint32_t> named = codes_named(warning);
    ASSERT_FALSE(named.empty());
    EXPECT_EQ(named.front(), row.typed) << warning;
    named.erase(named.begin());
    const double site_past_typed_m = point_on(f, row.typed, row.lon_lat).past_m;
    EXPECT_EQ(std::find(named.begin(), named.end(), row.truth) != named.end(),
              site_past_typed_m == 0.0)
        << "the site lies " << site_past_typed_m << " m past the typed code's area\n"
        << warning;
    if (named.empty()) {
      EXPECT_NE(warning.find("no grid in "), std::string::npos) << warning;
    }
    for (const std::uint32_t code : named) {
      SCOPED_TRACE(code);
      // The numbers read on the code in its own unit, carried to WGS 84: within the few hundred
      // metres datums differ by, inside both areas.
      const Outcome where =
          shell(f, crs_oracle_command(fmt::format("wgs84 {} {} {}", code, site.e, site.n)));
      ASSERT_EQ(where.code, 0) << where.err;
      const auto [lon, lat] = two_numbers(where.out);
      const std::string place = fmt::format("{} {}", lon, lat);
      EXPECT_LE(point_on(f, code, place).past_m, 20000.0) << place;
      EXPECT_LE(point_on(f, row.typed, place).past_m, 1000.0) << place;
    }
  }
}

// The options a refusal gives to keep the code typed all the same, as printed; empty when it
// gives none.
std::string keep_code_way_of(const std::string& refusal) {
  std::smatch m;
  static const std::regex way(
      "all the same, (?:with its numbers in [a-zA-Z ]+, as read, carried into that grid's "
      "[a-zA-Z ]+ by the --georef factor, )?give it as the grid the mesh stays on: "
      "(--units .* --epsg [0-9]+)\\.");
  return std::regex_search(refusal, m, way) ? std::string(m[1]) : std::string();
}

// --epsg over a mesh with no system of its own whose numbers are another family of grids' is
// refused: LV95 numbers typed as LV03 lie 1,978 km past its area, UTM zone 32N numbers typed as
// LV95 over 4,000 km past; a grid in feet typed over numbers in metres is refused for its unit.
// A refusal offers another code only where it puts the mesh inside the typed code's own area
// (LV95 for LV03's, UTM zone 32N's grids in Switzerland, New York's metre grid for its foot
// one), and never says a survey's numbers are the scanner's own frame. Each code offered is run
// as printed, and GDAL reads its products inside the typed code's area as pyproj states it. The
// way to keep the code all the same is run as printed too: keyed to the typed code, its products
// lie where pyproj puts the numbers on that code, corners within a metre and centre within
// 0.001°.
TEST(TypedOptions, ARefusalOffersOnlyGridsThatPutTheMeshInTheTypedCodesArea) {
  struct Row {
    std::string label;
    std::uint32_t numbers_on;
    std::string lon_lat;
    std::uint32_t typed;
    std::vector<std::string> offered;  // among the codes offered
    std::string code_unit;             // the typed code's unit, as --units names it
  };
  const Row rows[] = {
      {"LV95 numbers at Bern, --epsg 21781", 2056, "7.44 46.95", 21781, {"2056"}, "metres"},
      {"UTM 32N numbers at Zurich, --epsg 2056",
       32632,
       "8.54 47.38",
       2056,
       {"32632", "25832"},
       "metres"},
      {"New York's metre grid at Manhattan, --epsg 2263",
       32118,
       "-73.98 40.75",
       2263,
       {"32118"},
       "us-ft"},
      {"LV95 numbers at Bern, --epsg 2263", 2056, "7.44 46.95", 2263, {}, "us-ft"},
      // Read on UTM zone 31N, RD numbers land in the sea 459 km off 0° N 0° E: another grid's
      // numbers, not a scanner's frame, and RD is offered, in the Netherlands.
      {"RD numbers at Utrecht, --epsg 25831", 28992, "5.12 52.09", 25831, {"28992"}, "metres"},
  };
  TestFolder f;
  const auto metadata = make_export(f);
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const auto [e, north] = point_at(f, row.numbers_on, row.lon_lat);
    ASSERT_NO_FATAL_FAILURE(set_system(f, metadata, "none", e + " " + north));
    const auto [prefix, r] =
        render_export(f, "far", n, fmt::format("--units metres --epsg {}", row.typed));
    ASSERT_EQ(r.code, 1) << r.out;
    EXPECT_FALSE(std::filesystem::exists(prefix + ".tif"));
    const std::string& refusal = r.err;
    EXPECT_EQ(refusal.find("scanner's own frame"), std::string::npos) << refusal;
    const std::vector<std::string> offered = offered_codes(refusal);
    for (const std::string& code : row.offered) {
      EXPECT_NE(std::find(offered.begin(), offered.end(), code), offered.end()) << code << "\n"
                                                                                << refusal;
    }
    EXPECT_EQ(std::find(offered.begin(), offered.end(), std::to_string(row.typed)), offered.end())
        << refusal;
    if (offered.empty()) {
      EXPECT_NE(refusal.find("Give the code of the "), std::string::npos) << refusal;
    }
    // Every code offered, followed: products inside the typed code's area.
    std::vector<std::string> followed;
    for (const std::string& code : offered) {
      const auto [followed_prefix, taken] =
          render_export(f, "far", n, "--units metres --epsg " + code);
      ASSERT_EQ(taken.code, 0) << code << "\n" << taken.err;
      followed.push_back(followed_prefix);
    }
    for (const auto& [followed_prefix, at] : landings(f, row.typed, followed)) {
      SCOPED_TRACE(followed_prefix);
      EXPECT_EQ(at.past_m, 0.0) << at.lat << " " << at.lon;
    }
    // The way to keep the code, as printed: where the typed code puts the numbers, kept in
    // the metres they are in and carried into the code's unit by --georef's factor.
    const std::string way = keep_code_way_of(refusal);
    ASSERT_FALSE(way.empty()) << refusal;
    const bool feet = row.code_unit == "us-ft";
    EXPECT_TRUE(way.starts_with(fmt::format("--units metres --georef {} 0 0 0 --georef-unit {} "
                                            "--georef-wkt ",
                                            feet ? "3.2808333333333337" : "1",
                                            row.code_unit)))
        << way;
    const auto [kept_prefix, kept] = render_export(f, "far", n, way);
    ASSERT_EQ(kept.code, 0) << kept.err;
    const auto a = agreements(f, {std::to_string(row.typed) + ":" + kept_prefix}).at(kept_prefix);
    EXPECT_EQ(a.key, std::to_string(row.typed));
    EXPECT_LT(a.gdal_apart_m, 1.0) << a.gdal;
    EXPECT_LT(a.prj_apart_m, 1.0);
    const double factor = feet ? 3937.0 / 1200.0 : 1.0;
    const Outcome where = shell(f,
                                crs_oracle_command(fmt::format("where {} {} {:.4f} {:.4f}",
                                                               row.typed,
                                                               row.code_unit,
                                                               std::stod(e) * factor,
                                                               std::stod(north) * factor)));
    ASSERT_EQ(where.code, 0) << where.err;
    const auto [lon, lat] = two_numbers(where.out);
    const Landing at = landings(f, row.typed, {kept_prefix}).at(kept_prefix);
    EXPECT_NEAR(at.lon, lon, 0.001);
    EXPECT_NEAR(at.lat, lat, 0.001);
    const ClosingLines said = closing_lines(kept.out);
    EXPECT_NEAR(said.lat, lat, 0.001) << kept.out;
    EXPECT_NEAR(said.lon, lon, 0.001) << kept.out;
  }
}

// Brooklyn's numbers in metres (New York Long Island's grid in metres, EPSG 32118) typed with the
// same grid's code in US survey feet, --epsg 2263 --units metres: refused for its unit, and every
// way the refusal prints is run as printed through the shell, each in place of the options it
// replaces, and lands on Brooklyn: every corner of the mesh, placed by pyproj on 32118, lies
// within a metre of the products' footprint as GDAL reads it. The way to keep 2263 says it
// carries the metres into the grid's feet by --georef's factor; read as feet, the numbers
// would land in Pennsylvania.
TEST(TypedOptions, EveryWayOverNumbersInAnotherUnitThanTheCodesLandsOnTheSite) {
  TestFolder f;
  const auto metadata = make_export(f);
  int n = 0;
  const PointAt site = point_on(f, 32118, "-73.95 40.65");
  ASSERT_NO_FATAL_FAILURE(set_system(f, metadata, "none", site.e + " " + site.n));
  const auto [prefix, r] = render_export(f, "brooklyn", n, "--units metres --epsg 2263");
  ASSERT_EQ(r.code, 1) << r.out;
  EXPECT_FALSE(std::filesystem::exists(prefix + ".tif"));
  const std::string& refusal = r.err;
  std::vector<std::string> ways;
  for (const std::string& code : offered_codes(refusal)) ways.push_back("--units metres --epsg " + code);
  ASSERT_FALSE(ways.empty()) << refusal;
  const std::string keep = keep_code_way_of(refusal);
  ASSERT_FALSE(keep.empty()) << refusal;
  EXPECT_NE(refusal.find("with its numbers in metres, as read, carried into that grid's US "
                         "survey feet by the --georef factor"),
            std::string::npos)
      << refusal;
  EXPECT_TRUE(keep.starts_with("--units metres --georef 3.28083333")) << keep;
  EXPECT_NE(keep.find(" --georef-unit us-ft "), std::string::npos) << keep;
  ways.push_back(keep);
  // Every --units and --epsg printed is in a way followed, besides the code refused.
  static const std::regex option("--(units [a-z-]+|epsg [0-9]+)");
  const auto printed = static_cast<std::size_t>(std::distance(
      std::sregex_iterator(refusal.begin(), refusal.end(), option), std::sregex_iterator()));
  EXPECT_EQ(printed, 1 + (ways.size() - 1) + 2) << refusal;
  const double e0 = std::stod(site.e);
  const double n0 = std::stod(site.n);
  for (const std::string& way : ways) {
    SCOPED_TRACE(way);
    const auto [way_prefix, followed] = render_export(f, "brooklyn", n, way);
    ASSERT_EQ(followed.code, 0) << followed.err;
    EXPECT_FALSE(closing_lines(followed.out).warning) << followed.out;
    for (const auto& [de, dn] : {std::pair{0.0, 0.0}, {16.0, 0.0}, {16.0, 16.0}, {0.0, 16.0}}) {
      const Outcome held = shell(f,
                                 crs_oracle_command(fmt::format("holds 32118 metres {} {} {}",
                                                                e0 + de,
                                                                n0 + dn,
                                                                quoted(way_prefix))));
      ASSERT_EQ(held.code, 0) << held.err;
      EXPECT_LE(std::stod(held.out), 1.0) << de << " " << dn;
    }
  }
}

// --units in another unit than the grid metadata.xml declares, where both readings put the
// numbers on that grid: only the survey can say which, so the run refuses, naming where each
// reading puts the mesh (held against pyproj's reading of the same corner), with a way for
// each; both ways are followed and land where their reading puts the numbers. Birmingham's
// British National Grid numbers read as feet lie in the sea off Cornwall, on the same grid.
// Where only the typed unit fits, it is taken: New York's UTM 18N numbers in US survey feet,
// which read as declared lie thousands of kilometres off. Where the declared reading lies on the
// grid only as far past its area as a country carries it, more than 150 km, the run ends with a
// warning, as for a typed code: Otranto's UTM zone 32N numbers, 550 km past the zone's box,
// read as feet lie in Nigeria, inside it; Manhattan's numbers in metres under New York Long
// Island's grid in feet, read as declared, lie in Pennsylvania, 185 km past its area.
TEST(TypedOptions, UnitsBothReadingsFit) {
  struct Row {
    std::string label;
    std::string system;  // as crs_oracle.py setsrs takes it
    std::uint32_t code;
    std::uint32_t numbers_on;  // the grid, in its own unit, whose numbers the origin is
    std::string lon_lat;
    double scale;                // the origin's numbers are that grid's times this
    std::string unit;            // --units typed
    std::string declared_unit;   // the declared grid's
    std::string asserted;        // the asserted reading: "CODE UNIT" for crs_oracle.py where
    bool taken = false;          // only the typed unit fits
    bool warns = false;          // taken, the declared reading 150 to 1000 km past the area
  };
  const double us_feet = 3937.0 / 1200.0;
  const Row rows[] = {
      {"27700 at Birmingham, --units us-ft",
       "CODE EPSG:27700",
       27700,
       27700,
       "-1.89 52.48",
       1.0,
       "us-ft",
       "metres",
       "27700 us-ft"},
      {"27700 as ESRI's WKT at Birmingham, --units ft",
       "WKT1_ESRI EPSG:27700",
       27700,
       27700,
       "-1.89 52.48",
       1.0,
       "ft",
       "metres",
       "27700 ft"},
      {"32632 at Otranto, --units us-ft",
       "CODE EPSG:32632",
       32632,
       32632,
       "18.49 40.15",
       1.0,
       "us-ft",
       "metres",
       "32632 us-ft",
       true,
       true},
      {"2263 over numbers in metres at Manhattan, --units metres",
       "CODE EPSG:2263",
       2263,
       32118,
       "-73.98 40.75",
       1.0,
       "metres",
       "us-ft",
       "32118 metres",
       true,
       true},
      {"32618 over US survey feet at New York, --units us-ft",
       "CODE EPSG:32618",
       32618,
       32618,
       "-73.98 40.75",
       us_feet,
       "us-ft",
       "metres",
       "32618 us-ft",
       true},
  };
  TestFolder f;
  const auto metadata = make_export(f);
  int n = 0;
  std::vector<std::string> pairs;
  const std::regex corner(
      "has (?:its south-west|that) corner at longitude (-?[0-9.]+), latitude "
      "(-?[0-9.]+)");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    auto [e, north] = point_at(f, row.numbers_on, row.lon_lat);
    if (row.scale != 1.0) {
      e = fmt::format("{:.3f}", std::stod(e) * row.scale);
      north = fmt::format("{:.3f}", std::stod(north) * row.scale);
    }
    ASSERT_NO_FATAL_FAILURE(set_system(f, metadata, row.system, e + " " + north));
    const auto [prefix, r] = render_export(f, "units", n, "--units " + row.unit);
    // The asserted reading as crs_oracle.py agree takes it: "CODE@UNIT:" ("CODE:" for metres).
    const std::string asserted_code = row.asserted.substr(0, row.asserted.find(' '));
    const std::string asserted_unit = row.asserted.substr(row.asserted.find(' ') + 1);
    const std::string in_unit =
        asserted_unit == "metres" ? asserted_code + ":" : asserted_code + "@" + asserted_unit + ":";
    if (row.taken) {
      ASSERT_EQ(r.code, 0) << r.err;
      pairs.push_back(in_unit + prefix);
      const ClosingLines said = closing_lines(r.out);
      ASSERT_EQ(said.warning.has_value(), row.warns) << r.out;
      if (said.warning) {
        EXPECT_TRUE(said.warning->starts_with("warning: --units " + row.unit + " puts this mesh"))
            << *said.warning;
        EXPECT_TRUE(said.warning->ends_with("check which unit the site was surveyed in"))
            << *said.warning;
      }
      continue;
    }
    ASSERT_EQ(r.code, 1) << r.out;
    EXPECT_FALSE(std::filesystem::exists(prefix + ".tif"));
    const std::string refusal = r.err.substr(0, r.err.find_last_not_of('\n') + 1);
    EXPECT_NE(refusal.find("both readings put them on that grid"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("only the survey the mesh was made on can say which is right"),
              std::string::npos)
        << refusal;
    // Both places named: the typed unit's reading first, then the declared one's, each where
    // pyproj puts the origin so read (the mesh is a few metres across).
    std::vector<std::pair<double, double>> named;
    for (std::sregex_iterator m(refusal.begin(), refusal.end(), corner), end; m != end; ++m) {
      named.emplace_back(std::stod((*m)[1]), std::stod((*m)[2]));
    }
    ASSERT_EQ(named.size(), 2U) << refusal;
    const std::string readings[] = {row.asserted,
                                    fmt::format("{} {}", row.code, row.declared_unit)};
    for (std::size_t i = 0; i < 2; ++i) {
      const Outcome where =
          shell(f, crs_oracle_command(fmt::format("where {} {} {}", readings[i], e, north)));
      ASSERT_EQ(where.code, 0) << where.err;
      const auto [lon, lat] = two_numbers(where.out);
      EXPECT_NEAR(named[i].first, lon, 0.002) << readings[i] << "\n" << refusal;
      EXPECT_NEAR(named[i].second, lat, 0.002) << readings[i] << "\n" << refusal;
    }
    // The declared reading's way: --units left out.
    EXPECT_NE(refusal.find(fmt::format("If they are in {}, leave --units out.",
                                       row.declared_unit == "us-ft" ? "US survey feet" : "metres")),
              std::string::npos)
        << refusal;
    const auto [declared_prefix, declared] = render_export(f, "units", n, "");
    ASSERT_EQ(declared.code, 0) << declared.err;
    pairs.push_back(fmt::format("{}:{}", row.code, declared_prefix));
    // The typed reading's way, as printed.
    const std::string lead = "as the one the mesh stays on: ";
    const auto at = refusal.find(lead);
    ASSERT_NE(at, std::string::npos) << refusal;
    ASSERT_TRUE(refusal.ends_with(".")) << refusal;
    const std::string way = refusal.substr(at + lead.size(), refusal.size() - 1 - at - lead.size());
    EXPECT_TRUE(way.starts_with("--units " + row.unit + " --georef 1 0 0 0 --georef-unit " +
                                row.unit + " --georef-wkt "))
        << way;
    const auto [typed_prefix, typed] = render_export(f, "units", n, way);
    ASSERT_EQ(typed.code, 0) << typed.err;
    pairs.push_back(in_unit + typed_prefix);
  }
  for (const auto& [prefix, a] : agreements(f, pairs)) {
    SCOPED_TRACE(prefix);
    EXPECT_LT(a.gdal_apart_m, 1.0) << a.gdal;
    EXPECT_LT(a.prj_apart_m, 1.0);
  }
}

// The ways a refusal of --epsg typed alone over a mesh with no system gives, as printed.
struct UnitsUnsaidWays {
  std::vector<std::string> units;  // "say so with --units U": added to the command typed
  std::vector<std::string> alone;  // "say what ... with --units U", --epsg left out
  std::vector<std::string> codes;  // "give --units U --epsg X": in place of the options typed
  std::string keep;                // the way to keep the code: in place of the options typed
  std::size_t without_code = 0;    // "give --units U --epsg with the code of the grid ..."
};
UnitsUnsaidWays units_unsaid_ways(const std::string& text) {
  UnitsUnsaidWays ways;
  static const std::regex unit("--units ([a-z-]+)");
  const auto units_in = [](const std::string& list) {
    std::vector<std::string> out;
    for (std::sregex_iterator m(list.begin(), list.end(), unit), end; m != end; ++m) {
      out.push_back((*m)[1]);
    }
    return out;
  };
  std::smatch m;
  static const std::regex say("say so with (--units [a-z-]+(?: or --units [a-z-]+)*)\\.");
  if (std::regex_search(text, m, say)) ways.units = units_in(m[1]);
  static const std::regex alone(
      "Say what the mesh's own coordinates are with ((?:--units [a-z-]+(?:, | or )?)+)\\.");
  if (std::regex_search(text, m, alone)) ways.alone = units_in(m[1]);
  static const std::regex give(
      "[Gg]ive (--units [a-z-]+ --epsg [0-9]+(?:(?:,| or) --units [a-z-]+ --epsg [0-9]+)*)");
  static const std::regex code_way("--units [a-z-]+ --epsg [0-9]+");
  for (std::sregex_iterator g(text.begin(), text.end(), give), end; g != end; ++g) {
    const std::string list = (*g)[1];
    for (std::sregex_iterator c(list.begin(), list.end(), code_way); c != end; ++c) {
      ways.codes.push_back((*c)[0]);
    }
  }
  static const std::regex no_code("--units [a-z-]+ --epsg with the code of the grid");
  ways.without_code = static_cast<std::size_t>(std::distance(
      std::sregex_iterator(text.begin(), text.end(), no_code), std::sregex_iterator()));
  ways.keep = keep_code_way_of(text);
  return ways;
}

// --epsg alone over a mesh with no system asks for --units, and offers a unit only where the code
// takes the numbers so read, as the next run holds them; each is followed and lands where pyproj
// puts the numbers on the code, corners within a metre: Bornholm's numbers on 25832, 171 km past
// its area, take metres. Where the code's unit does not take them, no --units is offered with the
// code: the refusal says where the code puts them and gives its own ways, each with the --units
// it needs, and each is run as printed through the shell: a code offered lands inside the typed
// code's area (LV95 numbers typed 21781, 2056 in Switzerland), the way to keep the code where
// the typed code puts the numbers, a scanner's frame with --epsg left out on no system. Every
// --units the refusal prints is one of these ways. A code no product can carry offers none.
TEST(TypedOptions, EveryWayOfferedOverACodeWithoutUnitsIsTaken) {
  struct Row {
    std::string label;
    std::uint32_t code;
    std::uint32_t numbers_on;
    std::string lon_lat;
    std::vector<std::string> units;  // the units offered with the code
    std::vector<std::string> codes;  // among the codes offered
    std::string keep_unit;           // the --units of the way to keep the code; none without
    // "E N" of the mesh's origin in place of `lon_lat`'s: a scanner's own frame.
    std::optional<std::string> frame_origin = std::nullopt;
  };
  const Row rows[] = {
      {"32633 at Salzburg", 32633, 32633, "13.05 47.8", {"metres"}, {}, ""},
      {"2263 at Manhattan", 2263, 2263, "-73.98 40.75", {"us-ft"}, {}, ""},
      {"2223 at Phoenix", 2223, 2223, "-112.07 33.45", {"ft"}, {}, ""},
      {"4326 at Salzburg", 4326, 32633, "13.05 47.8", {}, {}, ""},
      {"Bornholm on 25832", 25832, 25832, "14.9 55.1", {"metres"}, {}, ""},
      {"LV95 numbers at Bern, 21781", 21781, 2056, "7.44 46.95", {}, {"2056"}, "metres"},
      {"UTM 32N numbers at Zurich, 2056", 2056, 32632, "8.54 47.38", {}, {"32632"}, "metres"},
      // No grid in feet puts them in New York: the refusal asks for the code with its --units.
      {"UTM 32N numbers at Zurich, 2263", 2263, 32632, "8.54 47.38", {}, {}, "us-ft"},
      {"a scanner's frame, 32633", 32633, 32633, "", {}, {}, "", "120.0 -40.0"},
  };
  TestFolder f;
  const auto metadata = make_export(f);
  int n = 0;
  const auto placed = [&](std::uint32_t code,
                          const std::string& unit,
                          const std::string& e,
                          const std::string& north) {
    const Outcome where =
        shell(f, crs_oracle_command(fmt::format("where {} {} {} {}", code, unit, e, north)));
    EXPECT_EQ(where.code, 0) << where.err;
    return two_numbers(where.out);
  };
  // Keyed to `code`, corners within a metre of where pyproj puts the numbers on it, and the
  // centre, as GDAL reads it and as the run's last line says, where pyproj puts the origin.
  const auto lands_as = [&](std::uint32_t code,
                            const std::string& unit,
                            const std::string& e,
                            const std::string& north,
                            const std::string& prefix,
                            const Outcome& run) {
    const auto a = agreements(f, {std::to_string(code) + "@" + unit + ":" + prefix}).at(prefix);
    EXPECT_EQ(a.key, std::to_string(code));
    EXPECT_LT(a.gdal_apart_m, 1.0) << a.gdal;
    EXPECT_LT(a.prj_apart_m, 1.0);
    const auto [lon, lat] = placed(code, unit, e, north);
    const Landing at = landings(f, code, {prefix}).at(prefix);
    EXPECT_NEAR(at.lon, lon, 0.001);
    EXPECT_NEAR(at.lat, lat, 0.001);
    const ClosingLines said = closing_lines(run.out);
    EXPECT_NEAR(said.lat, lat, 0.001) << run.out;
    EXPECT_NEAR(said.lon, lon, 0.001) << run.out;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const auto [e, north] = row.frame_origin ? std::pair<std::string, std::string>{}
                                             : point_at(f, row.numbers_on, row.lon_lat);
    ASSERT_NO_FATAL_FAILURE(
        set_system(f, metadata, "none", row.frame_origin ? *row.frame_origin : e + " " + north));
    const auto [prefix, r] = render_export(f, "offer", n, fmt::format("--epsg {}", row.code));
    ASSERT_EQ(r.code, 1) << r.out;
    EXPECT_FALSE(std::filesystem::exists(prefix + ".tif"));
    EXPECT_NE(r.err.find("this export's metadata.xml names no CRS"), std::string::npos) << r.err;
    const UnitsUnsaidWays ways = units_unsaid_ways(r.err);
    EXPECT_EQ(ways.units, row.units) << r.err;
    std::vector<std::string> offered;
    for (const std::string& way : ways.codes) {
      offered.push_back(way.substr(way.rfind(' ') + 1));
    }
    for (const std::string& code : row.codes) {
      EXPECT_NE(std::find(offered.begin(), offered.end(), code), offered.end()) << code << "\n"
                                                                                << r.err;
    }
    EXPECT_EQ(std::find(offered.begin(), offered.end(), std::to_string(row.code)), offered.end())
        << r.err;
    EXPECT_EQ(ways.keep.empty(), row.keep_unit.empty()) << r.err;
    EXPECT_EQ(ways.alone.empty(), !row.frame_origin) << r.err;
    // No --units is printed but in a way followed below.
    static const std::regex any_units("--units ");
    const auto printed = static_cast<std::size_t>(std::distance(
        std::sregex_iterator(r.err.begin(), r.err.end(), any_units), std::sregex_iterator()));
    EXPECT_EQ(printed,
              ways.units.size() + ways.alone.size() + ways.codes.size() + ways.without_code +
                  (ways.keep.empty() ? 0U : 1U))
        << r.err;
    // Each unit offered, given with the code: taken, and where the code puts the numbers.
    for (const std::string& unit : ways.units) {
      SCOPED_TRACE(unit);
      const std::string options = fmt::format("--units {} --epsg {}", unit, row.code);
      const auto [followed_prefix, followed] = render_export(f, "offer", n, options);
      ASSERT_EQ(followed.code, 0) << followed.err;
      lands_as(row.code, unit, e, north, followed_prefix, followed);
    }
    // Each code offered, as printed: keyed to it, inside the typed code's area.
    for (const std::string& way : ways.codes) {
      SCOPED_TRACE(way);
      const auto [followed_prefix, followed] = render_export(f, "offer", n, way);
      ASSERT_EQ(followed.code, 0) << followed.err;
      const std::string code = way.substr(way.rfind(' ') + 1);
      const auto a = agreements(f, {code + ":" + followed_prefix}).at(followed_prefix);
      EXPECT_EQ(a.key, code);
      EXPECT_LT(a.gdal_apart_m, 1.0) << a.gdal;
      EXPECT_LT(a.prj_apart_m, 1.0);
      const Landing at = landings(f, row.code, {followed_prefix}).at(followed_prefix);
      EXPECT_EQ(at.past_m, 0.0) << at.lat << " " << at.lon;
    }
    // The way to keep the code, as printed: keyed to it, where it puts the numbers.
    if (!ways.keep.empty()) {
      EXPECT_TRUE(ways.keep.starts_with(
          fmt::format("--units {} --georef 1 0 0 0 --georef-unit {} --georef-wkt ",
                      row.keep_unit,
                      row.keep_unit)))
          << ways.keep;
      const auto [kept_prefix, kept] = render_export(f, "offer", n, ways.keep);
      ASSERT_EQ(kept.code, 0) << kept.err;
      lands_as(row.code, row.keep_unit, e, north, kept_prefix, kept);
    }
    // A scanner's frame, --epsg left out and its unit said: products on no system.
    for (const std::string& unit : ways.alone) {
      SCOPED_TRACE(unit);
      const auto [followed_prefix, followed] = render_export(f, "offer", n, "--units " + unit);
      ASSERT_EQ(followed.code, 0) << followed.err;
      EXPECT_TRUE(closing_lines(followed.out).system.starts_with("no coordinate system"))
          << followed.out;
      EXPECT_FALSE(std::filesystem::exists(followed_prefix + ".prj"));
    }
  }
}

}  // namespace
}  // namespace mesh_ortho::typed_options_oracle
