#include "geo/epsg_proj.h"

#include <cmath>
#include <cstring>

#include <proj_experimental.h>

namespace kestry::epsg_proj {
namespace {

// Two definitions that put every sample within a tenth of a millimetre (in their unit) of each
// other compute one grid: the same method under two names differs by rounding alone.
constexpr double SAME_NUMBER = 1e-4;

// Each way across a code's area of use, so that a difference anywhere in it shows.
constexpr int SAMPLES = 5;

Obj two_d(const PJ* crs) {
  if (crs == nullptr) return nullptr;
  return Obj(proj_crs_demote_to_2D(context(), nullptr, crs));
}

// The geodetic system a grid is projected from, as two dimensions.
Obj base_of(const Obj& grid) {
  const Obj geodetic(proj_crs_get_geodetic_crs(context(), grid.get()));
  return two_d(geodetic.get());
}

std::optional<double> prime_meridian_deg(const Obj& crs) {
  const Obj meridian(proj_get_prime_meridian(context(), crs.get()));
  double longitude = 0;
  double radians_per_unit = 0;
  if (!meridian || !proj_prime_meridian_get_parameters(
                       context(), meridian.get(), &longitude, &radians_per_unit, nullptr)) {
    return std::nullopt;
  }
  return longitude * radians_per_unit / RADIANS_PER_DEGREE;
}

// Longitudes and latitudes over the code's area of use, counted in degrees from the prime
// meridian of `base` (Ferro's grids count from Ferro).
std::vector<std::pair<double, double>> sample_points(const Obj& named, const Obj& base) {
  double west = 0, south = 0, east = 0, north = 0;
  if (!proj_get_area_of_use(context(), named.get(), &west, &south, &east, &north, nullptr) ||
      west == -1000 || south == -1000) {
    return {};
  }
  const auto meridian = prime_meridian_deg(base);
  if (!meridian) return {};
  if (east < west) east += 360;  // across the antimeridian
  std::vector<std::pair<double, double>> points;
  for (int i = 0; i < SAMPLES; ++i) {
    for (int j = 0; j < SAMPLES; ++j) {
      const double fx = (i + 0.5) / SAMPLES;
      const double fy = (j + 0.5) / SAMPLES;
      double lon = west + (east - west) * fx - *meridian;
      if (lon > 180) lon -= 360;
      if (lon < -180) lon += 360;
      points.emplace_back(lon, south + (north - south) * fy);
    }
  }
  return points;
}

// The easting and northing `grid` gives each point, in the order GIS programs read them; none
// where PROJ cannot compute the grid at any of them.
std::optional<std::vector<std::pair<double, double>>> grid_numbers(
    const Obj& base, const Obj& grid, const std::vector<std::pair<double, double>>& points) {
  const Obj degrees(proj_crs_alter_cs_angular_unit(
      context(), base.get(), "degree", RADIANS_PER_DEGREE, "EPSG", "9122"));
  if (!degrees) return std::nullopt;
  const Obj operation(
      proj_create_crs_to_crs_from_pj(context(), degrees.get(), grid.get(), nullptr, nullptr));
  const Obj plain = normalised(operation);
  if (!plain) return std::nullopt;
  std::vector<std::pair<double, double>> out;
  for (const auto& [lon, lat] : points) {
    const PJ_COORD c = proj_trans(plain.get(), PJ_FWD, proj_coord(lon, lat, 0, 0));
    if (!std::isfinite(c.xy.x) || !std::isfinite(c.xy.y)) return std::nullopt;
    out.emplace_back(c.xy.x, c.xy.y);
  }
  return out;
}

// Whether a grid's axes, in the order GIS programs read them, point east and north: ESRI's WKT
// 1 has no axes and says exactly that of every grid.
bool east_north(const Obj& grid) {
  return axis_directions(grid) == std::vector<std::string>{"east", "north"};
}

}  // namespace

bool same_grid_by_numbers(const Obj& named, const Obj& system) {
  if (!named || !system || proj_get_type(named.get()) != PJ_TYPE_PROJECTED_CRS ||
      proj_get_type(system.get()) != PJ_TYPE_PROJECTED_CRS) {
    return false;
  }
  const Obj flat_named = two_d(named.get());
  const Obj flat_system = two_d(system.get());
  const Obj base = flat_named ? base_of(flat_named) : nullptr;
  const Obj other_base = flat_system ? base_of(flat_system) : nullptr;
  // PROJ's comparison of two datums is not always the same both ways round (Malongo 1987 is
  // Mhast, Mhast is not Malongo 1987): one geodetic system is one both ways.
  if (!base || !other_base || !equivalent(base, other_base) || !equivalent(other_base, base)) {
    return false;
  }
  const auto unit = axis_unit(flat_named);
  const auto other_unit = axis_unit(flat_system);
  if (!unit || !other_unit || std::fabs(unit->first - other_unit->first) > 1e-12 * unit->first) {
    return false;
  }
  const auto points = sample_points(named, base);
  if (points.empty()) return false;
  const auto mine = grid_numbers(base, flat_named, points);
  const auto theirs = grid_numbers(base, flat_system, points);
  if (mine && theirs) {
    for (std::size_t i = 0; i < points.size(); ++i) {
      if (std::fabs((*mine)[i].first - (*theirs)[i].first) > SAME_NUMBER ||
          std::fabs((*mine)[i].second - (*theirs)[i].second) > SAME_NUMBER) {
        return false;
      }
    }
    return true;
  }
  // PROJ computes neither (EPSG's zoned UTM grid system, whose eastings carry the zone): the
  // text says the same where ESRI's form, which keeps method, parameters, datum and unit but
  // no axes, spells both alike and both grids run east and north.
  if (mine || theirs || !east_north(flat_named) || !east_north(flat_system)) return false;
  const auto text = esri_text(flat_named);
  return text && !text->empty() && text == esri_text(flat_system);
}

}  // namespace kestry::epsg_proj
