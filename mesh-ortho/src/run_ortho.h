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
#include "ortho_grid.h"
#include "ortho_args.h"
#include "ortho_error.h"
#include "raster.h"
#include "render_record.h"
#include "tile_renderer.h"
#include "unit_choice.h"

namespace mesh_ortho {

struct OrthoResult {
  RenderRecord record;
  std::vector<std::filesystem::path> files;
};

// Why the output prefix is refused before anything is read, or none: it lies inside the
// export, names no file (empty, or ending in a folder), is an existing folder, or is in a
// folder that is not there. run_ortho refuses these first; a command line asks beforehand, so
// that it can tell a refused command line from a run that failed.
[[nodiscard]] std::optional<std::string> output_prefix_refusal(const OrthoOptions& options);

// One orthomosaic run: read, decide units, parse, grid, render, record, write. Every line
// goes to `sink`; the stop question is asked before the parse, before rendering, before each
// tile, once the record is built, and while writing before each file and each image strip; a
// run stopped while writing removes the files it had written. The parallel steps run on
// the current task arena, whose size the record reports.
[[nodiscard]] std::expected<OrthoResult, OrthoError> run_ortho(const OrthoOptions& options,
                                                               kestry::LineSink& sink);

// The pool size for a run: the --threads value unless absent or 0, else RAYON_NUM_THREADS
// when it is a positive number, else 0 (one thread per processor).
[[nodiscard]] std::size_t ortho_pool_threads(std::optional<std::uint64_t> threads,
                                             const kestry::EnvLookup& env);

}  // namespace mesh_ortho
