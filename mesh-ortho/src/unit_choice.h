#pragma once

#include "base/engine_sink.h"
#include "geo/core_types.h"
#include "geo/epsg_catalog.h"
#include "mesh_export.h"
#include "ortho_args.h"
#include "ortho_error.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mesh_ortho {

// The way on where nothing says what the mesh's coordinates are measured in.
inline constexpr std::string_view SAY_UNITS_WAY =
    " Say what the mesh's own coordinates are with --units metres, --units us-ft or --units ft.";

struct UnitChoice {
  std::optional<std::string> crs_wkt_linear_unit;  // as the WKT writes it
  std::string source;
  kestry::GridUnit mesh_unit = kestry::GridUnit::Metre;
  kestry::GridUnit products_unit = kestry::GridUnit::Metre;
  // What the heights are in: a compound system's vertical unit, which can differ from its
  // grid's; else the products' unit.
  kestry::GridUnit height_unit = kestry::GridUnit::Metre;
  // What the mesh's own heights are in; `height_unit` differs only when a placement carries
  // them into the products' unit.
  kestry::GridUnit mesh_height_unit = kestry::GridUnit::Metre;
  // The system of the heights the products carry, in `height_unit`: a compound system's
  // vertical part, where the heights keep it; none otherwise.
  std::optional<kestry::HeightSystem> heights;
  // The name of that system in the mesh's own unit, when a placement carried the heights into
  // another.
  std::optional<std::string> mesh_heights_name;
  // The system a compound system declares for the heights when an operator's --units says the
  // mesh's numbers are in another unit than the system's own: said in the words, not in the
  // keys, since the unit the heights are taken in is the operator's.
  std::optional<kestry::HeightSystem> declared_heights;
  // The unit of the code metadata.xml declares where it is none of the three but lies near one
  // (the German legal metre): the products keep the numbers in it, under the code, and the
  // lengths of the options, given in `mesh_unit`, are read in it.
  std::optional<kestry::EpsgUnit> near_unit;
  // Whether the products keep the mesh's numbers in `near_unit`: no georeference carries them
  // onto another grid.
  bool products_in_near_unit = false;
  // The grid metadata.xml declares, in force and in `declared_unit`, when --units says the
  // numbers are in another unit: once the extent is known the run holds the unit asserted to
  // the readings the numbers fit.
  std::optional<std::uint32_t> asserted_over;
  kestry::GridUnit declared_unit = kestry::GridUnit::Metre;
  // That grid restated in the unit asserted: what a placement that keeps the numbers names
  // when the operator says they are truly in that unit where both readings fit them.
  std::optional<std::string> asserted_wkt;
};

// The name of the unit the mesh's numbers are in: `near_unit`'s own where there is one, else
// that of `mesh_unit`.
[[nodiscard]] std::string mesh_unit_name(const UnitChoice& units);

// The name of the unit the products' numbers (pixel size, extents) are in: `near_unit`'s own
// where the products keep the numbers in it, else that of `products_unit`.
[[nodiscard]] std::string products_unit_name(const UnitChoice& units);

// Which unit the mesh's coordinates are in (asserted with --units, else declared by the WKT:
// by its grid's axes for a compound or bound system, whose last unit is that of its heights or
// of its transformation; never guessed) and which the products will be in; prints the CRS linear
// unit line. A georeference maps metres, so it is refused over a mesh in another unit.
[[nodiscard]] std::expected<UnitChoice, OrthoError> decide_units(const OrthoOptions& options,
                                                                 const OrthoExport& mesh,
                                                                 kestry::LineSink& sink);

// The name of the unit a WKT <SRS> gives its grid: the last unit element of a plain system; a
// compound or bound system's grid's, as PROJ takes it apart (its last unit element is that of
// its heights or of its transformation). Absent where the text names none.
[[nodiscard]] std::optional<std::string> wkt_grid_unit_name(const std::optional<std::string>& srs);

// The code of an <SRS> of "EPSG:n" that PROJ's database holds as a compound system (a grid with
// the system of its heights); none otherwise.
[[nodiscard]] std::optional<std::uint32_t> srs_compound_code(const std::optional<std::string>& srs);

// The <SRS> as its system's text: a compound "EPSG:n" stands for PROJ's definition of n, so it is
// read by its parts as that system's WKT is; any other <SRS> as written.
[[nodiscard]] std::optional<std::string> srs_as_read(const std::optional<std::string>& srs);

// The export's <SRS> trimmed, or nothing when it is empty, "unknown" or "local".
[[nodiscard]] std::optional<std::string> declared_crs_wkt(const std::optional<std::string>& srs);

}  // namespace mesh_ortho
