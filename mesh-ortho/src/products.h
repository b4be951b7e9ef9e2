#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ortho_error.h"
#include "raster.h"
#include "render_record.h"
#include "tiff_writer.h"

namespace mesh_ortho {

// The six lines of a world file: pixel size, two rotation terms, minus the pixel size, and
// the centre of the north-west pixel, each with ten decimals.
[[nodiscard]] std::string world_file_text(const OrthoGrid& grid);

[[nodiscard]] std::expected<void, WriteError> write_world_file(const std::filesystem::path& path,
                                                               const OrthoGrid& grid);

// Writes <PREFIX>.tif, .tfw, [.prj], _dsm.tif, _dsm.tfw, [_dsm.prj] and _stats.json, in that
// order, and returns their paths. Each file appears under its final name only when complete;
// a stats record left by an earlier run is removed first, so that a failed run never leaves
// one that looks like its own. `stop`, when given, is asked before each file and between the
// strips of each image; once it says yes, the files this call had written are removed and the
// result is `WriteError::Stopped`: a stopped run leaves no products of its own.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, WriteError> write_products(
    const std::filesystem::path& prefix,
    const OrthoRasters& rasters,
    const ProductCrs& crs,
    const RenderRecord& record,
    const std::function<bool()>& stop = {});

}  // namespace mesh_ortho
