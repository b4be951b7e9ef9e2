#pragma once

// The guards that compare the planar Easting/Northing with the geodetic Latitude/Longitude:
// the arc-length ratio (G4) and what the geodetic columns describe (G8).

#include "geo/tool_error.h"
#include "project/project.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kestry {

// Vincenty's inverse formula on GRS80: metres between two points given in degrees.
[[nodiscard]] double vincenty_distance(double lat1_deg,
                                       double lon1_deg,
                                       double lat2_deg,
                                       double lon2_deg);

enum class ColumnMeaning : std::uint8_t { TrackCamera = 0, ImuPoint = 1, NoPair = 2 };

struct CrossCameraDiscrimination {
  double geodesic_median_m = 0.0;  // not set with NoPair
  double planar_median_m = 0.0;
  ColumnMeaning columns = ColumnMeaning::NoPair;
};

// Pairs the k-th Camera1 frame with the k-th Camera2 frame and compares their separations.
[[nodiscard]] CrossCameraDiscrimination cross_camera_discriminator(std::span<const Frame> frames);

// The trimmed texts of the file's <coordinates> elements, in order.
[[nodiscard]] Result<std::vector<std::string>> read_kml_coordinates(
    const std::filesystem::path& path);
[[nodiscard]] Result<std::vector<std::string>> parse_kml_coordinates(
    std::string_view text, const std::filesystem::path& path);

[[nodiscard]] GuardVerdict arc_length_verdict(const Project& project, ColumnMeaning columns);
[[nodiscard]] GuardVerdict geodetic_column_verdict(const Project& project);

}  // namespace kestry
