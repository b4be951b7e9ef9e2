#pragma once

#include "gnss_log.h"
#include "trajectory.h"

#include <cstdint>
#include <span>
#include <vector>

namespace mesh_georef {

// A trajectory epoch and the fix taken at the same instant.
struct EpochPair {
  double t = 0.0;
  double x = 0.0;
  double y = 0.0;
  double tod = 0.0;
  double lat = 0.0;  // radians
  double lon = 0.0;  // radians
  std::uint8_t quality = 0;
  std::uint8_t satellites = 0;
};

// Pairs each fix with the epoch within 0.01 s of it, in fix order. A fix's time of day is
// placed on the trajectory's clock within half a day of the first epoch.
[[nodiscard]] std::vector<EpochPair> pair_epochs(std::span<const TrajectoryEpoch> epochs,
                                                 std::span<const GgaFix> fixes);

}  // namespace mesh_georef
