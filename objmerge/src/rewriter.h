#pragma once

#include "base/engine_sink.h"
#include "materials.h"
#include "merge_error.h"
#include "streams.h"
#include "tiles.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace objmerge {

struct TileCounts {
  std::uint64_t vertices = 0;
  std::uint64_t texture_coordinates = 0;
  std::uint64_t normals = 0;
  std::uint64_t parameter_vertices = 0;
  std::uint64_t faces = 0;                // "f" only; "l" and "p" are not counted
  std::uint64_t max_smoothing_group = 0;  // running maximum over the tiles so far
};

struct TileDone {
  TileCounts counts;
  bool used_default_material = false;
};
struct TileStopped {};
using TileOutcome = std::variant<TileDone, TileStopped>;

using Origin = std::array<double, 3>;

// Streams one tile's OBJ statements into `out`: indices shifted past the earlier tiles (and
// made absolute), names prefixed with the tile's, smoothing groups shifted, the origin added
// to vertices when one is given. `out_path` names the output in errors.
[[nodiscard]] Result<TileOutcome> rewrite_obj_line(const Tile& tile,
                                                   const TileMaterialMap& materials,
                                                   const std::optional<Origin>& origin,
                                                   const TileCounts& totals,
                                                   ByteSink& out,
                                                   const std::filesystem::path& out_path,
                                                   const kestry::EngineSink& sink);

// The same over any byte source; `tile.obj` names it in errors.
[[nodiscard]] Result<TileOutcome> rewrite_obj_stream(ByteSource& in,
                                                     const Tile& tile,
                                                     const TileMaterialMap& materials,
                                                     const std::optional<Origin>& origin,
                                                     const TileCounts& totals,
                                                     ByteSink& out,
                                                     const std::filesystem::path& out_path,
                                                     const kestry::EngineSink& sink);

[[nodiscard]] std::string tile_log_line(std::string_view tile,
                                        const TileCounts& counts,
                                        std::uint64_t bytes);

}  // namespace objmerge
