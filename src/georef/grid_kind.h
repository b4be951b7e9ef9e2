#pragma once

#include <cstdint>
#include <string_view>

namespace kestry {

// What the Easting/Northing are, as the identification judged them. Every page and file that
// speaks of them reads this one judgement.
enum class GridKind : std::uint8_t {
  TableGrid = 0,     // class A: a grid of Kestry's table reproduces them
  OutsideTable = 1,  // a genuine projection that no grid of the table reproduces (UTM 32N, say)
  LocalFrame = 2,    // a local frame: a tangent plane, or pseudo-geodetic columns (class C)
};

// What a one-line summary names in place of an identified grid.
inline constexpr std::string_view unidentified_grid_words(GridKind kind) {
  return kind == GridKind::OutsideTable ? "a projected grid outside Kestry's table"
                                        : "no projected CRS";
}

}  // namespace kestry
