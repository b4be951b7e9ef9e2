/*
 * Lays a grid of 0.5 m cells around a walked path and reads ground figures back out of it. The
 * walk is thinned first, then the grid is sized, refused if too large, and each cell is painted
 * with the nearest band, 1 to 5, or 0 when no band reaches its centre. The header's two inline
 * passes then fill the cells: the lowest point first, then the ground points measured against it.
 * A cell's slot is its index in grid.cells plus one, so 0 means it has no entry. The band summary
 * needs both passes, the station lookup only the first.
 */
#include "surface/ground_grid.h"

#include "base/number_text.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include <fmt/format.h>

namespace kestry {

namespace {

// The same figures as BAND_MAX_M, which the band summary reports, so the two must change together.
// The widest has to stay below GRID_MARGIN_M, or the outer band would be cut off at the grid's
// edge.
constexpr std::array<double, 5> PAINT_RADIUS_M{1.5, 3.0, 5.0, 8.0, 12.0};

using ground_grid_detail::floor_of;

// The floor of a coordinate's offset in cells, as a double (may be negative or huge).
double cell_floor(double coordinate, double origin) {
  // An offset of 1.3 m is 2.6 cells and gives 2; an offset of -0.2 m gives -1, where a plain cast
  // would give 0.
  return floor_of((coordinate - origin) * CELLS_PER_M);
}

double distance(PlanePoint a, PlanePoint b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Whether hypot(dx, dy) <= r, exactly as that comparison decides, without calling hypot for
// the cells plainly inside or outside: dx² + dy² is within a few ulps of its true value and
// hypot within one, so outside a relative margin of 1e-12 around r² both agree. Only cells on
// the rim (and NaN) go to hypot itself.
bool within(double dx, double dy, double r, double r_squared) {
  const double squared = dx * dx + dy * dy;
  if (squared <= r_squared * (1.0 - 1e-12)) return true;
  if (squared >= r_squared * (1.0 + 1e-12)) return false;
  return std::hypot(dx, dy) <= r;
}

}  // namespace

std::vector<PlanePoint> thin_walk(std::span<const PlanePoint> positions) {
  std::vector<PlanePoint> kept;
  const auto usable = [](PlanePoint p) { return std::isfinite(p.x) && std::isfinite(p.y); };
  for (const PlanePoint p : positions) {
    if (!usable(p)) continue;
    // Measured from the last kept position, not the previous sample, so slow steps add up: samples
    // 0.1 m apart keep the one at 0 and then the one at 0.3.
    if (kept.empty() || distance(kept.back(), p) >= 0.25) kept.push_back(p);
  }
  if (!kept.empty() && !positions.empty()) {
    const PlanePoint last = positions.back();
    // Keeps the walk's end even when it is nearer than 0.25 m; the test above zero stops the same
    // position from being added twice.
    if (usable(last) && distance(kept.back(), last) > 0.0) kept.push_back(last);
  }
  return kept;
}

Result<GroundGrid> make_ground_grid(std::span<const PlanePoint> kept) {
  double min_x = kept.front().x;
  double max_x = min_x;
  double min_y = kept.front().y;
  double max_y = min_y;
  for (const PlanePoint p : kept) {
    min_x = std::min(min_x, p.x);
    max_x = std::max(max_x, p.x);
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
  }
  const double width = max_x - min_x + 2.0 * GRID_MARGIN_M;
  const double height = max_y - min_y + 2.0 * GRID_MARGIN_M;
  // A single position still gets the margin on both sides: 25 m, so 50 columns.
  const double columns = std::max(1.0, std::ceil(width * CELLS_PER_M));
  const double rows = std::max(1.0, std::ceil(height * CELLS_PER_M));
  const double cells = columns * rows;
  // Tested while still a double, because converting a huge or infinite value to an integer is
  // undefined. The cap also keeps every cell index and slot within 32 bits.
  if (!std::isfinite(cells) || cells > static_cast<double>(GROUND_CELL_CAP)) {
    return fail(ToolError::Refused{fmt::format(
        "the trajectory spans {} x {} m, which needs more than {} ground cells at {} m; that is "
        "not a handheld walk, so the ground model is refused rather than allocated",
        format_fixed(width, 0),
        format_fixed(height, 0),
        format_uint(GROUND_CELL_CAP),
        format_shortest(GROUND_CELL_M))});
  }
  GroundGrid grid;
  grid.origin_x = min_x - GRID_MARGIN_M;
  grid.origin_y = min_y - GRID_MARGIN_M;
  grid.columns = static_cast<std::uint64_t>(columns);
  grid.rows = static_cast<std::uint64_t>(rows);
  const auto count = static_cast<std::size_t>(grid.columns * grid.rows);
  grid.cell_band.assign(count, 0);
  grid.cell_slot.assign(count, 0);

  // The widest band first, so a cell ends with the nearest band that reaches its centre.
  for (int b = 5; b >= 1; --b) {
    const double r = PAINT_RADIUS_M[static_cast<std::size_t>(b - 1)];
    const double r_squared = r * r;
    for (const PlanePoint p : kept) {
      // The box of cells the circle can touch, clamped to the grid before the casts below, so that
      // no negative value is converted to unsigned.
      const double c0 = std::max(0.0, cell_floor(p.x - r, grid.origin_x));
      const double c1 = std::min(columns - 1.0, cell_floor(p.x + r, grid.origin_x));
      const double r0 = std::max(0.0, cell_floor(p.y - r, grid.origin_y));
      const double r1 = std::min(rows - 1.0, cell_floor(p.y + r, grid.origin_y));
      if (c0 > c1 || r0 > r1) continue;
      for (auto row = static_cast<std::uint64_t>(r0); row <= static_cast<std::uint64_t>(r1);
           ++row) {
        // The quarter metre is half a cell, which gives the centre: row 3 lies 1.75 m from the
        // origin.
        const double cy = grid.origin_y + GROUND_CELL_M * static_cast<double>(row) + 0.25;
        std::uint8_t* line = grid.cell_band.data() + row * grid.columns;
        for (auto col = static_cast<std::uint64_t>(c0); col <= static_cast<std::uint64_t>(c1);
             ++col) {
          const double cx = grid.origin_x + GROUND_CELL_M * static_cast<double>(col) + 0.25;
          if (within(cx - p.x, cy - p.y, r, r_squared)) line[col] = static_cast<std::uint8_t>(b);
        }
      }
    }
  }
  return grid;
}

std::vector<ConfidenceBand> confidence_bands(const GroundGrid& grid) {
  std::vector<ConfidenceBand> bands(5);
  for (std::size_t i = 0; i < grid.cell_band.size(); ++i) {
    const std::uint8_t b = grid.cell_band[i];
    const std::uint32_t slot = grid.cell_slot[i];
    if (b == 0 || slot == 0) continue;
    const GroundCell& cell = grid.cells[slot - 1];
    if (cell.ground_point_count == 0) continue;
    ConfidenceBand& band = bands[b - 1];
    ++band.ground_cells_0p5m;
    band.ground_points += cell.ground_point_count;
    band.cells_2cm_filled += cell.filled_2cm();
  }
  for (std::size_t b = 0; b < bands.size(); ++b) {
    ConfidenceBand& band = bands[b];
    band.min_distance_m = BAND_MIN_M[b];
    band.max_distance_m = BAND_MAX_M[b];
    band.cells_2cm_total = band.ground_cells_0p5m * SUB_CELLS * SUB_CELLS;
    // An empty band skips the divisions by zero. With 2 cells and 30 ground points the density is
    // 30 / 0.5 = 60 per square metre.
    if (band.ground_cells_0p5m > 0) {
      band.ground_points_per_m2 =
          static_cast<double>(band.ground_points) /
          (static_cast<double>(band.ground_cells_0p5m) * GROUND_CELL_M * GROUND_CELL_M);
      band.fill_fraction = static_cast<double>(band.cells_2cm_filled) /
                           static_cast<double>(band.cells_2cm_total);
    }
  }
  return bands;
}

std::optional<double> station_ground(const GroundGrid& grid, double easting_m, double northing_m) {
  const auto lowest = [&grid](double x, double y) -> std::optional<double> {
    const auto index = cell_index(grid, x, y);
    if (!index || grid.cell_band[*index] == 0 || grid.cell_slot[*index] == 0) return std::nullopt;
    const GroundCell& cell = grid.cells[grid.cell_slot[*index] - 1];
    if (cell.point_count == 0) return std::nullopt;
    return cell.lowest_z_m;
  };
  if (const auto own = lowest(easting_m, northing_m)) return own;
  std::vector<double> around;
  for (int i = -1; i <= 1; ++i) {
    for (int j = -1; j <= 1; ++j) {
      if (i == 0 && j == 0) continue;
      // One cell's step in each direction; a neighbour outside the grid, outside every band or
      // without points adds nothing.
      const auto z = lowest(easting_m + GROUND_CELL_M * i, northing_m + GROUND_CELL_M * j);
      if (z) around.push_back(*z);
    }
  }
  return upper_median(std::move(around));
}

std::optional<double> upper_median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  // A plain less-than gives no valid sort order when a NaN is present; the total order does.
  std::sort(values.begin(), values.end(), [](double a, double b) {
    return std::strong_order(a, b) < 0;
  });
  // No averaging, so the result is always one of the values: 1, 2, 3, 4 gives index 2, which is 3.
  return values[values.size() / 2];
}

}  // namespace kestry
