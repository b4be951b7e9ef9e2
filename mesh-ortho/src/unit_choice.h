#pragma once

#include <expected>
#include <optional>
#include <string>

#include "base/engine_sink.h"
#include "geo/core_types.h"
#include "mesh_export.h"
#include "ortho_args.h"
#include "ortho_error.h"

namespace mesh_ortho {

struct UnitChoice {
  std::optional<std::string> crs_wkt_linear_unit;  // as the WKT writes it
  std::string source;
  kestry::GridUnit mesh_unit = kestry::GridUnit::Metre;
  kestry::GridUnit products_unit = kestry::GridUnit::Metre;
  // What the heights are in: a compound system's vertical unit, which can differ from its
  // grid's; else the products' unit.
  kestry::GridUnit height_unit = kestry::GridUnit::Metre;
};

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

// The export's <SRS> trimmed, or nothing when it is empty, "unknown" or "local".
[[nodiscard]] std::optional<std::string> declared_crs_wkt(const std::optional<std::string>& srs);

}  // namespace mesh_ortho
