#pragma once

#include "geo/core_types.h"
#include "geo/crs.h"
#include "geo/grid_registry.h"
#include "geo/tool_error.h"
#include "georef/anchor.h"
#include "georef/crs_choice.h"
#include "georef/georeference.h"
#include "project/project.h"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kestry {

// A frame as the identification compares it: its geodetic columns against the grid point
// they describe (the camera centre, or the IMU point when the columns hold the IMU).
struct CameraStation {
  double latitude = 0.0;  // degrees
  double longitude = 0.0;
  Length easting;
  Length northing;
  CameraId camera = CameraId::Camera1;
};

struct GridCandidate {
  Crs crs;                           // built for the project's unit
  const GridRecord* grid = nullptr;  // the registry row: same row, same grid
  double max_residual_m = 0.0;
  double median_residual_m = 0.0;
  double rms_residual_m = 0.0;
  std::uint64_t n_stations = 0;
};

struct IdentifyOutcome {
  Georeference georeference;
  std::vector<GuardVerdict> verdicts;  // sorted by guard
};

// Finds the grid of the project's coordinates, measures them, fits the anchor and decides
// the class. Verdicts G2, G3, G13 and G14 (G2 absent when G1 tripped).
[[nodiscard]] Result<IdentifyOutcome> identify_georeference(const Project& project,
                                                            CrsChoice choice);

// Every executable registry row tested against every station, best first.
[[nodiscard]] Result<std::vector<GridCandidate>> rank_candidates(
    const Project& project, const std::vector<CameraStation>& stations);

[[nodiscard]] std::optional<GridCandidate> test_candidate(
    const Crs& crs, const GridRecord& row, const std::vector<CameraStation>& stations);

// What a run of this export without --crs delivers, in the words of the refusals of --crs: the
// grid Kestry identifies, or the class the run falls to.
[[nodiscard]] Result<std::string> without_crs_outcome(const Project& project,
                                                      const std::vector<CameraStation>& stations);

[[nodiscard]] Result<GridCandidate> resolve_crs_option(const Project& project,
                                                       std::uint32_t code,
                                                       const std::vector<CameraStation>& stations);

// G2. With imu_lever_applied the message says that the stations were walked at the IMU point.
// When no grid is identified, `kind` says what the Easting/Northing are instead.
[[nodiscard]] GuardVerdict identification_verdict(const std::vector<GridCandidate>& candidates,
                                                  bool crs_option_given,
                                                  bool imu_lever_applied,
                                                  GridKind kind = GridKind::LocalFrame);

// G3, from baselines along each camera's stations.
[[nodiscard]] Result<GuardVerdict> ground_scale_verdict(const std::vector<CameraStation>& stations);

// What the Easting/Northing are, judged once for every page and file of the run: a grid of the
// table (class A, or one a grid named with --crs kept from being identified), a genuine
// projection the table does not hold, or a local frame.
[[nodiscard]] GridKind judge_grid_kind(GeorefClass georef_class,
                                       const std::optional<Anchor>& anchor,
                                       const GuardVerdict& g3,
                                       bool table_grid_fits);

[[nodiscard]] GeorefClass classify_project(const Project& project,
                                           const std::vector<CameraStation>& stations,
                                           bool g2_not_passed);

// The first candidate after the best whose row is a genuinely different grid.
[[nodiscard]] std::optional<NamedResidual> nearest_different_grid(
    const std::vector<GridCandidate>& candidates, const GridRecord* best_row);

// Whether two rows are one projection up to EPSG's foot rounding of the false origin.
[[nodiscard]] bool same_projection_up_to_false_origin(const GridRecord& a, const GridRecord& b);

[[nodiscard]] CrsIdentification build_crs_identification(
    const std::optional<NamedResidual>& runner_up,
    const std::vector<GridCandidate>& candidates,
    const Project& project,
    bool from_crs_option,
    const GridRecord& row,
    double best_residual_m);

// Means over all frames. A longitude more than 180 degrees from the first frame's is taken one
// turn nearer to it before it is summed, and the mean is brought back into [-180, 180], so a
// track across the 180th meridian has its centroid on the track; elsewhere the mean is the
// plain one.
[[nodiscard]] std::pair<double, double> station_centroid(const std::vector<Frame>& frames);

// One station per frame, in frame order, at the camera centre: the grid columns as read.
[[nodiscard]] std::vector<CameraStation> camera_stations(const std::vector<Frame>& frames);

// One station per frame, in frame order, at the IMU point: each frame's Easting/Northing
// moved by the east and north of R t, t the lever its camera publishes (cam_imu_trans).
// None when a camera with frames publishes no lever, since then the stations cannot all
// be put on the IMU point.
[[nodiscard]] std::optional<std::vector<CameraStation>> imu_point_stations(const Project& project);

// Length of the local plane between two geodetic points on GRS80, metres.
[[nodiscard]] double local_plane_geodesic_m(double lat_p_deg,
                                            double lon_p_deg,
                                            double lat_q_deg,
                                            double lon_q_deg);

}  // namespace kestry
