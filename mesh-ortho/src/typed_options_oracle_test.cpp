// Options typed over what a mesh export declares are held to where the numbers fit: --units over
// a grid metadata.xml names, and --epsg over a mesh with no system of its own. Every run that
// goes on is read back with GDAL and pyproj; every refusal's way is followed and read back too.
#include "crs_oracle_support.h"
#include "test_folder.h"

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
// refusal gives lands where the declared grid puts the numbers. It is taken where the declared
// unit does not fit and the asserted one does: numbers in metres under EPSG:2263 (in US survey
// feet) with --units metres land where the same grid in metres, EPSG 32118, puts them. --epsg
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

// --epsg over a mesh with no system of its own, its numbers further past the code's area than a
// zone is carried (150 km), is refused: the numbers are another grid's. The refusal names where
// the code puts them and the grids that put them inside their own areas near the code's; each
// --epsg it offers is followed, and GDAL reads its products where pyproj puts the numbers on
// that code. LV95 numbers typed as LV03 are offered LV95, which puts them where they were
// surveyed; UTM numbers typed as LV95 are offered the zone's grids. Nearer, Boston on New York's
// UTM 18N, 77 km past it, is taken, the run saying how far past as pyproj measures it.
TEST(TypedOptions, CodeFarPastItsAreaOffersTheGridsThatHoldTheNumbers) {
  struct Row {
    std::string label;
    std::uint32_t numbers_on;  // the grid the numbers truly are on
    std::string lon_lat;
    std::uint32_t typed;
    std::string name;  // PROJ's name of the typed code
    // The grid the numbers were surveyed on is among those offered; none where no grid near the
    // typed code's area holds them.
    bool truth_offered;
  };
  const Row rows[] = {
      {"LV95 numbers at Bern, --epsg 21781", 2056, "7.44 46.95", 21781, "CH1903 / LV03", true},
      {"UTM 32N numbers at Zurich, --epsg 2056", 32632, "8.54 47.38", 2056, "CH1903+ / LV95", true},
      // Denmark carries UTM 32N over Bornholm, 184 km past the zone's area as PROJ states it:
      // further than the bound every typed option is held to.
      {"UTM 32N numbers on Bornholm, --epsg 25832",
       25832,
       "14.9 55.1",
       25832,
       "ETRS89 / UTM zone 32N",
       false},
      // 260 km east of UTM zone 33N's 18° E, as far as Innsbruck from Austria's East Zone.
      {"UTM 33N numbers 260 km past 18 E, --epsg 32633",
       32633,
       "21.5 48.0",
       32633,
       "WGS 84 / UTM zone 33N",
       false},
  };
  TestFolder f;
  const auto metadata = make_export(f);
  int n = 0;
  std::vector<std::string> pairs;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const auto [e, north] = point_at(f, row.numbers_on, row.lon_lat);
    ASSERT_NO_FATAL_FAILURE(set_system(f, metadata, "none", e + " " + north));
    const auto [prefix, r] =
        render_export(f, "far", n, fmt::format("--units metres --epsg {}", row.typed));
    ASSERT_EQ(r.code, 1) << r.out;
    EXPECT_FALSE(std::filesystem::exists(prefix + ".tif"));
    const std::string& refusal = r.err;
    EXPECT_NE(refusal.find(fmt::format("--epsg {} is {}, a grid for ", row.typed, row.name)),
              std::string::npos)
        << refusal;
    EXPECT_NE(refusal.find("past that area, further than the 150.000 km a zone is carried past "
                           "its edge, so its numbers are not that grid's."),
              std::string::npos)
        << refusal;
    const std::vector<std::string> offered = offered_codes(refusal);
    const std::string truth = std::to_string(row.numbers_on);
    EXPECT_EQ(std::find(offered.begin(), offered.end(), truth) != offered.end(), row.truth_offered)
        << refusal;
    EXPECT_TRUE(std::find(offered.begin(), offered.end(), std::to_string(row.typed)) ==
                offered.end())
        << refusal;
    if (offered.empty()) {
      EXPECT_NE(refusal.find("Give the code of the grid the site was surveyed on, or leave "
                             "--epsg out."),
                std::string::npos)
          << refusal;
    }
    // Every way offered writes products, where that code puts the numbers.
    for (const std::string& code : offered) {
      const auto [followed_prefix, followed] =
          render_export(f, "far", n, "--units metres --epsg " + code);
      ASSERT_EQ(followed.code, 0) << code << "\n" << followed.err;
      pairs.push_back(code + ":" + followed_prefix);
    }
  }
  for (const auto& [prefix, a] : agreements(f, pairs)) {
    SCOPED_TRACE(prefix);
    EXPECT_FALSE(a.key_deprecated);
    EXPECT_LT(a.gdal_apart_m, 1.0) << a.gdal;
    EXPECT_LT(a.prj_apart_m, 1.0);
  }

  // Boston on NAD83 / UTM zone 18N, east of its 72° W: taken, the run saying how far past.
  const auto [e, north] = point_at(f, 26918, "-71.06 42.36");
  ASSERT_NO_FATAL_FAILURE(set_system(f, metadata, "none", e + " " + north));
  const auto [prefix, r] = render_export(f, "far", n, "--units metres --epsg 26918");
  ASSERT_EQ(r.code, 0) << r.err;
  const Outcome at = shell(f, crs_oracle_command("at 26918 -71.06 42.36"));
  ASSERT_EQ(at.code, 0) << at.err;
  double ignored = 0;
  double past_m = 0;
  std::istringstream(at.out) >> ignored >> ignored >> past_m;
  std::smatch said;
  ASSERT_TRUE(std::regex_search(
      r.out, said, std::regex("Its furthest corner lies ([0-9.]+) km past that grid's area")))
      << r.out;
  EXPECT_GT(past_m, 70000.0);
  EXPECT_NEAR(std::stod(said[1]) * 1000.0, past_m, 1000.0) << r.out;
  const auto boston = agreements(f, {"26918:" + prefix});
  EXPECT_LT(boston.at(prefix).gdal_apart_m, 1.0);
  EXPECT_LT(boston.at(prefix).prj_apart_m, 1.0);
}

