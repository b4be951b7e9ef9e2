#pragma once

// A map grid someone gives as WKT text, read by PROJ, and latitudes and longitudes put through
// it: what lets a package's own numbers say whether a grid typed by hand is the one they are on.

#include "geo/core_types.h"
#include "geo/epsg_catalog.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestry {

struct WktGrid {
  std::string name;                   // PROJ's name, e.g. "SIRGAS 2000 / UTM zone 23S"
  std::optional<std::uint32_t> epsg;  // the code PROJ finds equivalent, where it finds one
  CrsKind kind = CrsKind::Other;
  // The unit of a projected system's axes, where it is one of the three a grid can be in.
  std::optional<GridUnit> unit;
};

// None when PROJ cannot read the text as a coordinate system.
[[nodiscard]] std::optional<WktGrid> read_wkt_grid(std::string_view wkt);

// The easting and northing, in the grid's own unit and in the order GIS programs read them, of
// each latitude and longitude (degrees east of Greenwich) taken on the grid's own geographic
// system: the projection alone, no datum shift. None when the text is no projected system PROJ
// reads, or a point does not project.
[[nodiscard]] std::optional<std::vector<std::pair<double, double>>> wkt_grid_points(
    std::string_view wkt, const std::vector<std::pair<double, double>>& lat_lon);

}  // namespace kestry
