/*
 * Finds blocks of a camera's image that stay nearly the same grey from photo to photo, and reports
 * them as a shell grid, a rejection or a skip. Photos are sampled, decoded in parallel and reduced
 * to block means; the spread of each block over the photos then selects candidates in a ring
 * between two radii. Window filters and a component search clean the candidates before their share
 * of the disc decides the verdict. Each stage hands plain vectors or grids to the next, and the
 * block size of 4 pixels has to agree in all of them.
 */
#include "mask/device_shell.h"

#include "base/file_bytes.h"
#include "base/jpeg_decode.h"
#include "base/number_text.h"
#include "base/pool.h"
#include "base/shelf.h"
#include "mask/photo_file.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>

#include <fmt/format.h>

namespace kestry {

namespace {

// Standard deviation in grey levels of the 8-bit block means; a block must stay strictly below it
// to become a candidate.
constexpr double SHELL_MAX_STD_GREY = 35.0;
// In blocks of 16 pixels, so 400 cells cover 6400 pixels. Applied after the opening and closing
// but before the final growth.
constexpr std::uint64_t SHELL_MIN_COMPONENT_CELLS = 400;

// floor(sum of the 16 luminance values / 16) of every whole 4 x 4 block.
void block_means(std::span<const std::uint8_t> gray,
                 std::uint32_t width,
                 std::uint32_t gw,
                 std::uint32_t gh,
                 std::vector<std::uint32_t>& column_sums,
                 std::vector<std::uint8_t>& out) {
  out.resize(static_cast<std::size_t>(gw) * gh);
  // Holds only the columns of whole blocks. With a width of 30, gw is 7 and 28 columns are summed,
  // while the row stride below stays 30.
  column_sums.resize(static_cast<std::size_t>(gw) * 4);
  for (std::uint32_t by = 0; by < gh; ++by) {
    std::fill(column_sums.begin(), column_sums.end(), 0U);
    for (std::uint32_t dy = 0; dy < 4; ++dy) {
      const std::uint8_t* row = gray.data() + static_cast<std::size_t>(4 * by + dy) * width;
      for (std::size_t x = 0; x < column_sums.size(); ++x) column_sums[x] += row[x];
    }
    for (std::uint32_t bx = 0; bx < gw; ++bx) {
      const std::uint32_t* c = column_sums.data() + 4 * static_cast<std::size_t>(bx);
      // The sum is at most 16 * 255 = 4080, and 4080 / 16 = 255, so the cast to a byte loses
      // nothing.
      out[static_cast<std::size_t>(by) * gw + bx] =
          static_cast<std::uint8_t>((c[0] + c[1] + c[2] + c[3]) / 16);
    }
  }
}

// A worker's buffers, kept from photo to photo and never cleared: each read and each decode
// writes every byte it is sized to.
struct GrayScratch {
  JpegDecoder decoder;
  FileBytes bytes;
  UninitialisedVector<std::uint8_t> gray;
  std::vector<std::uint32_t> column_sums;
};

ShellSkipped too_few_photos() {
  return {fmt::format("fewer than {} of this camera's JPEGs could be decoded from the export",
                      SHELL_MIN_PHOTOS)};
}

}  // namespace

std::vector<std::filesystem::path> sample_shell_frames(std::span<const Frame* const> frames,
                                                       const std::filesystem::path& export_dir,
                                                       std::string_view camera_folder) {
  const std::size_t n = frames.size();
  // Division rounded up: 100 frames give (100 + 39) / 40 = 3, so positions 0, 3, ... 99 are tried,
  // 34 in all. Rounding down would give 2 and leave the last 20 or so frames unsampled.
  const std::size_t step = std::max<std::size_t>((n + SHELL_MAX_PHOTOS - 1) / SHELL_MAX_PHOTOS, 1);
  std::vector<std::filesystem::path> paths;
  std::size_t taken = 0;
  // taken counts the positions tried, not the files found, which is why a missing photo is not
  // made up for by a later one.
  for (std::size_t i = 0; i < n && taken < SHELL_MAX_PHOTOS; i += step, ++taken) {
    auto path = export_dir / camera_folder / (frames[i]->name() + ".jpg");
    std::error_code ec;
    // The error_code overload reports a failed lookup as false instead of throwing, so an
    // unreadable entry is treated like a missing one.
    if (std::filesystem::is_regular_file(path, ec)) paths.push_back(std::move(path));
  }
  return paths;
}

std::vector<std::vector<std::uint8_t>> decode_block_means(
    std::span<const std::filesystem::path> paths, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t gw = width / 4;
  const std::uint32_t gh = height / 4;
  // One slot per path: each task writes only the slots of its own range, so no lock is needed and
  // the result order does not depend on scheduling.
  std::vector<std::optional<std::vector<std::uint8_t>>> slots(paths.size());
  Shelf<GrayScratch> shelf;
  pool_for_each_range(paths.size(), [&](std::size_t begin, std::size_t end) {
    // Borrowed once per range, so the photos of a range reuse one decoder and its buffers.
    const Shelf<GrayScratch>::Loan scratch = shelf.borrow();
    for (std::size_t i = begin; i < end; ++i) {
      // A true result means the read failed, and the slot stays empty.
      if (read_file_into(paths[i], scratch->bytes, photo_read_limit(width, height))) continue;
      const auto size = scratch->decoder.decode(
          scratch->bytes, JpegPixels::Gray, scratch->gray, JpegSize{width, height});
      // block_means reads the buffer without bounds checks, so the size must match exactly and the
      // buffer must hold at least width * height bytes.
      if (!size || size->width != width || size->height != height ||
          scratch->gray.size() < static_cast<std::size_t>(width) * height) {
        continue;
      }
      // Declared per photo, not in the scratch, because its storage is moved into the slot.
      std::vector<std::uint8_t> means;
      block_means(scratch->gray, width, gw, gh, scratch->column_sums, means);
      slots[i] = std::move(means);
    }
  });
  std::vector<std::vector<std::uint8_t>> out;
  for (auto& slot : slots) {
    if (slot) out.push_back(std::move(*slot));
  }
  return out;
}

// The square window is split into a row pass and a column pass. The extreme of the row extremes
// equals the extreme of the whole square, at about 2 * (2r + 1) reads per cell instead of (2r + 1)
// squared.
BlockGrid window_filter(const BlockGrid& grid, std::uint32_t r, bool dilate) {
  const std::size_t w = grid.width;
  const std::size_t h = grid.height;
  const auto pick = [dilate](std::uint8_t a, std::uint8_t b) {
    return dilate ? std::max(a, b) : std::min(a, b);
  };
  BlockGrid rows = grid;
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* in = grid.cells.data() + y * w;
    std::uint8_t* out = rows.cells.data() + y * w;
    for (std::size_t x = 0; x < w; ++x) {
      // The indices are unsigned, so x - r is taken only when it cannot wrap: x = 1 with r = 2
      // starts at 0.
      const std::size_t x0 = x >= r ? x - r : 0;
      const std::size_t x1 = std::min(w - 1, x + r);
      std::uint8_t v = in[x0];
      for (std::size_t k = x0 + 1; k <= x1; ++k) v = pick(v, in[k]);
      out[x] = v;
    }
  }
  // The second pass reads rows and writes a separate grid; working in place would feed finished
  // cells into the windows of later rows.
  BlockGrid cols = rows;
  for (std::size_t y = 0; y < h; ++y) {
    const std::size_t y0 = y >= r ? y - r : 0;
    const std::size_t y1 = std::min(h - 1, y + r);
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t v = rows.cells[y0 * w + x];
      for (std::size_t k = y0 + 1; k <= y1; ++k) v = pick(v, rows.cells[k * w + x]);
      cols.cells[y * w + x] = v;
    }
  }
  return cols;
}

