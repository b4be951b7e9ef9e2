#include "tile_renderer.h"

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "atlas.h"
#include "base/number_text.h"

namespace mesh_ortho {
namespace {

using Clock = std::chrono::steady_clock;

// Faces are binned in chunks of this many, each chunk into its own band lists; the chunks do
// not depend on the thread count, and each band draws them in chunk order, so the faces of a
// band are drawn in file order whatever the scheduling.
constexpr std::size_t BIN_CHUNK = 1 << 14;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void bin_into(std::span<const std::array<std::uint32_t, 6>> faces,
              std::span<const std::array<double, 3>> pv,
              std::span<const std::array<float, 2>> texcoords,
              const OrthoGrid& grid,
              std::uint32_t band_rows,
              std::vector<std::vector<BinnedTriangle>>& bands,
              RenderStats& stats) {
  const std::int64_t last_col = static_cast<std::int64_t>(grid.width) - 1;
  const std::int64_t last_row = static_cast<std::int64_t>(grid.height) - 1;
  for (const auto& f : faces) {
    ++stats.triangles;
    const auto& p0 = pv[f[0]];
    const auto& p1 = pv[f[1]];
    const auto& p2 = pv[f[2]];
    const std::array<double, 3> col{p0[0], p1[0], p2[0]};
    const std::array<double, 3> row{p0[1], p1[1], p2[1]};
    const auto box = pixel_box(col, row, 0, last_row, last_col);
    if (!box) continue;
    ++stats.drawn;
    const auto& t0 = texcoords[f[3]];
    const auto& t1 = texcoords[f[4]];
    const auto& t2 = texcoords[f[5]];
    const BinnedTriangle triangle{col,
                                  row,
                                  {p0[2], p1[2], p2[2]},
                                  {t0[0], t1[0], t2[0]},
                                  {t0[1], t1[1], t2[1]}};
    const auto first = static_cast<std::size_t>(box->rmin / band_rows);
    const auto last = static_cast<std::size_t>(box->rmax / band_rows);
    for (std::size_t k = first; k <= last; ++k) bands[k].push_back(triangle);
  }
}

// Atlas decodes running on the pool beside the drawing, in a ring of `size` slots: group k
// decodes into slot k % size. The destructor waits for every decode still running, so an early
// return leaves no task behind that could touch freed memory.
class AtlasWindow {
 public:
  explicit AtlasWindow(std::size_t size) : slots_(size) {}
  ~AtlasWindow() {
    for (auto& slot : slots_) {
      slot.decodes.cancel();
      slot.decodes.wait();
    }
  }
  AtlasWindow(const AtlasWindow&) = delete;
  AtlasWindow& operator=(const AtlasWindow&) = delete;

  void start(std::size_t k, const TileMesh& tile, const FaceGroup& group, AtlasTexels reuse) {
    Slot& slot = slots_[k % slots_.size()];
    slot.reuse = std::move(reuse);
    slot.decodes.run(
        [&slot, &tile, &group] { slot.result = decode_atlas(tile, group, std::move(slot.reuse)); });
  }

  // Waits for group k's decode (the pool's threads help meanwhile) and hands its result over.
  std::expected<DecodedAtlas, AtlasError> take(std::size_t k) {
    Slot& slot = slots_[k % slots_.size()];
    slot.decodes.wait();
    auto result = std::move(*slot.result);
    slot.result.reset();
    return result;
  }

 private:
  struct Slot {
    tbb::task_group decodes;
    AtlasTexels reuse;  // a buffer of an atlas already drawn, for the decoder to fill again
    std::optional<std::expected<DecodedAtlas, AtlasError>> result;
  };
  std::vector<Slot> slots_;
};

// Runs a parallel loop of the drawing so that the thread waiting for it takes only the loop's
// own pieces. Unisolated, it may pick up an atlas decode queued ahead (tens of milliseconds)
// while waiting, and every other worker then idles at the end of the loop until that decode
// is done.
template <class F>
auto isolated(F&& f) {
  return tbb::this_task_arena::isolate(std::forward<F>(f));
}

std::size_t face_count(const TileMesh& tile) {
  std::size_t n = 0;
  for (const auto& group : tile.groups) n += group.faces.size();
  return n;
}

}  // namespace

std::vector<std::array<double, 3>> transform_vertices(std::span<const std::array<double, 3>> vertices,
                                                      const VertexTransform& t,
                                                      const OrthoGrid& grid) {
  std::vector<std::array<double, 3>> out(vertices.size());
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, vertices.size(), 4096),
      [&](const tbb::blocked_range<std::size_t>& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
          const auto& [x, y, z] = vertices[i];
          const double e = (t.a * x - t.b * y) + t.tx;
          const double n = (t.a * y + t.b * x) + t.ty;
          out[i] = {(e - grid.x0) / grid.gsd - 0.5,
                    (grid.y1 - n) / grid.gsd - 0.5,
                    (z + t.z_offset) * t.z_scale};
        }
      });
  return out;
}

