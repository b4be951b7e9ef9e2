#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "band_raster.h"
#include "base/engine_sink.h"
#include "obj_tile.h"
#include "ortho_error.h"
#include "raster.h"

namespace mesh_ortho {

// Local mesh coordinates to the grid: E = a x - b y + tx, N = b x + a y + ty, and the height
// (z + z_offset) z_scale.
struct VertexTransform {
  double a = 1.0;
  double b = 0.0;
  double tx = 0.0;
  double ty = 0.0;
  double z_offset = 0.0;
  double z_scale = 1.0;
};

struct RenderOptions {
  std::optional<double> zcut;       // products' unit; fragments strictly above are not drawn
  std::size_t atlas_batch = 4;      // groups whose atlases are decoded together; 0 means 1
  std::uint32_t band_rows = 64;     // 0 means 1
  bool nearest = false;
};

struct RenderSummary {
  RenderStats stats;
  std::uint64_t texels_decoded = 0;
  std::uint32_t atlases_decoded = 0;
  std::uint32_t tiles = 0;
};

// (col, row, height) in pixel space, where the centre of pixel (c, r) lies at (c, r).
[[nodiscard]] std::vector<std::array<double, 3>> transform_vertices(
    std::span<const std::array<double, 3>> vertices,
    const VertexTransform& transform,
    const OrthoGrid& grid);

// The group's faces, in order, as per-band lists (band k holds rows k B .. (k + 1) B - 1);
// counts `triangles` and `drawn`.
[[nodiscard]] std::vector<std::vector<BinnedTriangle>> bin_faces(
    std::span<const std::array<std::uint32_t, 6>> faces,
    std::span<const std::array<double, 3>> pixel_vertices,
    std::span<const std::array<float, 2>> texcoords,
    const OrthoGrid& grid,
    std::uint32_t band_rows,
    RenderStats& stats);

// Renders every tile into the rasters on the current task arena's threads; the result does
// not depend on how many there are. Lines go to `sink` from the calling thread only.
[[nodiscard]] std::expected<RenderSummary, OrthoError> render_tiles(
    std::span<const TileMesh> tiles,
    const VertexTransform& transform,
    OrthoRasters& rasters,
    const RenderOptions& options,
    kestry::LineSink& sink);

}  // namespace mesh_ortho
