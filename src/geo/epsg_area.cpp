#include "geo/epsg_catalog.h"
#include "geo/epsg_proj.h"

#include <cmath>

#include <proj_experimental.h>

namespace kestry {

using namespace epsg_proj;

namespace {

// The longitude of a geographic system's prime meridian, in degrees east of Greenwich.
std::optional<double> prime_meridian_degrees(const Obj& geographic) {
  const Obj meridian(proj_get_prime_meridian(context(), geographic.get()));
  if (!meridian) return std::nullopt;
  double longitude = 0;
  double radians_per_unit = 0;
  if (!proj_prime_meridian_get_parameters(
          context(), meridian.get(), &longitude, &radians_per_unit, nullptr)) {
    return std::nullopt;
  }
  return longitude * radians_per_unit / RADIANS_PER_DEGREE;
}

}  // namespace

std::optional<AreaOfUse> epsg_area_of_use(std::uint32_t code) {
  const Obj obj = from_code(code);
  if (!obj) return std::nullopt;
  AreaOfUse area;
  const char* name = nullptr;
  if (!proj_get_area_of_use(
          context(), obj.get(), &area.west, &area.south, &area.east, &area.north, &name)) {
    return std::nullopt;
  }
  if (area.west == -1000 || area.south == -1000) return std::nullopt;  // PROJ's "unknown"
  if (name != nullptr) area.name = name;
  return area;
}

namespace {

std::optional<std::pair<double, double>> lon_lat_on(const Obj& crs,
                                                    double easting,
                                                    double northing) {
  if (!crs) return std::nullopt;
  const Obj geographic(proj_crs_get_geodetic_crs(context(), crs.get()));
  if (!geographic) return std::nullopt;
  // A grid on the Paris, Ferro or Bern meridian has a geographic system counted from that
  // meridian, in grads for Paris, while areas of use and every reader count degrees from
  // Greenwich: the point is read in degrees, then carried over by the meridian's own longitude.
  const Obj degrees(proj_crs_alter_cs_angular_unit(
      context(), geographic.get(), "degree", RADIANS_PER_DEGREE, "EPSG", "9122"));
  const auto meridian = prime_meridian_degrees(geographic);
  if (!degrees || !meridian) return std::nullopt;
  const Obj operation(
      proj_create_crs_to_crs_from_pj(context(), crs.get(), degrees.get(), nullptr, nullptr));
  const Obj plain = normalised(operation);
  if (!plain) return std::nullopt;
  const PJ_COORD out = proj_trans(plain.get(), PJ_FWD, proj_coord(easting, northing, 0, 0));
  if (!std::isfinite(out.xy.x) || !std::isfinite(out.xy.y)) return std::nullopt;
  double lon = out.xy.x + *meridian;
  if (lon > 180.0) lon -= 360.0;
  if (lon < -180.0) lon += 360.0;
  return std::pair{lon, out.xy.y};
}

}  // namespace

std::optional<std::pair<double, double>> epsg_lon_lat(std::uint32_t code,
                                                      double easting,
                                                      double northing) {
  return lon_lat_on(from_code(code), easting, northing);
}

std::optional<std::pair<double, double>> wkt_lon_lat(std::string_view wkt,
                                                     double easting,
                                                     double northing) {
  return lon_lat_on(grid_of(from_wkt(wkt)), easting, northing);
}

std::optional<std::pair<double, double>> epsg_carry(std::uint32_t from,
                                                   double easting,
                                                   double northing,
                                                   std::uint32_t to) {
  const Obj source = from_code(from);
  const Obj target = from_code(to);
  if (!source || !target) return std::nullopt;
  const Obj operation(
      proj_create_crs_to_crs_from_pj(context(), source.get(), target.get(), nullptr, nullptr));
  // Easting first on both sides, whatever order EPSG gives the axes.
  const Obj plain = normalised(operation);
  if (!plain) return std::nullopt;
  const PJ_COORD out = proj_trans(plain.get(), PJ_FWD, proj_coord(easting, northing, 0, 0));
  if (!std::isfinite(out.xy.x) || !std::isfinite(out.xy.y)) return std::nullopt;
  return std::pair{out.xy.x, out.xy.y};
}

bool inside_area(const AreaOfUse& area, double lon, double lat) {
  if (lat < area.south || lat > area.north) return false;
  if (area.west <= area.east) return lon >= area.west && lon <= area.east;
  return lon >= area.west || lon <= area.east;  // across the antimeridian
}

}  // namespace kestry
