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
};

// Which unit the mesh's coordinates are in (asserted with --units, else declared by the WKT;
// never guessed) and which the products will be in; prints the CRS linear unit line. A
// georeference maps metres, so it is refused over a mesh in another unit.
[[nodiscard]] std::expected<UnitChoice, OrthoError> decide_units(const OrthoOptions& options,
                                                                 const OrthoExport& mesh,
                                                                 kestry::LineSink& sink);

// The export's <SRS> trimmed, or nothing when it is empty, "unknown" or "local".
[[nodiscard]] std::optional<std::string> declared_crs_wkt(const std::optional<std::string>& srs);

}  // namespace mesh_ortho
