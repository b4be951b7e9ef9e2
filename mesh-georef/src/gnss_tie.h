#pragma once

#include "base/engine_sink.h"
#include "geo/crs.h"
#include "georef_error.h"
#include "mesh_georeference.h"
#include "mesh_job.h"
#include "similarity_fit.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace mesh_georef {

// The placement of a local-frame mesh on its grid, recovered from the GNSS log.
struct TieResult {
  std::filesystem::path gnss_log;
  Similarity similarity;  // locked to the grid's point scale; grid in metres
  ResidualStats residuals;
  std::uint64_t pairs = 0;
  std::uint64_t autonomous_pairs = 0;  // fix quality 1
  std::uint8_t best_quality = 0;
};

struct GridPosition {
  double easting_m = 0.0;
  double northing_m = 0.0;
};

struct GridFactors {
  double convergence_deg = 0.0;
  double point_scale = 0.0;
};

// A fix's position on the grid (a Crs in metres); the error is the geodesy's text.
[[nodiscard]] std::expected<GridPosition, std::string> fix_to_grid(const kestry::Crs& crs,
                                                                   double lat_rad,
                                                                   double lon_rad);

// Grid convergence and point scale at a position given in radians.
[[nodiscard]] std::expected<GridFactors, std::string> grid_factors(const kestry::Crs& crs,
                                                                   double lat_rad,
                                                                   double lon_rad);

// The SITE block: where the local origin lands.
[[nodiscard]] std::expected<void, std::string> report_site(const Similarity& locked,
                                                           const kestry::Crs& crs,
                                                           kestry::GridUnit delivery,
                                                           kestry::EngineSink& sink);

// Ties the job's local frame to its grid through the trajectory and the GNSS log found at
// `gnss_location` (a log file or a folder holding one), and writes the TIE, ACCURACY and SITE
// blocks.
[[nodiscard]] std::expected<TieResult, GeorefError> tie_to_gnss(
    const MeshJob& job, const std::filesystem::path& gnss_location, kestry::EngineSink& sink);

// The placement the renderer applies: the tie's locked similarity in the delivery unit, with
// the job's WKT and code and the tie's source text.
[[nodiscard]] MeshGeoreference georeference_of_tie(const TieResult& tie, const MeshJob& job);

}  // namespace mesh_georef
