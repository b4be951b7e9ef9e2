/*
 * Refuses a coordinate system code that would put the products' extent near 0° N 0° E. Both public
 * checks hand the extent to one point search, which converts its centre and corners to longitude
 * and latitude and returns the first within a given radius. The checks differ in that radius and
 * in the wording of the refusal. No state is kept between calls, and an empty result also covers
 * an extent of which no point could be converted.
 */
#include "null_island.h"

#include "base/number_text.h"
#include "geo/epsg_catalog.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

namespace mesh_ortho {
namespace {

constexpr double EARTH_RADIUS_M = 6371008.8;
constexpr double RADIANS_PER_DEGREE = 0.017453292519943295;
constexpr double NEAR_M = 1000.0;
// The open sea round 0° N 0° E: the nearest land, Cape Three Points in Ghana, is some 575 km
// away, São Tomé further still.
constexpr double OPEN_SEA_M = 500000.0;

// The great-circle distance from 0° N 0° E: a kilometre needs no ellipsoid.
double metres_from_null_island(double lon, double lat) {
  // The spherical law of cosines with one point at latitude and longitude 0, where the sine term
  // drops out. Longitude 0.009, latitude 0 gives about 1001 m, just beyond NEAR_M.
  const double c = std::cos(lat * RADIANS_PER_DEGREE) * std::cos(lon * RADIANS_PER_DEGREE);
  // Outside -1 to 1 acos gives NaN, which the radius test in point_within would take as too far.
  return EARTH_RADIUS_M * std::acos(std::clamp(c, -1.0, 1.0));
}

// The first of the products' centre and corners that lies within `radius_m` of 0° N 0° E on
// grid `code`, with where it lies and how far off; none when every point is further.
struct PointNearNullIsland {
  double e = 0.0;
  double n = 0.0;
  double lon = 0.0;
  double lat = 0.0;
  double metres = 0.0;
};

std::optional<PointNearNullIsland> point_within(
    std::uint32_t code, double min_e, double min_n, double max_e, double max_n, double radius_m) {
  // The centre comes first, so the refusal names it when it qualifies, even if a corner lies
  // nearer. Only these five points are tested, not the area between them.
  const std::pair<double, double> points[] = {{(min_e + max_e) / 2, (min_n + max_n) / 2},
                                              {min_e, min_n},
                                              {max_e, min_n},
                                              {max_e, max_n},
                                              {min_e, max_n}};
  for (const auto& [e, n] : points) {
    const auto lon_lat = kestry::epsg_lon_lat(code, e, n);
    // A point the grid cannot convert is passed over; the others still decide.
    if (!lon_lat) continue;
    const double metres = metres_from_null_island(lon_lat->first, lon_lat->second);
    if (metres <= radius_m)
      return PointNearNullIsland{e, n, lon_lat->first, lon_lat->second, metres};
  }
  return std::nullopt;
}

std::string code_name(std::uint32_t code) {
  const auto found = kestry::find_epsg_crs(code);
  return found ? found->name : std::string("that code");
}

}  // namespace

std::optional<std::string> check_null_island(
    std::uint32_t code, double min_e, double min_n, double max_e, double max_n) {
  const auto near = point_within(code, min_e, min_n, max_e, max_n, NEAR_M);
  if (!near) return std::nullopt;
  return fmt::format(
      "--epsg {} is {}, and on it the products' point at E {}, N {} lies at longitude {}, "
      "latitude {}, {} m from 0° N 0° E: Null Island, where a scanner's own frame lands when "
      "numbers counted from where it was switched on are read as a grid's (G1). Leave --epsg "
      "out, or place the mesh on the ground first.",
      code,
      code_name(code),
      kestry::format_fixed(near->e, 3),
      kestry::format_fixed(near->n, 3),
      kestry::format_fixed(near->lon, 6),
      kestry::format_fixed(near->lat, 6),
      kestry::format_fixed(near->metres, 0));
}

// The refusal states that the mesh has no coordinate system, but nothing here tests that: the
// caller must. Whatever check_null_island refuses is refused here too, so ask that one first to
// get its closer wording.
std::optional<std::string> check_frame_at_sea(
    std::uint32_t code, double min_e, double min_n, double max_e, double max_n) {
  const auto near = point_within(code, min_e, min_n, max_e, max_n, OPEN_SEA_M);
  if (!near) return std::nullopt;
  return fmt::format(
      "--epsg {} is {}, and on it the products' point at E {}, N {} lies at longitude {}, "
      "latitude {}, {} km from 0° N 0° E, in the open sea off Null Island. This mesh has no "
      "coordinate system of its own: its numbers are counted from where the scanner was "
      "switched on, and read as that grid's they land in the sea (G1). Leave --epsg out, or "
      "place the mesh on the ground first.",
      code,
      code_name(code),
      kestry::format_fixed(near->e, 3),
      kestry::format_fixed(near->n, 3),
      kestry::format_fixed(near->lon, 4),
      kestry::format_fixed(near->lat, 4),
      kestry::format_fixed(near->metres / 1000.0, 0));
}

}  // namespace mesh_ortho
