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
  std::uint32_t code = 0;           // the deprecated code, or the replacement's grid
  std::string name;                 // PROJ's name of that code
  GridUnit unit = GridUnit::Metre;  // what the numbers are read in
  bool placed = false;              // PROJ carries every corner to latitude and longitude
  // and every corner lies inside the code's area of use, or near enough to it to be a zone
  // carried past its edge (NEAR_AREA_M)
  bool fits = false;
  std::string where;  // "lies inside its area of use (Italy)" and its siblings
  // How far this reading puts the mesh from the deprecated code's own, at the farthest corner,
  // in metres; none for the deprecated code itself and where PROJ cannot carry a corner.
  std::optional<double> apart_m;
  bool deprecated_in_turn = false;  // a replacement EPSG has deprecated too: never a way on
  // How far the corner furthest from the code's area of use lies past it, in metres: 0 inside,
  // none where PROJ places a corner nowhere or states no area.
  std::optional<double> past_m;
  // A replacement given as a way on: in force, and its reading fits the numbers, or PROJ places
  // them on it where no reading fits, since the survey alone can then say which grid they are on.
  bool offered = false;
};

// Surveyors carry a zone some kilometres past the edge of its area of use, and a system named
// for a mesh is taken there: a reading whose corners lie this near the area fits the numbers.
inline constexpr double NEAR_AREA_M = 20000.0;

// Where no reading fits, a reading is still a way on while it lies no further than this past its
// area: a zone carried well past its edge. A definition EPSG deprecated for a wrong origin or
// unit puts numbers on its replacement a thousand kilometres and more from it, and is no way on.
inline constexpr double FAR_AREA_M = 150000.0;

// How far past a code's area of use a mesh's numbers may lie and still be taken on that grid:
// countries carry their grid this far past PROJ's box for it (Norway its UTM zone 33N to
// Kirkenes, 465 km past), while numbers of another family of grids land thousands of kilometres
// off (LV95 numbers read as LV03 lie 1,978 km past its area, UTM zone 32N numbers read as LV95
// over 4,000 km). A code typed for a mesh with no system is held to it, and a grid
// metadata.xml declares is read as far.
inline constexpr double TYPED_CODE_REACH_M = 1000000.0;

// Whether a reading that does not fit lies within `FAR_AREA_M` of its area.
[[nodiscard]] bool within_far_bound(const DeprecatedReading& reading);

struct DeprecatedDecision {
  DeprecatedReading own;
  std::vector<DeprecatedReading> replacements;  // projected grids in a unit a mesh can be in
  // A replacement that puts the mesh within the tolerance of the deprecated definition while
  // no other replacement offered as a way on puts it elsewhere: the run goes on as the
  // definition says. None: nothing is written on that definition unasked. Replacements
  // EPSG has deprecated in turn are read but never offered.
  std::optional<std::uint32_t> same_place;
  // Whether the deprecated definition itself is a way on: PROJ places every corner on it, and
  // its reading fits the numbers or no reading does, so it never sends the mesh away from a
  // reading that fits.
  bool own_offered = false;
  // Where each reading puts the mesh and which of them fit the numbers, always said.
  std::string readings;
  // Why nothing is written, without a way on: the deprecation, how far apart the readings
  // put the mesh, and `readings`. Empty when `same_place` is set.
  std::string refusal;
};

// Whether a replacement is offered as a way on (`DeprecatedReading::offered`).
[[nodiscard]] bool offered_replacement(const DeprecatedReading& reading);

// `unit` is the unit the numbers are taken in (the deprecated code's own, or the one an operator
// asserts). A replacement in another unit than the deprecated code reads the numbers in its own
// unit: EPSG's mend of a "(ftUS)" grid it had defined in metres is the unit itself.
// `tolerance_m` is how near the two must put the mesh to be one place: the renderer's pixel.
[[nodiscard]] DeprecatedDecision decide_deprecated_declared(const EpsgDeprecation& deprecation,
                                                            GridUnit unit,
                                                            const NumbersExtent& extent,
                                                            double tolerance_m);

// The numbers read on one code in its own unit, `unit` being the unit they are in: whether
// they fit its area of use, as a deprecated code's readings are held, and where they land.
[[nodiscard]] DeprecatedReading read_numbers_on(std::uint32_t code,
                                                GridUnit unit,
                                                const NumbersExtent& extent);

// The numbers read on the system a WKT text describes, as GDAL and PROJ read the text, held to
// the area of use of the code `area_code` it is labelled with.
[[nodiscard]] DeprecatedReading read_numbers_on_text(std::string_view wkt,
                                                     std::uint32_t area_code,
                                                     GridUnit unit,
                                                     const NumbersExtent& extent);

// A deprecated code's definition under a name that is no other system's. PROJ's text keeps
// the name EPSG gave the code, which its replacement often shares (ETRS89 / NTM zone 15 for 4865
// and for 5115, 6,431 km apart), and GDAL and PROJ guess the replacement from that name alone:
// the text's first quoted string, which names the system in WKT 1 and WKT 2 alike, becomes
// "EPSG n deprecated definition".
[[nodiscard]] std::string deprecated_definition_named(std::string wkt, std::uint32_t code);

// How far a point lies outside an area of use, in metres along the Earth's surface to the
// nearest point of the area's edge; 0 inside.
[[nodiscard]] double metres_past_area(const AreaOfUse& area, double lon, double lat);

// "1.250 km", or "850.000 m" below a kilometre.
[[nodiscard]] std::string distance_text(double metres);

// "metres", "US survey feet", "international feet".
[[nodiscard]] std::string_view grid_unit_plural_text(GridUnit unit);

// An area of use as PROJ names it, without its closing full stop. No cut of it is safe: its
// first sentence can name another country than the site's ("Brazil west of 72°W" for Peru's
// grids), and a cut at a dash can leave a bracket open ("South America (Chile").
[[nodiscard]] std::string area_name_text(std::string_view name);

}  // namespace kestry
