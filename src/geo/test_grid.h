#pragma once

// The grid registry as the tests reach it (header-only; no product library compiles it).

#include "geo/core_types.h"
#include "geo/crs_from_grid.h"
#include "geo/grid_registry.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

namespace kestry::testing {

// The registry row at a 1-based position, as the registry's table numbers its rows.
inline const GridRecord& row_at(std::size_t position) { return GRID_REGISTRY.at(position - 1); }

// The registry row of a zone name; a test fails (and gets the first row) when there is none.
inline const GridRecord& row_named(std::string_view name) {
  for (const auto& row : GRID_REGISTRY) {
    if (grid_zone_name(row) == name) return row;
  }
  ADD_FAILURE() << "no registry row " << name;
  return GRID_REGISTRY.front();
}

// The coordinate system of a registry code, in the code's own unit.
inline Crs crs_of_code(std::uint32_t code) {
  const auto match = find_grid_code(code);
  EXPECT_TRUE(match.has_value()) << code;
  return *crs_from_grid(*match->record, *linear_unit_of(match->code->unit));
}

}  // namespace kestry::testing
