#pragma once

#include "geo/core_types.h"
#include "geo/crs.h"
#include "geo/grid_registry.h"

#include <optional>
#include <string>
#include <string_view>

namespace kestry {

// The Crs of a registry row in the wanted unit; none for an Unsupported row. The code is
// the row's first "NAD83" code in that unit, else its first code in that unit, else none.
[[nodiscard]] std::optional<Crs> crs_from_grid(const GridRecord& row, LinearUnit wanted);

// The code crs_from_grid chooses for the unit, or null.
[[nodiscard]] const GridCode* choose_grid_code(const GridRecord& row, LinearUnit wanted);

// "{label} / {zone}{unit suffix}", e.g. "NAD83(2011) / Alabama East (ftUS)".
[[nodiscard]] std::string epsg_label(const GridCode& code, std::string_view zone);

}  // namespace kestry