// Flood fill from each unvisited set cell, with an explicit stack so that a large component does
// not cause deep recursion. Any nonzero input cell counts as set, and kept cells are written as 1.
KeptComponents keep_large_components(const BlockGrid& grid, std::uint64_t min_cells) {
  const std::size_t w = grid.width;
  const std::size_t h = grid.height;
  KeptComponents kept{BlockGrid{grid.width, grid.height, std::vector<std::uint8_t>(w * h, 0)}, 0};
  std::vector<std::uint8_t> visited(w * h, 0);
  std::vector<std::size_t> stack;
  std::vector<std::size_t> component;
  for (std::size_t seed = 0; seed < w * h; ++seed) {
    if (grid.cells[seed] == 0 || visited[seed]) continue;
    visited[seed] = 1;
    stack.assign(1, seed);
    component.clear();
    while (!stack.empty()) {
      const std::size_t at = stack.back();
      stack.pop_back();
      component.push_back(at);
      const std::size_t x = at % w;
      const std::size_t y = at / w;
      // Clipping x and y separately keeps a cell at the end of a row from reaching the first cell
      // of the next row through its linear index.
      const std::size_t x0 = x == 0 ? 0 : x - 1;
      const std::size_t x1 = std::min(w - 1, x + 1);
      const std::size_t y0 = y == 0 ? 0 : y - 1;
      const std::size_t y1 = std::min(h - 1, y + 1);
      for (std::size_t ny = y0; ny <= y1; ++ny) {
        for (std::size_t nx = x0; nx <= x1; ++nx) {
          const std::size_t next = ny * w + nx;
          if (grid.cells[next] != 0 && !visited[next]) {
            // Marked when pushed, not when popped, so a cell enters the stack once and
            // component.size() is the true cell count.
            visited[next] = 1;
            stack.push_back(next);
          }
        }
      }
    }
    if (component.size() >= min_cells) {
      for (const std::size_t c : component) kept.grid.cells[c] = 1;
      ++kept.count;
    }
  }
  return kept;
}

