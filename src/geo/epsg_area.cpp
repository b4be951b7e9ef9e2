/*
 * Places systems and points on the Earth: the area a code is meant for, the longitude and latitude
 * of a grid point, the same point on another system, and the codes that put an easting and
 * northing near a given area. Codes and WKT are both turned into PROJ objects and then share the
 * same helpers; what PROJ cannot look up or compute gives an empty optional. The search widens the
 * area, asks PROJ for grids touching it, converts the point from each and keeps those landing
 * inside. Its answers are remembered across calls, under a mutex.
 */
#include "geo/epsg_catalog.h"
#include "geo/epsg_proj.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include <proj_experimental.h>

namespace kestry {

using namespace epsg_proj;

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
  const auto to_degrees = grid_degrees(crs, false);
  if (!to_degrees) return std::nullopt;
  const PJ_COORD out =
      proj_trans(to_degrees->operation.get(), PJ_FWD, proj_coord(easting, northing, 0, 0));
  // PROJ reports a failed transformation by infinite coordinates, so this is the check for
  // failure.
  if (!std::isfinite(out.xy.x) || !std::isfinite(out.xy.y)) return std::nullopt;
  // Areas of use count from Greenwich, so the meridian's own longitude is added and the sum
  // brought back into range: 179 on a meridian at 2.5 is 181.5, which becomes -178.5.
  double lon = out.xy.x + to_degrees->meridian_deg;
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

namespace {

std::optional<std::string> geographic_name(const Obj& crs) {
  if (!crs) return std::nullopt;
  const Obj geographic(proj_crs_get_geodetic_crs(context(), crs.get()));
  const char* name = geographic ? proj_get_name(geographic.get()) : nullptr;
  if (name == nullptr) return std::nullopt;
  // The text belongs to `geographic` and goes with it, so the caller gets a copy.
  return std::string(name);
}

}  // namespace

std::optional<std::string> epsg_geographic_name(std::uint32_t code) {
  return geographic_name(from_code(code));
}

std::optional<std::string> wkt_geographic_name(std::string_view wkt) {
  return geographic_name(grid_of(from_wkt(wkt)));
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
  // A geographic target gives longitude first, still counted from its own prime meridian, unlike
  // `lon_lat_on`.
  return std::pair{out.xy.x, out.xy.y};
}

namespace {

// The box of `area` widened by `reach_m` on every side, as PROJ's search takes it; the whole
// Earth where the widening passes a pole or wraps the longitudes round.
AreaOfUse widened(const AreaOfUse& area, double reach_m) {
  constexpr double METRES_PER_DEGREE = 111195.0;
  const double dlat = reach_m / METRES_PER_DEGREE;
  AreaOfUse box = area;
  box.south = std::max(-90.0, area.south - dlat);
  box.north = std::min(90.0, area.north + dlat);
  // A degree of longitude is shortest at the latitude farthest from the equator, so a width
  // reckoned there reaches far enough everywhere in the box. With `reach_m` 111195, latitudes 58
  // to 59 become 57 to 60, and longitudes 10 to 12 become 8 to 14, since the cosine of 60 degrees
  // is a half.
  const double widest = std::max(std::fabs(box.south), std::fabs(box.north));
  const double span =
      area.west <= area.east ? area.east - area.west : area.east + 360.0 - area.west;
  if (widest >= 89.0) {
    box.west = -180.0;
    box.east = 180.0;
    return box;
  }
  const double dlon = dlat / std::cos(widest * RADIANS_PER_DEGREE);
  // Without this, wrapping would turn a nearly full circle into a sliver: -179 to 179 widened by 2
  // would become 179 to -179, two degrees wide.
  if (span + 2.0 * dlon >= 360.0) {
    box.west = -180.0;
    box.east = 180.0;
    return box;
  }
  // Wrapping may leave west greater than east, which `inside_area` reads as a box across the
  // antimeridian.
  box.west = std::remainder(area.west - dlon, 360.0);
  box.east = std::remainder(area.east + dlon, 360.0);
  return box;
}

}  // namespace

std::vector<std::uint32_t> codes_placing_near(
    const AreaOfUse& near, double reach_m, GridUnit unit, double easting, double northing) {
  static std::mutex lock;
  static std::map<std::tuple<double, double, double, double, double, int, double, double>,
                  std::vector<std::uint32_t>>
      memo;
  const auto key = std::tuple{near.west,
                              near.south,
                              near.east,
                              near.north,
                              reach_m,
                              static_cast<int>(unit),
                              easting,
                              northing};
  return remembered(memo, lock, key, [&] {
    std::vector<std::uint32_t> codes;
    const AreaOfUse box = widened(near, reach_m);
    PROJ_CRS_LIST_PARAMETERS* parameters = proj_get_crs_list_parameters_create();
    if (parameters == nullptr) return codes;
    // `parameters` only points at this, so it must outlive the query.
    const PJ_TYPE projected = PJ_TYPE_PROJECTED_CRS;
    parameters->types = &projected;
    parameters->typesCount = 1;
    parameters->allow_deprecated = 0;
    parameters->bbox_valid = 1;
    parameters->west_lon_degree = box.west;
    parameters->south_lat_degree = box.south;
    parameters->east_lon_degree = box.east;
    parameters->north_lat_degree = box.north;
    // Touching the box is enough here; where the point itself lands is tested below.
    parameters->crs_area_of_use_contains_bbox = 0;
    int count = 0;
    PROJ_CRS_INFO** infos =
        proj_get_crs_info_list_from_database(context(), "EPSG", parameters, &count);
    proj_get_crs_list_parameters_destroy(parameters);
    for (int i = 0; infos != nullptr && i < count; ++i) {
      const auto code = code_number(infos[i]->code);
      if (!code || *code > 0xFFFF) continue;
      const Obj crs = from_code(*code);
      const auto own = axis_unit(crs);
      // A unit outside `GridUnit` gives no value, which never equals `unit`, so such grids are
      // passed over too.
      if (!own || grid_unit_of_factor(own->first) != unit) continue;
      const auto lon_lat = lon_lat_on(crs, easting, northing);
      if (lon_lat && inside_area(box, lon_lat->first, lon_lat->second)) codes.push_back(*code);
    }
    proj_crs_info_list_destroy(infos);
    // Sorted so that the result does not hang on the order the database lists them in.
    std::sort(codes.begin(), codes.end());
    return codes;
  });
}

// Edges count as inside. With west 170 and east -170, longitudes 175 and -175 are in and 0 is out.
bool inside_area(const AreaOfUse& area, double lon, double lat) {
  if (lat < area.south || lat > area.north) return false;
  if (area.west <= area.east) return lon >= area.west && lon <= area.east;
  return lon >= area.west || lon <= area.east;  // across the antimeridian
}

}  // namespace kestry
