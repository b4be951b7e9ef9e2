#pragma once

// The ground grid's geometry: thinning the walk, sizing the grid under its cap, painting the
// distance bands, finding a point's cell and summing the bands. No file is read here.

#include "geo/tool_error.h"
#include "surface/surface.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kestry {

struct PlanePoint {
  double x = 0.0;  // metres
  double y = 0.0;
};

inline constexpr double GROUND_CELL_M = 0.5;
inline constexpr double GRID_MARGIN_M = 12.5;
inline constexpr std::uint64_t GROUND_CELL_CAP = 64'000'000;
inline constexpr double CELLS_PER_M = 1.0 / GROUND_CELL_M;  // 2, exact
inline constexpr unsigned SUB_CELLS = 25;  // 2 cm sub-cells along a 0.5 m side
inline constexpr double GROUND_TOLERANCE_M = 0.1;  // a ground point lies at most this above
inline constexpr std::array<double, 5> BAND_MIN_M{0.0, 1.5, 3.0, 5.0, 8.0};
inline constexpr std::array<double, 5> BAND_MAX_M{1.5, 3.0, 5.0, 8.0, 12.0};

// Keeps the first finite position, every later one at least 0.25 m from the last kept one,
// and the last sample when it lies anywhere off the last kept one.
[[nodiscard]] std::vector<PlanePoint> thin_walk(std::span<const PlanePoint> positions);

// The grid 12.5 m beyond the kept points' extent, bands painted; Refused when it would need
// more than 64,000,000 cells (checked before anything is allocated). `kept` is not empty.
[[nodiscard]] Result<GroundGrid> make_ground_grid(std::span<const PlanePoint> kept);

// The per-point work of the two passes is inline: it runs for every point of the cloud.
namespace ground_grid_detail {

// std::floor without the library call that a baseline x86-64 build makes for it: exact for
// every double, because truncation to a 64-bit integer is exact below 2^63 and the rest
// (huge values, infinities, NaN) goes to std::floor.
inline double floor_of(double v) {
  if (!(std::fabs(v) < 9.0e18)) return std::floor(v);
  const auto t = static_cast<double>(static_cast<std::int64_t>(v));
  return t - static_cast<double>(v < t);  // no branch: the sign of offsets is data
}

// Where a point falls: its cell's index and its offset in cells along each axis.
struct Located {
  std::uint64_t index = 0;
  double cells_x = 0.0;
  double column = 0.0;
  double cells_y = 0.0;
  double row = 0.0;
};

inline std::optional<Located> locate(const GroundGrid& grid, double x, double y) {
  Located at;
  at.cells_x = (x - grid.origin_x) * CELLS_PER_M;
  at.cells_y = (y - grid.origin_y) * CELLS_PER_M;
  at.column = floor_of(at.cells_x);
  at.row = floor_of(at.cells_y);
  // Written so that NaN fails as well.
  if (!(at.column >= 0.0 && at.column < static_cast<double>(grid.columns))) return std::nullopt;
  if (!(at.row >= 0.0 && at.row < static_cast<double>(grid.rows))) return std::nullopt;
  at.index =
      static_cast<std::uint64_t>(at.row) * grid.columns + static_cast<std::uint64_t>(at.column);
  return at;
}

// The GroundCell of a cell that lies in a band, created on the first hit.
inline GroundCell& banded_cell_at(GroundGrid& grid, std::uint64_t index) {
  std::uint32_t& slot = grid.cell_slot[index];
  if (slot == 0) {
    grid.cells.emplace_back();
    slot = static_cast<std::uint32_t>(grid.cells.size());
  }
  return grid.cells[slot - 1];
}

// The GroundCell of a cell, created on the first hit; none outside every band.
inline GroundCell* cell_at(GroundGrid& grid, std::uint64_t index) {
  if (grid.cell_band[index] == 0) return nullptr;
  return &banded_cell_at(grid, index);
}

// The bit of a located point's 2 cm sub-cell, from the part of each offset after its floor.
inline unsigned sub_cell_bit(const Located& at) {
  const auto sub = [](double cells, double whole) {
    const double s = floor_of((cells - whole) * SUB_CELLS);
    return std::min(SUB_CELLS - 1, static_cast<unsigned>(s));
  };
  return SUB_CELLS * sub(at.cells_y, at.row) + sub(at.cells_x, at.column);
}

// Where points fall, for loops over many points: the grid's figures copied out so that they
// stay in registers, and the cell found with integer arithmetic. For every point it decides
// what `locate`, the band test and `sub_cell_bit` decide:
// - floor(c) >= 0 exactly when c >= 0, and floor(c) < n exactly when c < n for a whole n, so
//   the offsets in cells can be tested before any floor (NaN fails every test);
// - inside the grid the offsets are not negative, where the floor is the truncation.
class PointPlacer {
 public:
  explicit PointPlacer(const GroundGrid& grid)
      : origin_x_(grid.origin_x),
        origin_y_(grid.origin_y),
        columns_(static_cast<double>(grid.columns)),
        rows_(static_cast<double>(grid.rows)),
        stride_(grid.columns),
        band_(grid.cell_band.data()) {}

