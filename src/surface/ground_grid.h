#pragma once

// The ground grid's geometry: thinning the walk, sizing the grid under its cap, painting the
// distance bands, finding a point's cell and summing the bands. No file is read here.

#include "geo/tool_error.h"
#include "surface/surface.h"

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
inline constexpr double GROUND_TOLERANCE_M = 0.1;  // a ground point lies at most this above
inline constexpr std::array<double, 5> BAND_MIN_M{0.0, 1.5, 3.0, 5.0, 8.0};
inline constexpr std::array<double, 5> BAND_MAX_M{1.5, 3.0, 5.0, 8.0, 12.0};

// Keeps the first finite position, every later one at least 0.25 m from the last kept one,
// and the last sample when it lies anywhere off the last kept one.
[[nodiscard]] std::vector<PlanePoint> thin_walk(std::span<const PlanePoint> positions);

// The grid 12.5 m beyond the kept points' extent, bands painted; Refused when it would need
// more than 64,000,000 cells (checked before anything is allocated). `kept` is not empty.
[[nodiscard]] Result<GroundGrid> make_ground_grid(std::span<const PlanePoint> kept);

// Index (row x columns + column) of the cell holding (x, y); none outside the grid.
[[nodiscard]] std::optional<std::uint64_t> cell_index(const GroundGrid& grid, double x, double y);

// The cell of (x, y) when it lies in a band, its GroundCell created on the first hit.
[[nodiscard]] GroundCell* banded_cell(GroundGrid& grid, double x, double y);

// First pass: every point counts in its cell and may lower the cell's lowest point.
void count_point(GroundGrid& grid, double x, double y, double z);
// Second pass: a point at most 0.1 m above its cell's lowest point is a ground point.
void mark_ground_point(GroundGrid& grid, double x, double y, double z);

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
