// Ranking every executable registry grid against the camera stations.

#include "base/number_text.h"
#include "base/pool.h"
#include "geo/crs_from_grid.h"
#include "geo/projection.h"
#include "georef/identify.h"
#include "project/imu_point.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kestry {
namespace {

// What the unit refusal of --crs adds: the named grid's unit against the export's, the same
// grid's code in the export's unit when the table has one, and what the run makes of the
// coordinates without --crs.
std::string crs_unit_advice(std::uint32_t code,
                            const GridCodeMatch& match,
                            LinearUnit project_unit,
                            const std::string& without_crs) {
  std::string text = "--crs EPSG:" + format_uint(code) + " (" +
                     epsg_label(*match.code, grid_zone_name(*match.record)) + ") is a grid in " +
                     std::string(grid_unit_name(match.code->unit)) +
                     ", and this export's Easting/Northing are in " +
                     std::string(grid_unit_name(grid_unit_of(project_unit)));
  if (const GridCode* same_grid = choose_grid_code(*match.record, project_unit)) {
    text += ". The same grid in " + std::string(grid_unit_name(grid_unit_of(project_unit))) +
            " is --crs EPSG:" + format_uint(same_grid->code);
  }
  return text + ". " + without_crs;
}

double median_of(std::vector<double> values) {
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n % 2 == 1) return values[n / 2];
  return (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// The station's residual against one projected point, metres; none when the units differ or
// the residual is not finite.
std::optional<double> residual_m(const CameraStation& station, const GridPoint& projected) {
  if (projected.easting.unit != station.easting.unit ||
      projected.northing.unit != station.northing.unit) {
    return std::nullopt;
  }
  const double de =
      to_metres(station.easting.value - projected.easting.value, station.easting.unit);
  const double dn =
      to_metres(station.northing.value - projected.northing.value, station.northing.unit);
  const double r = std::hypot(de, dn);
  if (!std::isfinite(r)) return std::nullopt;
  return r;
}

std::optional<GridCandidate> test_prepared(const PreparedProjection& projection,
                                           const Crs& crs,
                                           const GridRecord& row,
                                           const std::vector<CameraStation>& stations) {
  std::vector<double> residuals;
  residuals.reserve(stations.size());
  double largest = 0.0;
  double sum_squares = 0.0;
  for (const CameraStation& station : stations) {
    auto projected = projection.forward(station.latitude, station.longitude);
    if (!projected) return std::nullopt;
    auto r = residual_m(station, *projected);
    if (!r) return std::nullopt;
    largest = std::max(largest, *r);
    sum_squares += *r * *r;
    residuals.push_back(*r);
  }
  GridCandidate candidate;
  candidate.crs = crs;
  candidate.grid = &row;
  candidate.max_residual_m = largest;
  candidate.rms_residual_m = std::sqrt(sum_squares / static_cast<double>(stations.size()));
  candidate.median_residual_m = median_of(std::move(residuals));
  candidate.n_stations = stations.size();
  return candidate;
}

std::string no_stations_text() {
  return format_guard(Guard::G2CrsIdentification) +
         ": the project has no camera stations to measure";
}

}  // namespace

std::vector<CameraStation> camera_stations(const std::vector<Frame>& frames) {
  std::vector<CameraStation> stations;
  stations.reserve(frames.size());
  for (const Frame& frame : frames) {
    stations.push_back(
        {frame.latitude, frame.longitude, frame.easting, frame.northing, frame.camera});
  }
  return stations;
}

std::optional<std::vector<CameraStation>> imu_point_stations(const Project& project) {
  std::vector<CameraStation> stations;
  stations.reserve(project.frames.size());
  for (const Frame& frame : project.frames) {
    const auto lever = camera_lever_m(project, frame.camera);
    if (!lever) return std::nullopt;
    const auto [east_m, north_m] = imu_point_grid_m(frame, *lever);
    // Each station keeps its frame's units, so the unit checks downstream see the export.
    stations.push_back({frame.latitude,
                        frame.longitude,
                        Length{from_metres(east_m, frame.easting.unit), frame.easting.unit},
                        Length{from_metres(north_m, frame.northing.unit), frame.northing.unit},
                        frame.camera});
  }
  return stations;
}

std::pair<double, double> station_centroid(const std::vector<Frame>& frames) {
  // The plain mean of +179.9999 and -179.9999 is 0, half a world away: the grid's convergence
  // there would be taken many degrees wrong. Longitudes are taken on the first frame's side of
  // the 180th meridian; one that needs no turn is summed as read.
  const double first = frames.empty() ? 0.0 : frames.front().longitude;
  double lat = 0.0;
  double lon = 0.0;
  for (const Frame& frame : frames) {
    lat += frame.latitude;
    double l = frame.longitude;
    if (l - first > 180.0) {
      l -= 360.0;
    } else if (l - first < -180.0) {
      l += 360.0;
    }
    lon += l;
  }
  const double n = static_cast<double>(frames.size());
  double mean_lon = lon / n;
  if (mean_lon > 180.0) {
    mean_lon -= 360.0;
  } else if (mean_lon < -180.0) {
    mean_lon += 360.0;
  }
  return {lat / n, mean_lon};
}

std::optional<GridCandidate> test_candidate(const Crs& crs,
                                            const GridRecord& row,
                                            const std::vector<CameraStation>& stations) {
  auto projection = PreparedProjection::prepare(crs);
  if (!projection) return std::nullopt;
  return test_prepared(*projection, crs, row, stations);
}

Result<std::vector<GridCandidate>> rank_candidates(const Project& project,
                                                   const std::vector<CameraStation>& stations) {
  if (project.frames.empty() || stations.empty()) {
    return fail(ToolError::Refused{no_stations_text()});
  }
  const auto [lat, lon] = station_centroid(project.frames);

  struct RowTest {
    const GridRecord* row = nullptr;
    Crs crs;
    bool covers_centroid = false;
    std::optional<GridCandidate> candidate;
  };
  std::vector<RowTest> tests;
  tests.reserve(GRID_REGISTRY.size());
  for (const GridRecord& row : GRID_REGISTRY) {
    auto crs = crs_from_grid(row, project.unit);
    if (!crs) continue;
    tests.push_back({&row, std::move(*crs), in_area_of_use(row, lat, lon), std::nullopt});
  }

  // Each row is set up once and tested on its own; the slots keep registry order, so the
  // list below never depends on how the rows were spread over the threads.
  parallel_map(tests.size(), [&](std::size_t i) {
    RowTest& test = tests[i];
    if (auto projection = PreparedProjection::prepare(test.crs)) {
      test.candidate = test_prepared(*projection, test.crs, *test.row, stations);
    }
  });

  std::vector<GridCandidate> candidates;
  for (bool first_group : {true, false}) {
    for (RowTest& test : tests) {
      if (test.covers_centroid == first_group && test.candidate) {
        candidates.push_back(std::move(*test.candidate));
      }
    }
  }
  std::stable_sort(
      candidates.begin(), candidates.end(), [](const GridCandidate& a, const GridCandidate& b) {
        return a.max_residual_m < b.max_residual_m;
      });
  return candidates;
}

Result<GridCandidate> resolve_crs_option(const Project& project,
                                         std::uint32_t code,
                                         const std::vector<CameraStation>& stations) {
  const auto match = find_grid_code(code);
  if (!match) {
    auto without_crs = without_crs_outcome(project, stations);
    if (!without_crs) return std::unexpected(std::move(without_crs.error()));
    // A geographic code (EPSG:4326 and its kin), or a grid of another continent: say what
    // --crs takes.
    return fail(ToolError::Refused{
        "--crs EPSG:" + format_uint(code) + " is not one of the " +
        format_uint(count_grid_codes()) + " EPSG codes in Kestry's table (" +
        format_uint(GRID_REGISTRY_ROWS) + " grids, " + std::string(GRID_REGISTRY_PROVENANCE) +
        "). The table holds " + std::string(GRID_TABLE_COVERAGE) +
        "; --crs takes one of those, the grid the Easting/Northing columns are in, not a "
        "geographic system of latitude and longitude such as EPSG:4326. " +
        *without_crs});
  }
  const std::optional<LinearUnit> code_unit = linear_unit_of(match->code->unit);
  if (!code_unit || *code_unit != project.unit) {
    auto without_crs = without_crs_outcome(project, stations);
    if (!without_crs) return std::unexpected(std::move(without_crs.error()));
    // An international-foot code names neither unit of the error type; it is reported as
    // the project's unit against the other one.
    const LinearUnit other =
        code_unit
            ? *code_unit
            : (project.unit == LinearUnit::Metre ? LinearUnit::UsSurveyFoot : LinearUnit::Metre);
    return fail(ToolError::UnitMismatch{
        project.unit, other, crs_unit_advice(code, *match, project.unit, *without_crs)});
  }
  const GridRecord& row = *match->record;
  auto crs = crs_from_grid(row, *code_unit);
  if (!crs) {
    return fail(ToolError::Refused{
        "CRS_METHOD_UNSUPPORTED: --crs EPSG:" + format_uint(code) + " (" +
        std::string(grid_zone_name(row)) + ") uses " + std::string(row.unsupported_method) +
        ", which this build does not implement. Kestry ships Lambert Conformal Conic 1SP and 2SP "
        "and Transverse Mercator; it cannot CHECK those columns, which is a different statement "
        "from saying they are wrong. Deliver the geodetic-only output instead."});
  }
  auto candidate = test_candidate(*crs, row, stations);
  if (!candidate) {
    return fail(ToolError::Refused{"--crs EPSG:" + format_uint(code) + " (" + crs->name +
                                   ") cannot project this track at all"});
  }
  return std::move(*candidate);
}

bool same_projection_up_to_false_origin(const GridRecord& a, const GridRecord& b) {
  // EPSG defines some zones in feet and rounds their false origin there; converted back to
  // metres such a zone differs from its metre twin by about a millimetre at most.
  constexpr double FALSE_ORIGIN_TOLERANCE_M = 0.0011;
  // A parameter the method does not use is NaN in both rows.
  const auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
  return a.method == b.method && same(a.semi_major_axis, b.semi_major_axis) &&
         same(a.inverse_flattening, b.inverse_flattening) &&
         same(a.latitude_of_origin, b.latitude_of_origin) &&
         same(a.central_meridian, b.central_meridian) &&
         same(a.standard_parallel_1, b.standard_parallel_1) &&
         same(a.standard_parallel_2, b.standard_parallel_2) &&
         same(a.scale_factor, b.scale_factor) &&
         std::fabs(a.false_easting - b.false_easting) <= FALSE_ORIGIN_TOLERANCE_M &&
         std::fabs(a.false_northing - b.false_northing) <= FALSE_ORIGIN_TOLERANCE_M;
}

std::optional<NamedResidual> nearest_different_grid(const std::vector<GridCandidate>& candidates,
                                                    const GridRecord* best_row) {
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const GridRecord* row = candidates[i].grid;
    if (row == best_row) continue;
    if (row != nullptr && best_row != nullptr &&
        same_projection_up_to_false_origin(*row, *best_row)) {
      continue;
    }
    return NamedResidual{candidates[i].crs.name, candidates[i].max_residual_m};
  }
  return std::nullopt;
}

}  // namespace kestry
