#pragma once

#include "geo/core_types.h"
#include "geo/grid_registry.h"

#include <optional>
#include <string>

namespace kestry {

// WKT 1 of a registry row. `code` is one of the row's codes or none; `unit` is the unit of the
// coordinates the text will describe, and sets the false origin's unit. For a code PROJ's
// database holds, PROJ's own definition of it: as OGC WKT 1 with EPSG's names, or, for a code
// of another unit, ESRI's WKT 1 of it in `unit`; otherwise the row's parameters on its
// ellipsoid.
[[nodiscard]] std::string write_wkt(const GridRecord& row,
                                    const std::optional<GridCode>& code,
                                    GridUnit unit);

}  // namespace kestry
