#pragma once

#include "base/engine_sink.h"
#include "materials.h"
#include "merge_error.h"
#include "rewriter.h"
#include "streams.h"
#include "tile_forecast.h"
#include "tiles.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace objmerge {

struct TileWriterOptions {
  // Tiles rewritten at once. With 1 (or a single tile) each tile is rewritten straight into
  // the output, one after another, on the calling thread.
  std::size_t threads = 1;
  // Output made ahead, by the tiles not yet being written out, that may wait in memory before
  // their workers wait; and what the tile being written out may hold beyond what the writer
  // has taken. Memory stays below ahead_limit + head_limit + threads x (2 chunks + 3 MiB of
  // read block and staged output), however large the tiles are and however many there are.
  std::size_t ahead_limit = std::size_t{128} << 20;
  std::size_t head_limit = std::size_t{16} << 20;
  // The blocks output travels in from a worker to the writing thread (small in tests, to
  // make workers wait).
  std::size_t chunk = std::size_t{1} << 20;
  // One forecast per tile to plan with instead of reading the tiles for them (for tests:
  // a wrong forecast must only cost time).
  std::optional<std::vector<std::optional<TileForecast>>> forecasts;
};

// Called on the calling thread, in tile order, once a tile's output has all gone to the
// output sink: the tile's index and what its rewriter returned. An error ends the merge.
using TileFinished = std::function<Result<void>(std::size_t index, const TileDone& done)>;

// Rewrites the tiles into `out` one after another, exactly as calling `rewrite_obj_line` on
// each in turn with the running totals would, and returns the totals over all tiles.
//
// With several threads, later tiles are rewritten ahead into memory, each starting from the
// totals that the forecasts of the tiles before it give; the calling thread writes their
// output in tile order. When a finished tile's counts differ from what was planned, the work
// done ahead is dropped and redone from the true totals, so the output never depends on the
// forecasts. The first failure in tile order is the one returned; the sink's stop request is
// looked at before each tile as well as inside the rewriter, and gives `Stopped` with the
// number of tiles finished in order.
[[nodiscard]] Result<TileCounts> write_tiles(std::span<const Tile> tiles,
                                             std::span<const TileMaterialMap> maps,
                                             const std::optional<Origin>& origin,
                                             ByteSink& out,
                                             const std::filesystem::path& out_path,
                                             const kestry::EngineSink& sink,
                                             const TileWriterOptions& options,
                                             const TileFinished& finished);

}  // namespace objmerge
