#pragma once

// A mesh whose metadata.xml names its system "EPSG:n" by a code EPSG has deprecated. EPSG
// deprecates a code mostly because its definition was wrong, and such an export usually holds
// the surveyed grid's numbers, which are the replacement's: the two readings can put one mesh
// kilometres apart. Both the renderer and the tile merger take this one decision, in these
// words, and add the ways on in their own options.

#include "geo/core_types.h"
#include "geo/epsg_catalog.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// The rectangle of the mesh's easting and northing, in the unit the numbers are taken in.
struct NumbersExtent {
  double min_e = 0, min_n = 0, max_e = 0, max_n = 0;
};

// One reading of the numbers: on the deprecated code's own definition, or on a grid that
// replaces it.
struct DeprecatedReading {
  std::uint32_t code = 0;  // the deprecated code, or the replacement's grid
  std::string name;        // PROJ's name of that code
  GridUnit unit = GridUnit::Metre;  // what the numbers are read in
  bool placed = false;              // PROJ carries every corner to latitude and longitude
  bool fits = false;                // and every corner lies inside the code's area of use
  std::string where;                // "lies inside its area of use (Italy)" and its siblings
  // How far this reading puts the mesh from the deprecated code's own, at the farthest corner,
  // in metres; none for the deprecated code itself and where PROJ cannot carry a corner.
  std::optional<double> apart_m;
  bool deprecated_in_turn = false;  // a replacement EPSG has deprecated too: never a way on
};

struct DeprecatedDecision {
  DeprecatedReading own;
  std::vector<DeprecatedReading> replacements;  // projected grids in a unit a mesh can be in
  // A replacement that puts the mesh within the tolerance of the deprecated definition: the
  // run goes on as the definition says. None: nothing is written on that definition unasked.
  // Replacements EPSG has deprecated in turn are read but never offered.
  std::optional<std::uint32_t> same_place;
  // Why nothing is written, without a way on: the deprecation, how far apart the readings
  // put the mesh, and which of them fit it. Empty when `same_place` is set.
  std::string refusal;
};

// `unit` is the unit the numbers are taken in (the deprecated code's own, or the one an operator
// asserts). A replacement in another unit than the deprecated code reads the numbers in its own
// unit: EPSG's mend of a "(ftUS)" grid it had defined in metres is the unit itself.
// `tolerance_m` is how near the two must put the mesh to be one place: the renderer's pixel.
[[nodiscard]] DeprecatedDecision decide_deprecated_declared(const EpsgDeprecation& deprecation,
                                                            GridUnit unit,
                                                            const NumbersExtent& extent,
                                                            double tolerance_m);

// "metres", "US survey feet", "international feet".
[[nodiscard]] std::string_view grid_unit_plural_text(GridUnit unit);

// PROJ's area texts run to hundreds of characters, listing every state and county: the first
// sentence names the area, cut at a " - " when even that runs long.
[[nodiscard]] std::string area_short_name(std::string_view name);

}  // namespace kestry
