#pragma once

// The georeference records that the CRS identification and the anchor fit produce. They are
// declared here until the geodesy module provides them; the manifest only carries them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "geo/core_types.h"
#include "geo/crs.h"

namespace kestry {

enum class AnchorClass : std::uint8_t { ClassA, ClassB, ClassBDegraded, Refused };

struct Anchor {
  std::string model;
  std::string ellipsoid;
  AnchorClass anchor_class = AnchorClass::Refused;
  double tangent_lat_deg = 0.0;
  double tangent_lon_deg = 0.0;
  double tangent_h_ell_m = 0.0;
  std::array<double, 3> translation_m{};  // east, north, up
  double residual_max_mm = 0.0;
  double residual_rms_mm = 0.0;
  double scale_ppm = 0.0;
  double rotation_from_identity_deg = 0.0;
  std::uint64_t n_rows = 0;
  bool lever_applied = false;
};

// (EPSG code, unit name, datum label)
using EpsgCandidate = std::tuple<std::uint32_t, std::string, std::string>;
// (grid name, largest residual in metres)
using NamedResidual = std::pair<std::string, double>;

struct CrsIdentification {
  std::vector<std::string> identified_grid;
  std::optional<std::string> identified_epsg_label;
  std::vector<EpsgCandidate> identified_epsg_candidates;
  std::string identified_from;
  double identification_residual_mm = 0.0;
  std::uint64_t n_candidates_executed = 0;
  std::optional<NamedResidual> nearest_rejected;
  std::string table_snapshot;
  std::string parameters_from;
  std::string caveat;
};

struct Georeference {
  GeorefClass georef_class = GeorefClass::C;
  std::optional<Crs> crs;
  std::optional<CrsIdentification> identification;
  double residual_m = 0.0;  // NaN when there was no identification
  std::optional<NamedResidual> runner_up;
  double convergence_deg = 0.0;
  double point_scale = 1.0;
  bool geodetic_columns_are_imu = false;
  Length geoid_separation;
  double geoid_separation_sd_m = 0.0;
  std::optional<Anchor> anchor;
};

}  // namespace kestry
