#pragma once

#include "rewriter.h"
#include "streams.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace objmerge {

// What the rewriter will count in a tile, read ahead of it by a quick pass that looks at each
// line's keyword only. It is what lets later tiles be rewritten before the earlier ones are
// done: their offsets are the forecasts of the tiles before them. A forecast is a guess that
// the merge checks against each finished tile, never a result.
struct TileForecast {
  std::uint64_t vertices = 0;
  std::uint64_t texture_coordinates = 0;
  std::uint64_t normals = 0;
  std::uint64_t largest_smoothing_group = 0;  // the largest group number of an s statement
};

// Splits the tile into statements as the rewriter does (physical lines, a carriage return
// before the line feed, a byte-order mark on the first line, the keyword as the first run of
// non-blank bytes) and counts v, vt and vn. Nothing for a tile it does not follow to the end:
// one that cannot be read, continues a line with a backslash, or has an s statement the
// rewriter would refuse.
[[nodiscard]] std::optional<TileForecast> forecast_tile(ByteSource& in);
[[nodiscard]] std::optional<TileForecast> forecast_tile(const std::filesystem::path& obj);

// The running totals after a tile that the rewriter started at `before`, if it counts what
// the forecast says: the index offsets and the smoothing base are the ones the next tile
// needs. Nothing when the smoothing groups would overflow (that tile fails).
[[nodiscard]] std::optional<TileCounts> totals_after(const TileCounts& before,
                                                     const TileForecast& forecast);

// Whether a tile started at `a` and one started at `b` are written alike: the fields the
// rewriter reads from its totals are equal.
[[nodiscard]] bool same_offsets(const TileCounts& a, const TileCounts& b);

}  // namespace objmerge
