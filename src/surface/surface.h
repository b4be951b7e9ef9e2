#pragma once

// The surface of a prep run as the stages after it read it: the figures the run logs, the
// notes it reports, and the height of each camera station above the LiDAR ground.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestry {

struct Surface {
  std::uint64_t points_read = 0;             // points read by the ground pass
  std::uint64_t cells_2cm_filled_total = 0;  // 2 cm sub-cells holding a ground point
  std::uint16_t rgb_max = 0;                 // largest R, G or B value seen
  std::vector<std::string> notes;            // warnings, in the order they arose
  // Metres from the ground to the camera, by frame key ("C1_" or "C2_" and the frame's Name);
  // one entry per frame that has a ground value.
  std::map<std::string, double> height_above_ground;
};

}  // namespace kestry
