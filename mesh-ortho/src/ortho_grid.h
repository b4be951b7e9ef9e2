#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "obj_tile.h"
#include "ortho_error.h"
#include "raster.h"
#include "tile_renderer.h"

namespace mesh_ortho {

// The smallest and largest x and y over every vertex of every tile (not-a-number passed
// over); nothing when no tile has a vertex.
[[nodiscard]] std::optional<Bounds> vertex_bounds(const std::vector<TileMesh>& tiles);

// The grid over the mapped bounds (mesh-local bounds in the mesh unit) at `g` products'
// units per pixel; `gsd_m` is the option as given, for the error text.
[[nodiscard]] std::expected<OrthoGrid, GridError> grid_for(const Bounds& local,
                                                           const VertexTransform& transform,
                                                           double g,
                                                           double gsd_m);

}  // namespace mesh_ortho
