#pragma once

// How well the LiDAR colour agrees with one photo under one candidate camera rotation: the
// range-gated points projected through the camera's Kannala-Brandt lens, the nearest point
// kept in every 4 x 4-pixel cell, and the Pearson correlation of LAS luminance against image
// luminance over those cells.

#include "base/uninitialised_allocator.h"
#include "project/project.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestry {

// The side, in pixels, of one z-buffer cell.
inline constexpr std::uint32_t Z_BUFFER_CELL_PX = 4;
// No pose is scored on fewer occupied cells than this.
inline constexpr std::size_t MIN_SCORED_CELLS = 200;

// A photo's luminance as the JPEG decoder gives it, one byte a pixel: the scores read each
// sample as a double, so keeping doubles would only make a 12-megapixel photo 96 MB instead of
// 12 MB, eight photos at once.
struct LumaImage {
  UninitialisedVector<std::uint8_t> samples;  // row-major, at least width x height of them
  std::uint64_t width = 0;                    // pixels
  std::uint64_t height = 0;
};

struct PoseScore {
  double correlation = 0.0;  // NaN when either side is flat
  std::uint64_t cells = 0;   // the number of pairs
};

using PointOffset = std::array<double, 3>;  // east, north, up from the camera centre, metres

// The largest ray angle (radians) at which the lens curve still rises: the first turning point
// of r(theta) found on a 0.1-degree scan and refined by bisection, capped at 95 degrees.
[[nodiscard]] double usable_theta_max(const std::array<double, 4>& k);

struct PosePixel {
  std::uint64_t col = 0;
  std::uint64_t row = 0;
  double distance_m = 0.0;
};

// Where one offset lands in the image: in front of the camera, inside theta_max, rounded
// half away from zero to a pixel inside the image; none otherwise.
[[nodiscard]] std::optional<PosePixel> pose_pixel(const PointOffset& offset,
                                                  const Mat3& rotation,
                                                  const Kb4& camera,
                                                  double theta_max,
                                                  std::uint64_t width,
                                                  std::uint64_t height);

// Memory that correlate_at_pose reuses from one call to the next. A photo's z-buffer has a cell
// for every 4 x 4 pixels (12 MB for 12 megapixels) while a pose fills only as many cells as it
// has points, so scoring dozens of poses per photo with a fresh buffer each would spend most
// of its time allocating and clearing memory. Each call leaves the buffer empty again.
struct PoseScratch {
  struct Cell;
  struct Hit;
  PoseScratch();
  ~PoseScratch();
  PoseScratch(PoseScratch&&) noexcept;
  PoseScratch& operator=(PoseScratch&&) noexcept;

  std::vector<Cell, LargeBlockAllocator<Cell>> cells;
  std::vector<Hit, LargeBlockAllocator<Hit>> hits;
  std::vector<Hit, LargeBlockAllocator<Hit>> kept;
};

// `rotation`: camera to grid, triple c being the camera's axis c in east, north, up.
// `permutation`: when given, point l is paired with luminance[permutation[l]] (the
// shuffled-colour null). No score when fewer than 200 cells are occupied. Without a scratch
// the call uses memory of its own.
[[nodiscard]] std::optional<PoseScore> correlate_at_pose(
    const LumaImage& image,
    std::span<const PointOffset> offsets,
    std::span<const double> luminance,
    const Mat3& rotation,
    const Kb4& camera,
    std::optional<std::span<const std::uint64_t>> permutation,
    PoseScratch* scratch = nullptr);

}  // namespace kestry
