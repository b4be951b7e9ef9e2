#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/engine_sink.h"
#include "base/platform.h"
#include "geo/core_types.h"
#include "mesh_export.h"
#include "ortho_args.h"
#include "ortho_error.h"
#include "raster.h"
#include "render_record.h"
#include "tile_renderer.h"

namespace mesh_ortho {

struct UnitChoice {
  std::optional<std::string> crs_wkt_linear_unit;  // as the WKT writes it
  std::string source;
  kestry::GridUnit mesh_unit = kestry::GridUnit::Metre;
  kestry::GridUnit products_unit = kestry::GridUnit::Metre;
};

struct OrthoResult {
  RenderRecord record;
  std::vector<std::filesystem::path> files;
};

// One orthomosaic run: read, decide units, parse, grid, render, record, write. Every line
// goes to `sink`; the stop question is asked before the parse, before rendering, before each
// tile and once the record is built, never after writing has begun. The parallel steps run on
// the current task arena, whose size the record reports.
[[nodiscard]] std::expected<OrthoResult, OrthoError> run_ortho(const OrthoOptions& options,
                                                               kestry::LineSink& sink);

// The export's <SRS> trimmed, or nothing when it is empty, "unknown" or "local".
[[nodiscard]] std::optional<std::string> declared_crs_wkt(const std::optional<std::string>& srs);

// The grid over the mapped bounds (mesh-local bounds in the mesh unit) at `g` products'
// units per pixel; `gsd_m` is the option as given, for the error text.
[[nodiscard]] std::expected<OrthoGrid, GridError> grid_for(const Bounds& local,
                                                           const VertexTransform& transform,
                                                           double g,
                                                           double gsd_m);

// The pool size for a run: the --threads value unless absent or 0, else RAYON_NUM_THREADS
// when it is a positive number, else 0 (one thread per processor).
[[nodiscard]] std::size_t ortho_pool_threads(std::optional<std::uint64_t> threads,
                                             const kestry::EnvLookup& env);

}  // namespace mesh_ortho