  struct Placed {
    bool banded = false;  // the point lies in a cell of some band
    std::uint32_t index = 0;  // the cell, when banded
    std::uint32_t bit = 0;    // its 2 cm sub-cell, when banded and asked for
  };

  template <bool WithBit>
  [[nodiscard]] Placed place(double x, double y) const {
    double cells_x = (x - origin_x_) * CELLS_PER_M;
    double cells_y = (y - origin_y_) * CELLS_PER_M;
    // & rather than && so that the test has no branch.
    const bool inside =
        (cells_x >= 0.0) & (cells_x < columns_) & (cells_y >= 0.0) & (cells_y < rows_);
    // Outside, cell (0, 0) stands in, so that nothing converts an out-of-range double. A mask
    // of the bits (0.0 has none set) rather than a choice, which compilers make a branch.
    const std::uint64_t keep = std::uint64_t{0} - static_cast<std::uint64_t>(inside);
    cells_x = std::bit_cast<double>(std::bit_cast<std::uint64_t>(cells_x) & keep);
    cells_y = std::bit_cast<double>(std::bit_cast<std::uint64_t>(cells_y) & keep);
    const auto column = static_cast<std::uint32_t>(cells_x);
    const auto row = static_cast<std::uint32_t>(cells_y);
    const std::uint64_t index = row * stride_ + column;
    Placed out;
    out.banded = inside & (band_[index] != 0);
    out.index = static_cast<std::uint32_t>(index);
    if constexpr (WithBit) {
      const auto sub = [](double cells, std::uint32_t whole) {
        return std::min(SUB_CELLS - 1,
                        static_cast<unsigned>((cells - static_cast<double>(whole)) * SUB_CELLS));
      };
      out.bit = SUB_CELLS * sub(cells_y, row) + sub(cells_x, column);
    }
    return out;
  }

 private:
  double origin_x_;
  double origin_y_;
  double columns_;
  double rows_;
  std::uint64_t stride_;
  const std::uint8_t* band_;
};

// The first pass's work on the banded cell `index`.
inline void count_in_cell(GroundGrid& grid, std::uint64_t index, double z) {
  GroundCell& cell = banded_cell_at(grid, index);
  ++cell.point_count;
  cell.lowest_z_m = z < cell.lowest_z_m ? z : cell.lowest_z_m;  // a minimum, not a branch
}

// The second pass's work on the banded cell `index`: a point at most 0.1 m above the cell's
// lowest point is a ground point and marks its 2 cm sub-cell `bit`.
inline void mark_in_cell(GroundGrid& grid, std::uint64_t index, double z, unsigned bit) {
  GroundCell& cell = banded_cell_at(grid, index);
  // Whether a point is ground is close to a coin toss on real ground, so it is counted and
  // marked without a branch.
  const bool ground = z <= cell.lowest_z_m + GROUND_TOLERANCE_M;
  cell.ground_point_count += ground ? 1 : 0;
  cell.occupancy_2cm[bit / 64] |= static_cast<std::uint64_t>(ground) << (bit % 64);
}

}  // namespace ground_grid_detail

// Index (row x columns + column) of the cell holding (x, y); none outside the grid.
[[nodiscard]] inline std::optional<std::uint64_t> cell_index(const GroundGrid& grid,
                                                             double x,
                                                             double y) {
  const auto at = ground_grid_detail::locate(grid, x, y);
  if (!at) return std::nullopt;
  return at->index;
}

// The cell of (x, y) when it lies in a band, its GroundCell created on the first hit.
[[nodiscard]] inline GroundCell* banded_cell(GroundGrid& grid, double x, double y) {
  const auto at = ground_grid_detail::locate(grid, x, y);
  return at ? ground_grid_detail::cell_at(grid, at->index) : nullptr;
}

// First pass: every point counts in its cell and may lower the cell's lowest point.
inline void count_point(GroundGrid& grid, double x, double y, double z) {
  const auto at = ground_grid_detail::locate(grid, x, y);
  if (!at || grid.cell_band[at->index] == 0) return;
  ground_grid_detail::count_in_cell(grid, at->index, z);
}

// Second pass: a point at most 0.1 m above its cell's lowest point is a ground point, and
// marks its 2 cm sub-cell.
inline void mark_ground_point(GroundGrid& grid, double x, double y, double z) {
  const auto at = ground_grid_detail::locate(grid, x, y);
  if (!at || grid.cell_band[at->index] == 0) return;
  ground_grid_detail::mark_in_cell(grid, at->index, z, ground_grid_detail::sub_cell_bit(*at));
}

// The five bands from a grid whose two passes are done.
[[nodiscard]] std::vector<ConfidenceBand> confidence_bands(const GroundGrid& grid);

// The ground under a station: its own cell's lowest point, else the median of its eight
// neighbours' lowest points; none when no such cell holds a point.
[[nodiscard]] std::optional<double> station_ground(const GroundGrid& grid,
                                                   double easting_m,
                                                   double northing_m);

// The element at index n / 2 of the values sorted by the floats' total order; none when empty.
[[nodiscard]] std::optional<double> upper_median(std::vector<double> values);

}  // namespace kestry