ShellMeasurement shell_from_block_means(std::span<const std::vector<std::uint8_t>> means,
                                        std::uint32_t width,
                                        std::uint32_t height,
                                        double cx,
                                        double cy,
                                        double r_max_px,
                                        double r80_px) {
  const std::uint32_t gw = width / 4;
  const std::uint32_t gh = height / 4;
  const std::size_t cells = static_cast<std::size_t>(gw) * gh;
  // Used as a divisor below, so means must not be empty.
  const auto m = static_cast<double>(means.size());
  std::vector<std::uint32_t> sum(cells, 0);
  // 32 bits are ample: 40 photos at 255 sum to 40 * 65025 = 2601000.
  std::vector<std::uint32_t> sum_sq(cells, 0);
  for (const auto& photo : means) {
    for (std::size_t i = 0; i < cells; ++i) {
      const std::uint32_t v = photo[i];
      sum[i] += v;
      sum_sq[i] += v * v;
    }
  }
  const double r_max_sq = r_max_px * r_max_px;
  const double r80_sq = r80_px * r80_px;
  BlockGrid candidates{gw, gh, std::vector<std::uint8_t>(cells, 0)};
  std::uint64_t disc_blocks = 0;
  for (std::uint32_t by = 0; by < gh; ++by) {
    for (std::uint32_t bx = 0; bx < gw; ++bx) {
      // Centre of the block in pixel indices: block 10 covers columns 40 to 43, whose middle is
      // 41.5. cx and cy must use the same convention.
      const double dx = (4.0 * bx + 1.5) - cx;
      const double dy = (4.0 * by + 1.5) - cy;
      const double d2 = dx * dx + dy * dy;
      if (!(d2 <= r_max_sq)) continue;
      // Counted before the r80 test, so the fraction refers to the whole disc and not just to the
      // ring.
      ++disc_blocks;
      const std::size_t i = static_cast<std::size_t>(by) * gw + bx;
      const double mean = static_cast<double>(sum[i]) / m;
      // Mean of squares minus square of the mean. Ten photos alternating between 20 and 220 give
      // 24400 - 14400 = 10000, a deviation of 100 and no candidate. Rounding can push a constant
      // block slightly below zero, hence the clamp before the root.
      const double variance = static_cast<double>(sum_sq[i]) / m - mean * mean;
      if (d2 >= r80_sq && std::sqrt(std::max(variance, 0.0)) < SHELL_MAX_STD_GREY) {
        candidates.cells[i] = 1;
      }
    }
  }
  // An opening (5 x 5) drops specks, a closing (15 x 15) joins what belongs together.
  BlockGrid cleaned = window_filter(candidates, 2, false);
  // Eroding first wipes out strips narrower than 5 blocks away from the border; this dilation
  // gives the survivors their extent back. A radius r means a window of 2r + 1 blocks.
  cleaned = window_filter(cleaned, 2, true);
  // The closing runs in the opposite order: growing by 7 on both sides bridges gaps of up to 14
  // blocks, then the erosion takes the outer growth away.
  cleaned = window_filter(cleaned, 7, true);
  cleaned = window_filter(cleaned, 7, false);
  KeptComponents kept = keep_large_components(cleaned, SHELL_MIN_COMPONENT_CELLS);
  // Adds a margin of 4 blocks, or 16 pixels. It comes after the component search, so the margin
  // cannot lift a small component over the limit, but it does count towards the fraction.
  BlockGrid shell = window_filter(kept.grid, 4, true);

  std::uint64_t shell_blocks = 0;
  // Cells are 0 or 1, so their sum is the number of set blocks.
  for (const std::uint8_t c : shell.cells) shell_blocks += c;
  const double fraction =
      disc_blocks == 0 ? 0.0 : static_cast<double>(shell_blocks) / static_cast<double>(disc_blocks);
  const auto frames = static_cast<std::uint64_t>(means.size());
  // A fraction equal to the cap still passes. With no candidates the fraction is 0 and the result
  // is ShellDetected with 0 components and an all-zero grid, so detection alone does not mean that
  // a shell exists.
  if (fraction <= SHELL_MAX_FRACTION) {
    return {ShellDetected{fraction, kept.count, frames}, std::move(shell)};
  }
  return {ShellRejected{fraction, frames}, std::nullopt};
}

