#pragma once

// The surface of a prep run: the trajectory text of surface/trajectory.txt, the cloud's colour
// verdict and, when the package is wanted, the ground model around the walk with its
// confidence bands and the height of every camera station above the LiDAR ground.

#include "geo/tool_error.h"
#include "project/project.h"

#include <array>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

enum class ColourVerdict : std::uint8_t {
  NoColour = 0,    // the point format carries no colour (or no point was read)
  EightBit = 1,    // every R, G and B value is below 256
  SixteenBit = 2,  // some value is 256 or more
};

// One 0.5 m cell that holds at least one LiDAR point.
struct GroundCell {
  // The figures first: the first pass touches nothing else.
  double lowest_z_m = std::numeric_limits<double>::infinity();
  std::uint64_t point_count = 0;
  std::uint64_t ground_point_count = 0;
  // Bit 25 r + c is the 2 cm sub-cell in sub-row r and sub-column c (each 0 to 24); bits 625
  // to 639 stay clear.
  std::array<std::uint64_t, 10> occupancy_2cm{};

  void mark_2cm(unsigned bit) { occupancy_2cm[bit / 64] |= std::uint64_t{1} << (bit % 64); }
  [[nodiscard]] unsigned filled_2cm() const {
    unsigned n = 0;
    for (std::uint64_t word : occupancy_2cm) n += static_cast<unsigned>(std::popcount(word));
    return n;
  }
};

// The 0.5 m grid around the walk. Dense only in one byte and one slot per cell.
struct GroundGrid {
  double origin_x = 0.0;  // metres: the lower-left corner
  double origin_y = 0.0;
  std::uint64_t columns = 0;
  std::uint64_t rows = 0;
  std::vector<std::uint8_t> cell_band;    // 0 outside every band, else 1 (nearest) to 5
  std::vector<std::uint32_t> cell_slot;   // 0 without points, else 1 + index into `cells`
  std::vector<GroundCell> cells;          // in the order the cells were first hit
};

struct ConfidenceBand {
  double min_distance_m = 0.0;
  double max_distance_m = 0.0;
  std::uint64_t ground_cells_0p5m = 0;
  std::uint64_t ground_points = 0;
  double ground_points_per_m2 = 0.0;
  std::uint64_t cells_2cm_filled = 0;
  std::uint64_t cells_2cm_total = 0;
  double fill_fraction = 0.0;
};

// The cloud's name in surface/, made from the project's name, so the manifest alone says it.
[[nodiscard]] inline std::string surface_cloud_file_name(std::string_view project_name) {
  return std::string(project_name) + "_Scanner1.las";
}

struct Surface {
  std::string trajectory_text;
  std::filesystem::path cloud_path;
  std::string cloud_file_name;  // "<project>_Scanner1.las"
  bool package_mode = false;
  std::uint64_t posl_sample_count = 0;
  std::vector<std::filesystem::path> files;  // package-relative, in writing order
  std::vector<std::string> notes;            // warnings, in the order they arose
  // surface/'s cloud is a hard link to the export's own cloud: set once the package is written.
  bool cloud_linked = false;
  ColourVerdict colour_verdict = ColourVerdict::NoColour;
  std::uint16_t rgb_max = 0;  // largest R, G or B value seen
  std::uint64_t colour_points = 0;
  std::uint64_t points_read = 0;  // points read by the ground pass; 0 in link mode
  GroundGrid grid;                // empty in link mode
  std::vector<ConfidenceBand> bands;  // five in package mode, none in link mode
  std::uint64_t cells_2cm_filled_total = 0;
  double fill_fraction_near = 0.0;
  double fill_fraction_mid = 0.0;
  double fill_fraction_far = 0.0;
  // Metres from the ground to the camera, by frame key ("C1_" or "C2_" and the frame's Name);
  // one entry per frame that has a ground value.
  std::map<std::string, double> height_above_ground;
  std::optional<double> median_height_above_ground_m;

  // Cells of the ground grid that hold at least one LiDAR point.
  [[nodiscard]] std::uint64_t ground_cell_count() const { return grid.cells.size(); }
};

// Builds the run's surface from the export's Scanner1 cloud and .PosL trajectory. With
// `package_mode` the cloud is read twice to build the ground model; without it only the
// leading points are read for the colour verdict. Reads the cloud and nothing else.
[[nodiscard]] Result<Surface> build_surface(const Project& project, bool package_mode);

}  // namespace kestry
