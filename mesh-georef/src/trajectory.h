#pragma once

#include "georef_error.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace mesh_georef {

// One usable .PosI line: its time stamp and local metres.
struct TrajectoryEpoch {
  double t = 0.0;
  double x = 0.0;
  double y = 0.0;
};

struct Trajectory {
  std::vector<TrajectoryEpoch> epochs;  // file order
  // The largest difference between the local columns and the local metres the latitude and
  // longitude columns encode; 0 when no line has local columns.
  double agreement_m = 0.0;
};

// Adds one .PosI line to the trajectory; a line without a time and a position is skipped.
void add_posi_line(std::string_view line, Trajectory& trajectory);

// Streams the .PosI line by line.
[[nodiscard]] std::expected<Trajectory, GeorefError> read_posi(const std::filesystem::path& path);

}  // namespace mesh_georef