ShellMeasurement measure_device_shell(std::span<const Frame* const> frames,
                                      const std::filesystem::path& export_dir,
                                      std::string_view camera_folder,
                                      std::uint32_t width,
                                      std::uint32_t height,
                                      double cx,
                                      double cy,
                                      double r_max_px,
                                      double r80_px) {
  const auto paths = sample_shell_frames(frames, export_dir, camera_folder);
  // Checked before decoding to save the work when too few files exist, and to stop sizes under 4
  // pixels, which have no whole block.
  if (paths.size() < SHELL_MIN_PHOTOS || width / 4 == 0 || height / 4 == 0) {
    return {too_few_photos(), std::nullopt};
  }
  const auto means = decode_block_means(paths, width, height);
  // Counted again because decoding drops photos: 9 paths with 2 bad ones leave 7, below the
  // minimum of 8.
  if (means.size() < SHELL_MIN_PHOTOS) return {too_few_photos(), std::nullopt};
  return shell_from_block_means(means, width, height, cx, cy, r_max_px, r80_px);
}

}  // namespace kestry

namespace kestry {

// Tests the first two alternatives and takes the third as given; a new alternative in
// ShellStatistic needs its own branch, or std::get throws. Fractions become percentages here, so
// 0.0123 prints as 1.23.
std::string format_mask_statistic(const ShellStatistic& statistic) {
  if (const auto* d = std::get_if<ShellDetected>(&statistic)) {
    return fmt::format("detected: {} component(s), {} percent of the disc, from {} frames",
                       d->components,
                       format_fixed(100.0 * d->fraction, 2),
                       d->frames);
  }
  if (const auto* r = std::get_if<ShellRejected>(&statistic)) {
    return fmt::format(
        "rejected: {} percent of the disc from {} frames exceeds the {} percent cap, so the "
        "statistic found sky",
        format_fixed(100.0 * r->fraction, 1),
        r->frames,
        format_fixed(100.0 * SHELL_MAX_FRACTION, 0));
  }
  return "skipped: " + std::get<ShellSkipped>(statistic).reason;
}

}  // namespace kestry
