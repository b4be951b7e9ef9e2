#pragma once

// The piece of the handheld device that every photo of one camera shows near the rim of its
// image circle, found as the 4 x 4 pixel blocks whose mean hardly varies across the photos.

#include "project/project.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace kestry {

// One byte per 4 x 4 pixel block, row by row: gw = width / 4 columns, gh = height / 4 rows.
// The pixels of a partial last block column or row belong to no block.
struct BlockGrid {
  std::uint32_t width = 0;   // blocks
  std::uint32_t height = 0;  // blocks
  std::vector<std::uint8_t> cells;

  friend bool operator==(const BlockGrid&, const BlockGrid&) = default;
};

inline constexpr std::size_t SHELL_MAX_PHOTOS = 40;
inline constexpr std::size_t SHELL_MIN_PHOTOS = 8;
inline constexpr double SHELL_MAX_FRACTION = 0.05;

struct ShellDetected {
  double fraction = 0.0;  // set shell blocks / blocks whose centre lies inside the cut disc
  std::uint64_t components = 0;
  std::uint64_t frames = 0;  // photos decoded
};
struct ShellRejected {
  double fraction = 0.0;
  std::uint64_t frames = 0;
};
struct ShellSkipped {
  std::string reason;
};
using ShellStatistic = std::variant<ShellDetected, ShellRejected, ShellSkipped>;

struct ShellMeasurement {
  ShellStatistic statistic;
  std::optional<BlockGrid> shell_grid;  // present only with ShellDetected; 1 marks a shell block
};

// Up to 40 photo paths spread evenly over the camera's frames (every ceil(n / 40)-th frame),
// those that exist as files; a missing photo is skipped and not replaced.
[[nodiscard]] std::vector<std::filesystem::path> sample_shell_frames(
    std::span<const Frame* const> frames,
    const std::filesystem::path& export_dir,
    std::string_view camera_folder);

// The block means floor(sum / 16) of every photo that decodes to luminance of exactly width x
// height; the others are dropped without a message. Decodes on the current pool; the grids
// come back in the order of `paths`, dropped photos left out.
[[nodiscard]] std::vector<std::vector<std::uint8_t>> decode_block_means(
    std::span<const std::filesystem::path> paths, std::uint32_t width, std::uint32_t height);

// Every cell becomes the maximum (dilate) or minimum (erode) of the cells within r columns and
// r rows of it, the window clipped at the grid's borders; rows first, then columns.
[[nodiscard]] BlockGrid window_filter(const BlockGrid& grid, std::uint32_t r, bool dilate);

// The cells of the 8-connected components of at least min_cells cells, and their number.
struct KeptComponents {
  BlockGrid grid;
  std::uint64_t count = 0;
};
[[nodiscard]] KeptComponents keep_large_components(const BlockGrid& grid, std::uint64_t min_cells);

// The statistic from the photos' block means (at least 8 of them, each gw x gh bytes).
[[nodiscard]] ShellMeasurement shell_from_block_means(
    std::span<const std::vector<std::uint8_t>> means,
    std::uint32_t width,
    std::uint32_t height,
    double cx,
    double cy,
    double r_max_px,
    double r80_px);

[[nodiscard]] ShellMeasurement measure_device_shell(std::span<const Frame* const> frames,
                                                    const std::filesystem::path& export_dir,
                                                    std::string_view camera_folder,
                                                    std::uint32_t width,
                                                    std::uint32_t height,
                                                    double cx,
                                                    double cy,
                                                    double r_max_px,
                                                    double r80_px);

}  // namespace kestry

namespace kestry {

// The one-line verdict of a shell measurement: "detected: ...", "rejected: ..." or
// "skipped: ...".
[[nodiscard]] std::string format_mask_statistic(const ShellStatistic& statistic);

}  // namespace kestry
