// Every executable registry row against PROJ (the operation cct runs, through pyproj; proj -V;
// proj_factors), with the row's own parameters, at points spread over its area of use.

#include "base/number_text.h"
#include "geo/crs_from_grid.h"
#include "geo/grid_registry.h"
#include "geo/isometric.h"
#include "geo/oracle_support.h"
#include "geo/projection.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

// What this code computed at one lattice point, kept until the oracle's answer is read. The grid
// coordinates are in the unit of the owning Grid, and back is the inverse of exactly those
// coordinates.
struct Point {
  double lat = 0.0;
  double lon = 0.0;
  GridPoint grid;
  GeodeticPoint back;
  double scale = 0.0;
  double convergence = 0.0;
};

// One registry row in one linear unit. The row is borrowed from GRID_REGISTRY, and the order of
// points matters because replies are matched to them by position.
struct Grid {
  std::string key;  // row position, "u" appended for the US-survey-foot form
  const GridRecord* row = nullptr;
  LinearUnit unit = LinearUnit::Metre;
  std::vector<Point> points;
};

// Writes the row as a PROJ string from its own numbers, so a difference in the comparison comes
// from the formulas and not from a different parameter set.
std::string proj_definition(const GridRecord& row, LinearUnit unit) {
  const auto p = [](const char* key, double v) {
    return std::string(" +") + key + "=" + format_shortest(v);
  };
  std::string s;
  switch (row.method) {
    case GridMethod::TransverseMercator:
      s = "+proj=tmerc" + p("lat_0", row.latitude_of_origin) + p("lon_0", row.central_meridian) +
          p("k_0", row.scale_factor);
      break;
    case GridMethod::Lcc1sp:
      // A one-parallel cone touches or cuts at its latitude of origin, so lat_1 and lat_0 get the
      // same value and k_0 carries the scale.
      s = "+proj=lcc" + p("lat_1", row.latitude_of_origin) + p("lat_0", row.latitude_of_origin) +
          p("lon_0", row.central_meridian) + p("k_0", row.scale_factor);
      break;
    case GridMethod::Lcc2sp:
      s = "+proj=lcc" + p("lat_1", row.standard_parallel_1) + p("lat_2", row.standard_parallel_2) +
          p("lat_0", row.latitude_of_origin) + p("lon_0", row.central_meridian);
      break;
    // This leaves a string without +proj; the test skips such rows before they get here.
    case GridMethod::Unsupported:
      break;
  }
  // PROJ reads x_0 and y_0 in metres whatever +units says, so the same values serve the metre and
  // the foot form.
  s += p("x_0", row.false_easting) + p("y_0", row.false_northing) + p("a", row.semi_major_axis) +
       p("rf", row.inverse_flattening);
  if (unit == LinearUnit::UsSurveyFoot) s += " +units=us-ft";
  return s;
}

// A 5 x 5 lattice over the area of use, across 180 degrees where the area crosses it.
std::vector<std::pair<double, double>> lattice(const GridRecord& row) {
  // For west 172 and east -172 the span is -172 + 360 - 172 = 16, so the steps are 4 degrees and
  // the last two longitudes, 184 and 188, wrap to -176 and -172.
  const double span = row.west <= row.east ? row.east - row.west : row.east + 360.0 - row.west;
  std::vector<std::pair<double, double>> out;
  for (int a = 0; a <= 4; ++a) {
    for (int b = 0; b <= 4; ++b) {
      // Lambert refuses a latitude of exactly 90 or -90, so an area reaching a pole is sampled at
      // 89 degrees instead.
      const double lat = std::clamp(row.south + (row.north - row.south) * a / 4.0, -89.0, 89.0);
      out.emplace_back(lat, wrap180(row.west + span * b / 4.0));
    }
  }
  return out;
}

bool has_code_in(const GridRecord& row, GridUnit unit) {
  return std::any_of(
      row.codes.begin(), row.codes.end(), [&](const GridCode& c) { return c.unit == unit; });
}

// Keeps the largest difference and the place it occurred. It starts at 0, so a negative value,
// which the scale difference less PROJ's noise can give, does not move it from there.
struct Worst {
  double value = 0.0;
  std::string where;
  void take(double v, const std::string& at) {
    if (!(v <= value)) {
      value = v;
      where = at;
    }
  }
};

