#pragma once

// The georeference a run settles on: the identified grid, the class, the anchor and the
// figures that back them. Plain records, kept apart from the identification so that the
// project model can hold one without depending on how it is found.

#include "geo/core_types.h"
#include "geo/crs.h"
#include "georef/anchor.h"
#include "georef/grid_kind.h"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kestry {

// A grid's name and its largest horizontal residual in metres.
using NamedResidual = std::pair<std::string, double>;

struct CrsIdentification {
  std::vector<std::string> identified_grid;  // every zone name of the identified row
  std::optional<std::string> identified_epsg_label;
  // (EPSG code, unit name, datum label), one per code of the row, in the row's order.
  std::vector<std::tuple<std::uint32_t, std::string, std::string>> identified_epsg_candidates;
  std::string identified_from;  // "zone_table" or "crs_option"
  double identification_residual_mm = 0.0;
  std::uint64_t n_candidates_executed = 0;
  std::optional<NamedResidual> nearest_rejected;
  std::string table_snapshot;
  std::string parameters_from;
  std::string caveat;
};

struct Georeference {
  GeorefClass georef_class = GeorefClass::C;
  GridKind grid_kind = GridKind::LocalFrame;
  std::optional<Crs> crs;  // class A only
  std::optional<CrsIdentification> identification;
  double residual_m = 0.0;  // NaN without a candidate
  std::optional<NamedResidual> runner_up;
  double convergence_deg = 0.0;
  double point_scale = 1.0;
  bool geodetic_columns_are_imu = false;
  Length geoid_separation;  // in the project's unit
  double geoid_separation_sd_m = 0.0;
  std::optional<Anchor> anchor;
};

}  // namespace kestry
