#pragma once

// Where a run puts the mesh's vertices and what its metre options come to: the transform onto
// the products' grid, and --gsd and --zcut in the products' units, each said in the log.

#include "base/engine_sink.h"
#include "mesh_export.h"
#include "ortho_args.h"
#include "tile_renderer.h"
#include "unit_choice.h"

#include <optional>

namespace mesh_ortho {

struct Placement {
  VertexTransform transform;
  double gsd = 0.0;            // products' units per pixel
  std::optional<double> zcut;  // in the heights' unit
};

// The transform (the export's origin, and the georeference when one is given, with the heights
// carried into the products' height unit), the options in the products' units, and the lines
// that say so: the georeference, the converted options, the origin.
[[nodiscard]] Placement place_mesh(const OrthoOptions& options,
                                   const OrthoExport& mesh,
                                   const UnitChoice& units,
                                   kestry::LineSink& sink);

}  // namespace mesh_ortho
