#pragma once

#include "geo/core_types.h"
#include "obj_tile.h"
#include "ortho_error.h"
#include "raster.h"
#include "tile_renderer.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mesh_ortho {

// The smallest and largest x and y over every vertex of every tile (not-a-number passed
// over); nothing when no tile has a vertex.
[[nodiscard]] std::optional<Bounds> vertex_bounds(const std::vector<TileMesh>& tiles);

// The mesh-local bounds of a run: --bbox (metres) in the mesh's unit, else the vertices'
// bounds; `NoVertices` when there are none.
[[nodiscard]] std::expected<Bounds, OrthoError> mesh_bounds(const std::optional<Bounds>& bbox_m,
                                                            const std::vector<TileMesh>& tiles,
                                                            kestry::GridUnit mesh_unit);

// "grid {} x {} px at {} {}/px, x0={} y1={}": the line that reports a grid in the unit named
// `unit`.
[[nodiscard]] std::string grid_line(const OrthoGrid& grid, std::string_view unit);

// The grid over the mapped bounds (mesh-local bounds in the mesh unit) at `g` products'
// units per pixel; `gsd_m` is the option as given, for the error text.
[[nodiscard]] std::expected<OrthoGrid, GridError> grid_for(const Bounds& local,
                                                           const VertexTransform& transform,
                                                           double g,
                                                           double gsd_m);

}  // namespace mesh_ortho
