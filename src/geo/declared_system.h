#pragma once

// The system a mesh export declares in its metadata.xml <SRS>, read the same whatever form it
// comes in: CoPre writes "EPSG:n" for some exports and the system written out as WKT (PROJ's
// WKT 1, ESRI's, WKT 2) for others. A written-out system is identified first and then decided
// as its code is, so that the renderer and the tile merger give one answer for one mesh.

#include "geo/core_types.h"
#include "geo/deprecated_reading.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

// The EPSG code an <SRS> is read as: "EPSG:n" as written (the prefix in any letter case); a
// system written out by the code its AUTHORITY or ID names where PROJ reads the text as that
// very code, else by the code in force PROJ identifies it as. None for a text PROJ cannot read,
// one it finds no code in force for, or a code it does not hold.
[[nodiscard]] std::optional<std::uint32_t> declared_system_code(std::string_view srs);

// The <SRS> in the form its system is decided in. A system written out whose code is a grid in
// a unit of its own near the metre or a foot (the German legal metre of Namibia's Lo22 grids,
// the Gold Coast foot, Clarke's foot, Sears' foot) stands as "EPSG:n": its text names a unit
// none of the three, and only its code says which the numbers are kept in. Any other <SRS> as
// written, where its text and its code already decide alike. A code pair "EPSG:h+v" stands as
// the WKT 1 of the compound system PROJ makes of it (`code_pair_wkt1_text`), where PROJ makes
// one.
[[nodiscard]] std::string srs_in_decided_form(std::string_view srs);

// What a mesh's heights are where metadata.xml names no height system: the numbers the mesh
// holds, in a system nobody stated, not ellipsoidal or any other heights. The renderer's stats
// record and the tile merger's georef.txt say it in these words.
inline constexpr std::string_view UNSTATED_HEIGHTS = "the mesh's own heights, system not stated";

// Whether an <SRS> names its system by "EPSG:n" rather than writing it out.
[[nodiscard]] bool srs_names_code(std::string_view srs);

// The units among the three a mesh can be in whose reading of the numbers fits the grid of
// `code` (in a unit of its own, the numbers restated into it), as `read_numbers_on` holds a
// reading: the --units a refusal may offer over that grid.
[[nodiscard]] std::vector<GridUnit> units_numbers_fit(std::uint32_t code,
                                                      const NumbersExtent& extent);

// The numbers of a mesh whose metadata.xml declares the grid `code` in `declared`, read once in
// that unit and once in the unit an operator's --units asserts (the same grid restated in it).
struct AssertedUnitReadings {
  DeprecatedReading declared;
  DeprecatedReading asserted;
  // The declared reading lies inside the grid's area of use or up to TYPED_CODE_REACH_M past it.
  bool declared_within_reach = false;
  // The unit asserted puts the numbers where they are not: they fit the grid read in the
  // declared unit and not read in the asserted one; or they lie on it read in the declared unit
  // (`declared_within_reach`), and read in the asserted one further past its area than that.
  // Where the asserted unit fits and the declared one lies only within reach, the assertion is
  // the reason the option exists, and it is taken.
  bool refused = false;
  // Both readings put the numbers on the grid, each somewhere else: only the survey can say
  // which unit they are in, so the option alone settles nothing.
  bool both_fit = false;
};
[[nodiscard]] AssertedUnitReadings read_asserted_unit(std::uint32_t code,
                                                      GridUnit declared,
                                                      GridUnit asserted,
                                                      const NumbersExtent& extent);

}  // namespace kestry
