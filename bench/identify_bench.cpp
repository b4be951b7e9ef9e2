// Identification of an export's grid: every executable registry row tested against every one
// of 10,000 camera stations, on one thread and on all processors.
#include "base/pool.h"
#include "geo/crs_from_grid.h"
#include "geo/grs80.h"
#include "georef/identify.h"
#include "geo/projection.h"

#include <cmath>

#include <benchmark/benchmark.h>

namespace {

using namespace kestry;

constexpr std::size_t STATIONS = 10000;

// 5,000 stations per camera along a 6 km walk on NAD83 / California zone 3 in US survey feet.
const Project& bench_project() {
  // Built on the first call and shared by every later one. Both benchmarks ask for it before their
  // loops, so building it is never timed.
  static const Project project = [] {
    const auto match = find_grid_code(2227);
    const Crs crs = *crs_from_grid(*match->record, LinearUnit::UsSurveyFoot);
    auto projection = PreparedProjection::prepare(crs);
    Project p;
    p.unit = LinearUnit::UsSurveyFoot;
    for (CameraId camera : {CameraId::Camera1, CameraId::Camera2}) {
      // Metres to either side of the path, so the two cameras are 8.5 cm apart at each step.
      const double side = camera == CameraId::Camera1 ? -0.0425 : 0.0425;
      for (std::size_t k = 0; k < STATIONS / 2; ++k) {
        // Distance from the start in metres: the last k, 4999, gives 5998.8.
        const double s = 1.2 * static_cast<double>(k);
        // Radians, growing with distance from 0.3 to about 2.7. It is the bearing from the start
        // to the station, so the stations follow a curve and not a straight line.
        const double heading = 0.3 + 0.0004 * s;
        Frame f;
        f.camera = camera;
        // Metres become degrees with about 111,000 m to a degree of latitude and, at this
        // latitude, 88,200 m to a degree of longitude (111,000 times the cosine of 37.38).
        f.latitude = 37.38 + (s * std::cos(heading) - side * std::sin(heading)) / 111000.0;
        f.longitude = -121.89 + (s * std::sin(heading) + side * std::cos(heading)) / 88200.0;
        const GridPoint g = *projection->forward(f.latitude, f.longitude);
        // Rounded to four decimals of a foot, so the stored grid coordinates differ from the exact
        // projection by up to about 0.00005 ft, and a comparison with the right grid does not come
        // out at zero.
        f.easting = {std::round(g.easting.value * 1e4) / 1e4, LinearUnit::UsSurveyFoot};
        f.northing = {std::round(g.northing.value * 1e4) / 1e4, LinearUnit::UsSurveyFoot};
        f.h_ell = {131.0, LinearUnit::UsSurveyFoot};
        f.height = {237.6, LinearUnit::UsSurveyFoot};
        p.frames.push_back(f);
      }
    }
    return p;
  }();
  return project;
}

// Arg: pool threads, 0 for one per processor.
void BM_RankCandidates(benchmark::State& state) {
  const Project& project = bench_project();
  Pool pool(static_cast<std::size_t>(state.range(0)));
  // The label asks the pool for its size, because the argument 0 does not tell how many threads
  // were started.
  state.SetLabel("threads=" + std::to_string(pool.threads()) + ", " + std::to_string(STATIONS) +
                 " stations");
  // Prepared before the loop, so only the ranking is timed. BM_IdentifyGeoreference passes the
  // project alone, and whatever it derives from the frames counts in its time.
  const std::vector<CameraStation> stations = camera_stations(project.frames);
  for (auto _ : state) {
    auto ranked = pool.run([&] { return rank_candidates(project, stations); });
    benchmark::DoNotOptimize(ranked);
  }
}
// Wall time is what shows the gain from more threads; CPU time would not compare the two pool
// sizes.
BENCHMARK(BM_RankCandidates)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdentifyGeoreference(benchmark::State& state) {
  const Project& project = bench_project();
  Pool pool(static_cast<std::size_t>(state.range(0)));
  state.SetLabel("threads=" + std::to_string(pool.threads()) + ", " + std::to_string(STATIONS) +
                 " stations");
  for (auto _ : state) {
    auto identified = pool.run([&] { return identify_georeference(project, CrsChoice{}); });
    benchmark::DoNotOptimize(identified);
  }
}
BENCHMARK(BM_IdentifyGeoreference)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