// --units in another unit than the grid metadata.xml declares, where both readings put the
// numbers on that grid: only the survey can say which, so the run refuses, naming where each
// reading puts the mesh (held against pyproj's reading of the same corner), with a way for
// each; both ways are followed and land where their reading puts the numbers. Birmingham's
// British National Grid numbers read as feet lie in the sea off Cornwall, on the same grid.
// Where only the typed unit fits, it is taken alone: New York's UTM 18N numbers in US survey
// feet.
TEST(TypedOptions, UnitsBothReadingsFit) {
  struct Row {
    std::string label;
    std::string system;  // as crs_oracle.py setsrs takes it
    std::uint32_t code;
    std::string lon_lat;
    std::string unit;      // --units typed
    bool numbers_in_unit;  // the origin's numbers are in `unit`, not in the grid's metres
  };
  const Row rows[] = {
      {"27700 at Birmingham, --units us-ft",
       "CODE EPSG:27700",
       27700,
       "-1.89 52.48",
       "us-ft",
       false},
      {"27700 as ESRI's WKT at Birmingham, --units ft",
       "WKT1_ESRI EPSG:27700",
       27700,
       "-1.89 52.48",
       "ft",
       false},
      {"32618 over US survey feet at New York, --units us-ft",
       "CODE EPSG:32618",
       32618,
       "-73.98 40.75",
       "us-ft",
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
    auto [e, north] = point_at(f, row.code, row.lon_lat);
    if (row.numbers_in_unit) {
      const double feet = row.unit == "us-ft" ? 3937.0 / 1200.0 : 1.0 / 0.3048;
      e = fmt::format("{:.3f}", std::stod(e) * feet);
      north = fmt::format("{:.3f}", std::stod(north) * feet);
    }
    ASSERT_NO_FATAL_FAILURE(set_system(f, metadata, row.system, e + " " + north));
    const auto [prefix, r] = render_export(f, "units", n, "--units " + row.unit);
    const std::string in_unit = fmt::format("{}@{}:", row.code, row.unit);
    if (row.numbers_in_unit) {
      ASSERT_EQ(r.code, 0) << r.err;
      pairs.push_back(in_unit + prefix);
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
    const std::string units[] = {row.unit, "metres"};
    for (std::size_t i = 0; i < 2; ++i) {
      const Outcome where = shell(
          f, crs_oracle_command(fmt::format("where {} {} {} {}", row.code, units[i], e, north)));
      ASSERT_EQ(where.code, 0) << where.err;
      const auto [lon, lat] = two_numbers(where.out);
      EXPECT_NEAR(named[i].first, lon, 0.002) << units[i] << "\n" << refusal;
      EXPECT_NEAR(named[i].second, lat, 0.002) << units[i] << "\n" << refusal;
    }
    // The declared reading's way: --units left out.
    EXPECT_NE(refusal.find("If they are in metres, leave --units out."), std::string::npos)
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

// --epsg alone over a mesh with no system asks for --units, and offers only the units the code
// takes: each is followed and lands where pyproj puts the numbers on the code. A code no
// product can carry offers none.
TEST(TypedOptions, UnitsOfferedOverACodeAreTaken) {
  struct Row {
    std::uint32_t code;
    std::string lon_lat;
    std::vector<std::string> offered;
  };
  const Row rows[] = {
      {32633, "13.05 47.8", {"metres"}},
      {2263, "-73.98 40.75", {"us-ft"}},
      {2223, "-112.07 33.45", {"ft"}},
      {4326, "13.05 47.8", {}},
  };
  TestFolder f;
  const auto metadata = make_export(f);
  int n = 0;
  std::vector<std::string> pairs;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    const auto [e, north] = point_at(f, row.code == 4326 ? 32633 : row.code, row.lon_lat);
    ASSERT_NO_FATAL_FAILURE(set_system(f, metadata, "none", e + " " + north));
    const auto [prefix, r] = render_export(f, "offer", n, fmt::format("--epsg {}", row.code));
    ASSERT_EQ(r.code, 1) << r.out;
    EXPECT_NE(r.err.find("this export's metadata.xml names no CRS"), std::string::npos) << r.err;
    std::vector<std::string> offered;
    static const std::regex units("--units (metres|us-ft|ft)");
    for (std::sregex_iterator m(r.err.begin(), r.err.end(), units), end; m != end; ++m) {
      offered.push_back((*m)[1]);
    }
    EXPECT_EQ(offered, row.offered) << r.err;
    for (const std::string& unit : offered) {
      const auto [followed_prefix, followed] =
          render_export(f, "offer", n, fmt::format("--units {} --epsg {}", unit, row.code));
      ASSERT_EQ(followed.code, 0) << followed.err;
      pairs.push_back(fmt::format("{}:{}", row.code, followed_prefix));
    }
  }
  for (const auto& [prefix, a] : agreements(f, pairs)) {
    SCOPED_TRACE(prefix);
    EXPECT_LT(a.gdal_apart_m, 1.0) << a.gdal;
    EXPECT_LT(a.prj_apart_m, 1.0);
  }
}

}  // namespace
}  // namespace mesh_ortho::typed_options_oracle