// Works in three passes: compute every point here and store it, send all grids and points to the
// Python oracle in one run, then walk its reply and collect the worst differences. The limits are
// checked only at the end, after the summary is printed, so a failing run still shows the figures.
TEST(ProjOracle, EveryExecutableRowAgainstProj) {
  std::vector<Grid> grids;
  for (std::size_t i = 0; i < GRID_REGISTRY.size(); ++i) {
    const GridRecord& row = GRID_REGISTRY[i];
    if (row.method == GridMethod::Unsupported) continue;
    for (LinearUnit unit : {LinearUnit::Metre, LinearUnit::UsSurveyFoot}) {
      // The metre form is tested for each supported row, the foot form only where the row has a
      // code in US survey feet.
      if (unit == LinearUnit::UsSurveyFoot && !has_code_in(row, GridUnit::UsSurveyFoot)) continue;
      // Index 0 gives the key "1" in metres and "1u" in feet, which keeps the two forms apart in
      // by_key.
      Grid grid{format_uint(i + 1) + (unit == LinearUnit::UsSurveyFoot ? "u" : ""), &row, unit, {}};
      auto prepared = PreparedProjection::prepare(*crs_from_grid(row, unit));
      ASSERT_TRUE(prepared) << grid.key;
      for (auto [lat, lon] : lattice(row)) {
        Point p;
        p.lat = lat;
        p.lon = lon;
        auto g = prepared->forward(lat, lon);
        ASSERT_TRUE(g) << grid.key << ": " << format_tool_error(g.error());
        p.grid = *g;
        // The inverse gets the unrounded forward result, so the round trip measures the formulas
        // and not text formatting.
        auto back = prepared->inverse(g->easting, g->northing);
        ASSERT_TRUE(back) << grid.key << ": " << format_tool_error(back.error());
        p.back = *back;
        auto k = prepared->point_scale(lat, lon);
        auto gamma = prepared->grid_convergence(lat, lon);
        ASSERT_TRUE(k && gamma) << grid.key;
        p.scale = *k;
        p.convergence = *gamma;
        grid.points.push_back(p);
      }
      grids.push_back(std::move(grid));
    }
  }

  OracleFolder folder("proj");
  std::string in;
  for (const Grid& g : grids) {
    in += "grid\t" + g.key + "\t";
    for (std::size_t k = 0; k < g.row->codes.size(); ++k) {
      in += (k ? "," : "") + format_uint(g.row->codes[k].code);
    }
    in += "\t" + proj_definition(*g.row, g.unit) + "\n";
    // Longitude goes before latitude. The computed easting and northing go along too, so that the
    // oracle can invert the same grid point as the code did.
    for (const Point& p : g.points) {
      in += "pt\t" + format_shortest(p.lon) + "\t" + format_shortest(p.lat) + "\t" +
            format_shortest(p.grid.easting.value) + "\t" + format_shortest(p.grid.northing.value) +
            "\n";
    }
  }
  const std::vector<std::string> lines = folder.run_python("project", in);

  std::map<std::string, const Grid*> by_key;
  // The map points into grids, so that vector must not grow or move from here on.
  for (const Grid& g : grids) by_key[g.key] = &g;
  Worst grid_m, back_deg, round_trip_deg, scale, scale_beyond_noise, scale_printed, convergence,
      convergence_factors;
  std::size_t compared = 0, skipped = 0, points = 0;
  const Grid* current = nullptr;
  std::size_t index = 0;
  for (const std::string& line : lines) {
    const std::vector<std::string> f = split_tabs(line);
    if (f.empty()) continue;
    // Clearing current makes a point line that follows a skipped grid fail the null check below
    // instead of being compared with the previous grid.
    if (f[0] == "skip") {
      ++skipped;
      current = nullptr;
      continue;
    }
    if (f[0] == "grid") {
      current = by_key.at(f[1]);
      index = 0;
      ++compared;
      continue;
    }
    ASSERT_NE(current, nullptr) << line;
    // The fields are easting, northing, inverse longitude and latitude, scale and convergence from
    // proj -V, then scale, convergence and a second scale from proj_factors.
    ASSERT_EQ(f.size(), 9u) << line;
    ASSERT_LT(index, current->points.size());
    // Replies carry no point number, so the oracle must answer in the order the points were sent.
    const Point& p = current->points[index++];
    ++points;
    const std::string at =
        "row " + current->key + " at " + format_shortest(p.lat) + ", " + format_shortest(p.lon);
    // One US survey foot is 1200/3937 m, about 0.3048006, so foot and metre grids share one limit
    // in metres.
    const double to_m = current->unit == LinearUnit::UsSurveyFoot ? 1200.0 / 3937.0 : 1.0;
    grid_m.take(std::fabs(p.grid.easting.value - parse_double(f[0])) * to_m, at + " (E)");
    grid_m.take(std::fabs(p.grid.northing.value - parse_double(f[1])) * to_m, at + " (N)");
    // Wrapping the difference makes 180 and -180 count as the same meridian: 360 becomes 0.
    back_deg.take(std::fabs(wrap180(p.back.longitude_deg - parse_double(f[2]))), at + " (lon)");
    back_deg.take(std::fabs(p.back.latitude_deg - parse_double(f[3])), at + " (lat)");
    round_trip_deg.take(std::fabs(wrap180(p.back.longitude_deg - p.lon)), at + " (lon)");
    round_trip_deg.take(std::fabs(p.back.latitude_deg - p.lat), at + " (lat)");
    scale_printed.take(std::fabs(p.scale - parse_double(f[4])), at);
    convergence.take(std::fabs(p.convergence - parse_double(f[5])), at);
    // proj_factors differentiates numerically where a projection has no analytic factors
    // (Lambert), which leaves noise near 1e-9 far from the standard parallels. For a conformal
    // projection its parallel and meridional scales are the same number, so their difference
    // measures that noise, and it is allowed on top of the 1e-9.
    const double proj_noise = std::fabs(parse_double(f[6]) - parse_double(f[8]));
    // This raw difference is only printed; the limit applies to the one with PROJ's own noise
    // taken off.
    scale.take(std::fabs(p.scale - parse_double(f[6])), at);
    scale_beyond_noise.take(std::fabs(p.scale - parse_double(f[6])) - proj_noise, at);
    convergence_factors.take(std::fabs(p.convergence - parse_double(f[7])), at);
  }
  std::cout << "grids compared " << compared << ", skipped (no code PROJ knows) " << skipped
            << ", points " << points << "\n"
            << "worst grid difference (m): " << format_sci(grid_m.value, 3) << " " << grid_m.where
            << "\nworst inverse difference (deg): " << format_sci(back_deg.value, 3) << " "
            << back_deg.where << "\nworst round trip (deg): " << format_sci(round_trip_deg.value, 3)
            << " " << round_trip_deg.where
            << "\nworst point scale vs proj_factors: " << format_sci(scale.value, 3) << " "
            << scale.where << "\nworst point scale vs proj_factors beyond its own noise: "
            << format_sci(scale_beyond_noise.value, 3) << " " << scale_beyond_noise.where
            << "\nworst point scale vs proj -V (8 decimals printed): "
            << format_sci(scale_printed.value, 3) << " " << scale_printed.where
            << "\nworst convergence vs proj -V (deg): " << format_sci(convergence.value, 3) << " "
            << convergence.where << "\nworst convergence vs proj_factors (deg): "
            << format_sci(convergence_factors.value, 3) << " " << convergence_factors.where << "\n";
  // Skipped grids compare nothing, so a minimum count keeps the test from passing when the oracle
  // answers for few of them.
  EXPECT_GT(compared, 400u);
  // The 5 x 5 lattice gives 25 points per compared grid; a shorter reply would otherwise go
  // unnoticed.
  EXPECT_EQ(points, compared * 25);
  // The limit is a tenth of a millimetre on the ground.
  EXPECT_LE(grid_m.value, 1e-4) << grid_m.where;
  EXPECT_LE(back_deg.value, 1e-9) << back_deg.where;
  EXPECT_LE(round_trip_deg.value, 1e-9) << round_trip_deg.where;
  EXPECT_LE(scale_beyond_noise.value, 1e-9) << scale_beyond_noise.where;
  // proj -V prints eight decimals: half a unit of the last one.
  EXPECT_LE(scale_printed.value, 5e-9 + 1e-9) << scale_printed.where;
  EXPECT_LE(convergence.value, 1e-7) << convergence.where;
  EXPECT_LE(convergence_factors.value, 1e-7) << convergence_factors.where;
}

}  // namespace
}  // namespace kestry
