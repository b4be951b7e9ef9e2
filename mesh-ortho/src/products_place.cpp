/*
 * Puts into words which coordinate system a run's products carry and where on Earth they lie. Both
 * public functions hand a grid and one point of it to the same helper: the centre of the finished
 * products, or the mesh's origin as a grid without extent. The helper names the system, converts
 * the point to latitude and longitude, and, under an EPSG code, measures the grid's four corners
 * against the code's area of use. Where both a code and a WKT text are present, the code is the
 * one used. What PROJ cannot answer shortens the lines or is said in them.
 */
#include "products_place.h"

#include "base/number_text.h"
#include "export_text.h"
#include "geo/deprecated_reading.h"
#include "geo/epsg_catalog.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include <fmt/format.h>

namespace mesh_ortho {
namespace {

// "EPSG:25832, ETRS89 / UTM zone 32N, with heights on LN02 height (EPSG 5728)".
std::string system_named(const ProductCrs& crs) {
  // Needs a code or a WKT text: without a code the text is dereferenced unchecked. `place_lines`
  // keeps to this by returning early when both are absent.
  std::string text;
  if (crs.epsg) {
    const auto found = kestry::find_epsg_crs(*crs.epsg);
    // A code the catalog does not find is still printed, as its bare number.
    text = fmt::format("EPSG:{}{}", *crs.epsg, found ? ", " + found->name : std::string());
  } else {
    // The name as the text writes it where PROJ cannot read the text.
    auto name = kestry::wkt_system_name(*crs.wkt);
    if (!name) name = wkt_crs_name(*crs.wkt);
    text = fmt::format("{} by its definition, under no EPSG code",
                       name ? "\"" + *name + "\"" : std::string("a system without a name"));
  }
  if (crs.heights) {
    text += fmt::format(
        ", with heights on {}{}",
        crs.heights->name,
        crs.heights->code ? fmt::format(" (EPSG {})", *crs.heights->code) : std::string());
  }
  return text;
}

// How far past the code's area of use the grid's furthest corner lies, and that area; none
// where PROJ states no area or places a corner nowhere.
struct PastArea {
  // In metres. It starts at zero and only grows through the maximum over the corners, so it is
  // never negative.
  double past_m = 0;
  kestry::AreaOfUse area;
};
std::optional<PastArea> past_area(std::uint16_t code, const OrthoGrid& grid) {
  const auto area = kestry::epsg_area_of_use(code);
  if (!area) return std::nullopt;
  // The grid is anchored at its north-west corner and its rows run south, so the east edge is
  // added to x0 and the south edge taken from y1. With x0 1000, y1 2000, gsd 0.5 and 4000 by 100
  // pixels, x1 is 3000 and y0 is 1950.
  const double x1 = grid.x0 + grid.gsd * static_cast<double>(grid.width);
  const double y0 = grid.y1 - grid.gsd * static_cast<double>(grid.height);
  PastArea out{0.0, *area};
  for (const auto& [e, n] : {std::pair{grid.x0, y0},
                             std::pair{x1, y0},
                             std::pair{x1, grid.y1},
                             std::pair{grid.x0, grid.y1}}) {
    const auto lon_lat = kestry::epsg_lon_lat(code, e, n);
    // One corner that cannot be placed drops the whole answer, since a maximum over the others
    // could understate the distance.
    if (!lon_lat) return std::nullopt;
    out.past_m =
        std::max(out.past_m, kestry::metres_past_area(*area, lon_lat->first, lon_lat->second));
  }
  return out;
}

// The lines of products_place_lines, for the point E, N of `grid` that `what` names.
std::vector<std::string> place_lines(const ProductCrs& crs,
                                     const OrthoGrid& grid,
                                     double e,
                                     double n,
                                     std::string_view what) {
  const std::string centre =
      fmt::format("E {}, N {}", kestry::format_fixed(e, 3), kestry::format_fixed(n, 3));
  if (!crs.wkt && !crs.epsg) {
    return {"the products carry no coordinate system: no .prj, and no code in their GeoTIFF keys",
            fmt::format("{}, {}, is in the mesh's own frame, which places it nowhere on Earth",
                        what,
                        centre)};
  }
  std::vector<std::string> lines = {fmt::format("the products carry {}", system_named(crs))};
  // The early return above guarantees that the WKT text is there whenever the code is not.
  const auto lon_lat =
      crs.epsg ? kestry::epsg_lon_lat(*crs.epsg, e, n) : kestry::wkt_lon_lat(*crs.wkt, e, n);
  if (!lon_lat) {
    lines.push_back(
        fmt::format("{}, {}, is no point PROJ can place on that system", what, centre));
    return lines;
  }
  const auto geographic =
      crs.epsg ? kestry::epsg_geographic_name(*crs.epsg) : kestry::wkt_geographic_name(*crs.wkt);
  // The pair holds longitude first, while the line gives latitude first.
  std::string place = fmt::format("{}, {}, lies at latitude {}, longitude {}{}",
                                  what,
                                  centre,
                                  kestry::format_fixed(lon_lat->second, 6),
                                  kestry::format_fixed(lon_lat->first, 6),
                                  geographic ? " on " + *geographic : std::string());
  // Without a code, or without an answer from `past_area`, the line ends after the position and
  // says nothing about an area of use.
  if (const auto past = crs.epsg ? past_area(*crs.epsg, grid) : std::nullopt) {
    const std::string area = kestry::area_name_text(past->area.name);
    place += past->past_m > 0.0
                 ? fmt::format(
                       "; the mesh's furthest corner lies {} past EPSG:{}'s area of use "
                       "({})",
                       kestry::distance_text(past->past_m),
                       *crs.epsg,
                       area)
                 : fmt::format(", inside EPSG:{}'s area of use ({})", *crs.epsg, area);
  }
  lines.push_back(std::move(place));
  return lines;
}

}  // namespace

std::vector<std::string> products_place_lines(const ProductCrs& crs, const OrthoGrid& grid) {
  // Half the extent east and south of the north-west corner: 10 by 10 pixels of 0.05 from E 1000,
  // N 2000 give E 1000.25, N 1999.75.
  return place_lines(crs,
                     grid,
                     grid.x0 + grid.gsd * static_cast<double>(grid.width) / 2.0,
                     grid.y1 - grid.gsd * static_cast<double>(grid.height) / 2.0,
                     "their centre");
}

std::vector<std::string> origin_place_lines(std::uint16_t code, double e, double n) {
  ProductCrs crs;
  crs.epsg = code;
  crs.wkt = kestry::epsg_prj_text(code);
  // With no width and no height all four corners fall on E, N, so the distance past the area is
  // that of the origin itself and the pixel size of 1.0 has no effect.
  return place_lines(crs, OrthoGrid{e, n, 1.0, 0, 0}, e, n, "the mesh's origin");
}

}  // namespace mesh_ortho
