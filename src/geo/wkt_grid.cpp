/*
 * Parses WKT through PROJ, either into a short description of the coordinate system or into a
 * projection that latitudes and longitudes are put through. The two entry points share no state
 * and each parses the text afresh. Both return none rather than a partial result.
 */
#include "geo/wkt_grid.h"

#include "geo/epsg_proj.h"

#include <cmath>

namespace kestry {

using namespace epsg_proj;

std::optional<WktGrid> read_wkt_grid(std::string_view wkt) {
  const Obj obj = from_wkt(wkt);
  if (!obj || !proj_is_crs(obj.get())) return std::nullopt;
  WktGrid grid;
  const char* name = proj_get_name(obj.get());
  grid.name = name != nullptr ? name : "";
  grid.kind = kind_of(proj_get_type(obj.get()));
  if (grid.kind == CrsKind::Projected) {
    if (const auto unit = axis_unit(obj)) grid.unit = grid_unit_of_factor(unit->first);
  }
  grid.epsg = equivalent_epsg_code(wkt);
  return grid;
}

std::optional<std::vector<std::pair<double, double>>> wkt_grid_points(
    std::string_view wkt, const std::vector<std::pair<double, double>>& lat_lon) {
  const Obj crs = from_wkt(wkt);
  if (!crs || proj_get_type(crs.get()) != PJ_TYPE_PROJECTED_CRS) return std::nullopt;
  const auto from_degrees = grid_degrees(crs, true);
  if (!from_degrees) return std::nullopt;
  std::vector<std::pair<double, double>> points;
  points.reserve(lat_lon.size());
  for (const auto& [lat, lon] : lat_lon) {
    double from_meridian = lon - from_degrees->meridian_deg;
    // Longitudes count from the grid's own meridian: 179 on a meridian at -10 gives 189, wrapped
    // to -171.
    if (from_meridian > 180.0) from_meridian -= 360.0;
    if (from_meridian < -180.0) from_meridian += 360.0;
    const PJ_COORD out =
        proj_trans(from_degrees->operation.get(), PJ_FWD, proj_coord(from_meridian, lat, 0, 0));
    // One failed point discards the list, so results always match the input by index.
    if (!std::isfinite(out.xy.x) || !std::isfinite(out.xy.y)) return std::nullopt;
    points.emplace_back(out.xy.x, out.xy.y);
  }
  return points;
}

}  // namespace kestry
