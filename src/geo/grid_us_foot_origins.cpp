/*
 * Finds a grid's false origin in US survey feet by resolving the code to its registry row, then
 * searching a table keyed by that row's position.
 */
#include "geo/grid_us_foot_origins.h"

#include "geo/grid_registry.h"

#include <algorithm>

namespace kestry {

std::optional<UsFootFalseOrigin> epsg_us_foot_false_origin(std::uint32_t code) {
  const std::optional<GridCodeMatch> match = find_grid_code(code);
  if (!match || match->code->unit != GridUnit::UsSurveyFoot) return std::nullopt;
  const auto position = static_cast<std::uint16_t>(match->row + 1);
  // The binary search relies on US_FOOT_ORIGINS ascending by position, counted from 1.
  const auto it = std::lower_bound(
      US_FOOT_ORIGINS.begin(),
      US_FOOT_ORIGINS.end(),
      position,
      [](const UsFootOriginRow& row, std::uint16_t wanted) { return row.position < wanted; });
  if (it == US_FOOT_ORIGINS.end() || it->position != position) return std::nullopt;
  return UsFootFalseOrigin{it->false_easting_us_ft, it->false_northing_us_ft};
}

}  // namespace kestry