std::vector<std::vector<BinnedTriangle>> bin_faces(std::span<const std::array<std::uint32_t, 6>> faces,
                                                   std::span<const std::array<double, 3>> pixel_vertices,
                                                   std::span<const std::array<float, 2>> texcoords,
                                                   const OrthoGrid& grid,
                                                   std::uint32_t band_rows,
                                                   RenderStats& stats) {
  if (band_rows == 0) band_rows = 1;
  std::vector<std::vector<BinnedTriangle>> bands((grid.height + band_rows - 1) / band_rows);
  bin_into(faces, pixel_vertices, texcoords, grid, band_rows, bands, stats);
  return bands;
}

std::expected<RenderSummary, OrthoError> render_tiles(std::span<const TileMesh> tiles,
                                                      const VertexTransform& transform,
                                                      OrthoRasters& rasters,
                                                      const RenderOptions& options,
                                                      kestry::LineSink& sink) {
  const std::uint32_t band_rows = std::max<std::uint32_t>(options.band_rows, 1);
  const std::size_t window = std::max<std::size_t>(options.atlas_batch, 1);
  const OrthoGrid& grid = rasters.grid;
  auto bands = split_into_bands(rasters, band_rows);
  RenderSummary summary;

  // Every group of every tile in drawing order. The atlases of the next `window` groups are
  // decoded in the background while the pool draws, so no core waits for a decoder between
  // groups or tiles; at most `window` atlases are held at a time, and each is looked at only
  // when its group's turn comes, so lines, errors and pixels follow the drawing order.
  std::vector<std::pair<const TileMesh*, const FaceGroup*>> groups;
  for (const TileMesh& tile : tiles) {
    for (const FaceGroup& group : tile.groups) groups.emplace_back(&tile, &group);
  }
  AtlasWindow decoder(window);
  const auto decode_ahead = [&](std::size_t k, AtlasTexels reuse) {
    if (k < groups.size()) decoder.start(k, *groups[k].first, *groups[k].second, std::move(reuse));
  };
  for (std::size_t k = 0; k < std::min(window, groups.size()); ++k) decode_ahead(k, {});

  std::size_t next_group = 0;
  for (const TileMesh& tile : tiles) {
    if (sink.stop_requested()) return std::unexpected(OrthoError{OrthoError::Stopped{}});
    const auto tile_start = Clock::now();
    sink.line(fmt::format("  {}: rendering {} face(s)", tile.name, face_count(tile)));
    const auto pixel_vertices =
        isolated([&] { return transform_vertices(tile.vertices, transform, grid); });
    RenderStats tile_stats;

    for (const FaceGroup& group : tile.groups) {
      const std::size_t k = next_group++;
      auto result = decoder.take(k);
      if (!result) return std::unexpected(OrthoError{std::move(result.error())});
      const DecodedAtlas& atlas = *result;
      const std::uint64_t texels = std::uint64_t{atlas.width} * atlas.height;
      sink.line(fmt::format("  {}/{}: decoded {} texel(s) in {}s",
                            tile.name,
                            tile.materials[group.material].name,
                            texels,
                            kestry::format_fixed(atlas.seconds, 2)));
      summary.texels_decoded += texels;
      ++summary.atlases_decoded;

      // Bin in fixed chunks in parallel, then draw the bands in parallel.
      const std::span<const std::array<std::uint32_t, 6>> faces(group.faces);
      const std::size_t chunks = (faces.size() + BIN_CHUNK - 1) / BIN_CHUNK;
      std::vector<std::vector<std::vector<BinnedTriangle>>> binned(chunks);
      std::vector<RenderStats> chunk_stats(chunks);
      isolated([&] {
        tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
          const std::size_t begin = c * BIN_CHUNK;
          const std::size_t n = std::min(BIN_CHUNK, faces.size() - begin);
          binned[c].resize(bands.size());
          bin_into(faces.subspan(begin, n),
                   pixel_vertices,
                   tile.texcoords,
                   grid,
                   band_rows,
                   binned[c],
                   chunk_stats[c]);
        });
      });
      for (const auto& s : chunk_stats) tile_stats += s;

      std::vector<RenderStats> band_stats(bands.size());
      isolated([&] {
        tbb::parallel_for(std::size_t{0}, bands.size(), [&](std::size_t b) {
          for (std::size_t c = 0; c < chunks; ++c) {
            if (binned[c][b].empty()) continue;
            render_band(
                bands[b], binned[c][b], atlas, options.zcut, options.nearest, band_stats[b]);
          }
        });
      });
      for (const auto& s : band_stats) tile_stats += s;
      decode_ahead(k + window, std::move(result->texels));
    }

    sink.line(fmt::format("  {}: drawn={} candidates={} inside={} written={} in {}s",
                          tile.name,
                          tile_stats.drawn,
                          tile_stats.candidates,
                          tile_stats.inside,
                          tile_stats.written,
                          kestry::format_fixed(seconds_since(tile_start), 2)));
    summary.stats += tile_stats;
    ++summary.tiles;
  }
  return summary;
}

}  // namespace mesh_ortho
