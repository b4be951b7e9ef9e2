// Forward projections per second: Kestry's prepared projection, Kestry's one-shot
// geo::forward (set-up on every call) and PROJ's proj_trans_generic, on the same points
// with the same grid parameters.

#include "base/number_text.h"
#include "geo/crs_from_grid.h"
#include "geo/grid_registry.h"
#include "geo/projection.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <proj.h>

namespace {

using namespace kestry;

constexpr std::size_t POINTS = 4096;

struct Points {
  std::vector<double> lat;
  std::vector<double> lon;
};

// A fixed pseudo-random scatter over the row's area of use.
Points scatter(const GridRecord& row) {
  // The starting state is fixed, so the three benchmarks get identical points for the same row.
  // Latitude and longitude are drawn in turn from one stream; changing the order of the draws
  // changes the points.
  Points p;
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The shift keeps the top 53 bits, as many as a double holds exactly, and the divisor is 2^53,
    // so the result lies in [0, 1).
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  // Rows reaching nearer the pole are cut at 80 degrees: a north limit of 84 gives points up to
  // 80, one of 49 stays 49.
  const double north = std::min(row.north, 80.0);
  for (std::size_t i = 0; i < POINTS; ++i) {
    p.lat.push_back(row.south + (north - row.south) * next());
    p.lon.push_back(row.west + (row.east - row.west) * next());
  }
  return p;
}

// Positions count from 1, so Arg(404) reads index 403.
const GridRecord& row_of(std::int64_t position) { return GRID_REGISTRY.at(position - 1); }

// Builds the PROJ string from the same row that Kestry's CRS comes from. No +units is given, so
// PROJ returns metres, matching the LinearUnit::Metre asked of crs_from_grid. Each parameter is
// added with a leading space, which separates it from the one before.
std::string proj_definition(const GridRecord& row) {
  const auto p = [](const char* key, double v) {
    return std::string(" +") + key + "=" + format_shortest(v);
  };
  std::string s;
  if (row.method == GridMethod::TransverseMercator) {
    s = "+proj=tmerc" + p("lat_0", row.latitude_of_origin) + p("lon_0", row.central_meridian) +
        p("k_0", row.scale_factor);
  } else if (row.method == GridMethod::Lcc1sp) {
    // With one standard parallel, PROJ takes the latitude of origin as lat_1 too, and the scale
    // factor applies there.
    s = "+proj=lcc" + p("lat_1", row.latitude_of_origin) + p("lat_0", row.latitude_of_origin) +
        p("lon_0", row.central_meridian) + p("k_0", row.scale_factor);
  } else {
    // Every other method ends here. Two standard parallels already fix the scale, so no k_0 is
    // passed.
    s = "+proj=lcc" + p("lat_1", row.standard_parallel_1) + p("lat_2", row.standard_parallel_2) +
        p("lat_0", row.latitude_of_origin) + p("lon_0", row.central_meridian);
  }
  return s + p("x_0", row.false_easting) + p("y_0", row.false_northing) +
         p("a", row.semi_major_axis) + p("rf", row.inverse_flattening);
}

void BM_KestryPrepared(benchmark::State& state) {
  const GridRecord& row = row_of(state.range(0));
  const Points pts = scatter(row);
  // Set-up happens once, before the loop, so the loop times only the projection of each point.
  // BM_KestryOneShot pays for set-up inside it.
  auto prepared = PreparedProjection::prepare(*crs_from_grid(row, LinearUnit::Metre));
  if (!prepared) {
    state.SkipWithError("set-up failed");
    return;
  }
  std::vector<double> x(POINTS), y(POINTS);
  for (auto _ : state) {
    for (std::size_t i = 0; i < POINTS; ++i) {
      auto g = prepared->forward(pts.lat[i], pts.lon[i]);
      x[i] = g->easting.value;
      y[i] = g->northing.value;
    }
    benchmark::DoNotOptimize(x.data());
    benchmark::DoNotOptimize(y.data());
  }
  // Each iteration projects all 4096 points, so the reported rate is points per second, comparable
  // across the three benchmarks.
  state.SetItemsProcessed(state.iterations() * POINTS);
}

void BM_KestryOneShot(benchmark::State& state) {
  const GridRecord& row = row_of(state.range(0));
  const Points pts = scatter(row);
  // The row is turned into a CRS outside the loop; what is timed is geo::forward with its own
  // set-up, once per point.
  const Crs crs = *crs_from_grid(row, LinearUnit::Metre);
  std::vector<double> x(POINTS), y(POINTS);
  for (auto _ : state) {
    for (std::size_t i = 0; i < POINTS; ++i) {
      auto g = geo::forward(crs, pts.lat[i], pts.lon[i]);
      x[i] = g->easting.value;
      y[i] = g->northing.value;
    }
    benchmark::DoNotOptimize(x.data());
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * POINTS);
}

void BM_ProjTransGeneric(benchmark::State& state) {
  const GridRecord& row = row_of(state.range(0));
  const Points pts = scatter(row);
  PJ_CONTEXT* ctx = proj_context_create();
  // The projection is tied to this context, so it is destroyed first at the end. When creation
  // fails there is only the context to release.
  PJ* pj = proj_create(ctx, proj_definition(row).c_str());
  if (pj == nullptr) {
    state.SkipWithError("proj_create failed");
    proj_context_destroy(ctx);
    return;
  }
  // A bare projection operation takes radians.
  std::vector<double> lam(POINTS), phi(POINTS), x(POINTS), y(POINTS);
  // Converted before the loop, so the change from degrees is not part of PROJ's time.
  for (std::size_t i = 0; i < POINTS; ++i) {
    lam[i] = proj_torad(pts.lon[i]);
    phi[i] = proj_torad(pts.lat[i]);
  }
  for (auto _ : state) {
    // proj_trans_generic overwrites its input, so each iteration must restore the angles; without
    // this the second pass would take metres for radians. Longitude goes in x and latitude in y.
    // The two copies are counted in PROJ's time.
    std::memcpy(x.data(), lam.data(), POINTS * sizeof(double));
    std::memcpy(y.data(), phi.data(), POINTS * sizeof(double));
    // Strides are in bytes and counts in elements. The null pointers with zero counts leave out
    // height and time.
    proj_trans_generic(pj,
                       PJ_FWD,
                       x.data(),
                       sizeof(double),
                       POINTS,
                       y.data(),
                       sizeof(double),
                       POINTS,
                       nullptr,
                       0,
                       0,
                       nullptr,
                       0,
                       0);
    benchmark::DoNotOptimize(x.data());
    benchmark::DoNotOptimize(y.data());
  }
  state.SetItemsProcessed(state.iterations() * POINTS);
  proj_destroy(pj);
  proj_context_destroy(ctx);
}

// Row 404 UTM zone 13N (Transverse Mercator), 103 ICS83-Bloomington (Lambert 1SP),
// 51 California zone 4 (Lambert 2SP).
BENCHMARK(BM_KestryPrepared)->Arg(404)->Arg(103)->Arg(51);
BENCHMARK(BM_KestryOneShot)->Arg(404)->Arg(103)->Arg(51);
BENCHMARK(BM_ProjTransGeneric)->Arg(404)->Arg(103)->Arg(51);

}  // namespace

BENCHMARK_MAIN();
