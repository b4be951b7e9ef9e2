/*
 * Checks each step of the ground model on inputs small enough to work out by hand. thin_walk
 * reduces the walk to kept points, and make_ground_grid lays a banded grid around them or refuses.
 * count_point and then mark_ground_point fill the cells, which confidence_bands and station_ground
 * read back. Cells are stored row by row, and bands count from 1 in cell_band but from 0 in the
 * confidence_bands result.
 */
#include "surface/ground_grid.h"

#include <cmath>
#include <variant>

#include <gtest/gtest.h>

namespace kestry {
namespace {

// The last sample is kept however close it lies to the one before, as 0.3 after 0.25 shows, unless
// it repeats that point or is not finite. In the latter case the sample before it does not take
// its place: the fifth row drops 0.1.
TEST(ThinWalk, KeepsPointsAQuarterMetreApartAndTheLast) {
  struct Row {
    const char* what;
    std::vector<PlanePoint> in;
    std::vector<PlanePoint> kept;
  };
  const double nan = std::nan("");
  const std::vector<Row> rows = {
      {"three samples 0.1 m apart: first and last", {{0, 0}, {0.1, 0}, {0.2, 0}}, {{0, 0}, {0.2, 0}}},
      {"exactly 0.25 m is kept", {{0, 0}, {0.25, 0}, {0.3, 0}}, {{0, 0}, {0.25, 0}, {0.3, 0}}},
      {"all at one spot: one point", {{5, 5}, {5, 5}, {5, 5}}, {{5, 5}}},
      {"non-finite samples are skipped", {{nan, 0}, {1, 1}, {INFINITY, 2}, {1, 2}}, {{1, 1}, {1, 2}}},
      {"an unusable last sample is not added", {{0, 0}, {0.1, 0}, {nan, 0}}, {{0, 0}}},
      {"nothing usable", {{nan, nan}}, {}},
      {"empty", {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto kept = thin_walk(row.in);
    ASSERT_EQ(kept.size(), row.kept.size());
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(kept[i].x, row.kept[i].x);
      EXPECT_EQ(kept[i].y, row.kept[i].y);
    }
  }
}

TEST(MakeGroundGrid, OnePointGivesFiftyByFiftyCells) {
  const std::vector<PlanePoint> kept{{100.0, 200.0}};
  const auto grid = make_ground_grid(kept);
  ASSERT_TRUE(grid);
  // A margin of 12.5 m on each side makes 25 m, or 50 cells of 0.5 m, and puts the origin at 100 -
  // 12.5 = 87.5.
  EXPECT_EQ(grid->columns, 50u);
  EXPECT_EQ(grid->rows, 50u);
  EXPECT_EQ(grid->origin_x, 87.5);
  EXPECT_EQ(grid->origin_y, 187.5);
  EXPECT_EQ(grid->cell_band.size(), 2500u);
  // The point sits on the corner of cells (25, 25), (24, 24), ...; their centres are
  // 0.354 m away: band 1. A cell whose centre is 12.02 m away is outside every band.
  EXPECT_EQ(grid->cell_band[25 * 50 + 25], 1);
  EXPECT_EQ(grid->cell_band[24 * 50 + 24], 1);
  EXPECT_EQ(grid->cell_band[25 * 50 + 49], 0);  // centre 12.25 m east
  EXPECT_EQ(grid->cell_band[25 * 50 + 48], 5);  // centre 11.75 m east
  EXPECT_EQ(grid->cell_band[0], 0);             // the corner
}

TEST(MakeGroundGrid, BandEdgesAreInclusive) {
  // The grid's origin comes from (0, 0); the second kept point lies a quarter cell off it, so
  // the cell centres east of it lie whole half metres away.
  const std::vector<PlanePoint> kept{{0.0, 0.0}, {10.25, 0.25}};
  const auto grid = make_ground_grid(kept);
  ASSERT_TRUE(grid);
  // cell_index has to give a cell for every sample, as its result is dereferenced here. The
  // farthest is x = 10.25 + 12.5 = 22.75, which is 35.25 m from the origin at -12.5 and so in
  // column 70.
  const auto band_at = [&](double x) { return grid->cell_band[*cell_index(*grid, x, 0.25)]; };
  const std::vector<std::pair<double, int>> rows = {
      {0.0, 1}, {1.5, 1}, {2.0, 2}, {3.0, 2}, {3.5, 3}, {5.0, 3},
      {5.5, 4}, {8.0, 4}, {8.5, 5}, {12.0, 5}, {12.5, 0}};
  for (const auto& [east, band] : rows) {
    SCOPED_TRACE(east);
    EXPECT_EQ(band_at(10.25 + east), band);
  }
}

TEST(MakeGroundGrid, CapRefusesAFourKilometreWalkWithItsExtent) {
  const std::vector<PlanePoint> walk{{0, 0}, {4000, 4000}};
  // The margin makes each side 4025 m, or 8050 cells, and 8050 * 8050 = 64,802,500 exceeds the
  // cap.
  const auto grid = make_ground_grid(walk);
  ASSERT_FALSE(grid);
  const auto* refused = std::get_if<ToolError::Refused>(&grid.error().value);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->message,
            "the trajectory spans 4025 x 4025 m, which needs more than 64000000 ground cells at "
            "0.5 m; that is not a handheld walk, so the ground model is refused rather than "
            "allocated");
  // A huge span is refused without overflow or allocation as well.
  const std::vector<PlanePoint> far{{-1e300, 0}, {1e300, 0}};
  EXPECT_FALSE(make_ground_grid(far));
}

TEST(MakeGroundGrid, ExactlyTheCapIsAccepted) {
  // 8000 x 8000 cells: a span of 3975 m each way plus the 25 m margin.
  const std::vector<PlanePoint> walk{{0, 0}, {3975, 3975}};
  const auto grid = make_ground_grid(walk);
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->columns * grid->rows, GROUND_CELL_CAP);
}

GroundGrid single_point_grid() {
  // With the point at 0.25 the origin is -12.25, so cell 25 starts at exactly 0.25.
  const std::vector<PlanePoint> kept{{0.25, 0.25}};
  return *make_ground_grid(kept);
}

TEST(GroundPasses, GroundPointsAndSubCells) {
  GroundGrid grid = single_point_grid();
  // Cell (25, 25) spans [0.25, 0.75) each way.
  const std::vector<std::array<double, 3>> points = {
      {0.26, 0.26, 10.0}, {0.74, 0.26, 10.1}, {0.45, 0.45, 10.1000001}, {100.0, 0.0, 0.0}};
  // All points are counted before any is marked, because a ground point is judged against its
  // cell's final lowest height. Here that is 10.0, so 10.1 is still ground and 10.1000001 is not;
  // the point at x = 100 lies off the grid and changes nothing.
  for (const auto& p : points) count_point(grid, p[0], p[1], p[2]);
  for (const auto& p : points) mark_ground_point(grid, p[0], p[1], p[2]);
  ASSERT_EQ(grid.cells.size(), 1u);
  const GroundCell& cell = grid.cells[0];
  EXPECT_EQ(cell.point_count, 3u);
  EXPECT_EQ(cell.lowest_z_m, 10.0);
  EXPECT_EQ(cell.ground_point_count, 2u);
  EXPECT_EQ(cell.filled_2cm(), 2u);
  EXPECT_NE(cell.occupancy_2cm[0] & 1u, 0u);                // sub-cell (0, 0)
  EXPECT_NE(cell.occupancy_2cm[0] & (1u << 24), 0u);        // sub-cell (0, 24)

  const auto bands = confidence_bands(grid);
  ASSERT_EQ(bands.size(), 5u);
  EXPECT_EQ(bands[0].ground_cells_0p5m, 1u);
  EXPECT_EQ(bands[0].ground_points, 2u);
  // Two ground points over one cell of 0.25 m2 give 8 per m2; the 625 below is the cell's 25 x 25
  // sub-cells.
  EXPECT_EQ(bands[0].ground_points_per_m2, 8.0);
  EXPECT_EQ(bands[0].cells_2cm_filled, 2u);
  EXPECT_EQ(bands[0].cells_2cm_total, 625u);
  EXPECT_EQ(bands[0].fill_fraction, 2.0 / 625.0);
  for (std::size_t b = 1; b < 5; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(bands[b].ground_cells_0p5m, 0u);
    EXPECT_EQ(bands[b].ground_points_per_m2, 0.0);
    EXPECT_EQ(bands[b].fill_fraction, 0.0);
    EXPECT_EQ(bands[b].min_distance_m, BAND_MIN_M[b]);
    EXPECT_EQ(bands[b].max_distance_m, BAND_MAX_M[b]);
  }
}

TEST(StationGround, OwnCellElseMedianOfNeighbours) {
  struct Row {
    const char* what;
    std::vector<std::array<double, 3>> points;  // x, y, z
    std::optional<double> ground;
  };
  // The station stands at (0.25, 0.25): cell (25, 25), spanning [0.25, 0.75) each way.
  const std::vector<Row> rows = {
      {"own cell", {{0.3, 0.3, 9.0}, {0.9, 0.3, 5.0}}, 9.0},
      {"three neighbours: the middle", {{0.75, 0.25, 10.0}, {-0.25, 0.25, 10.4}, {0.25, 0.75, 10.2}}, 10.2},
      {"two neighbours: the upper", {{0.75, 0.25, 10.0}, {-0.25, 0.25, 10.4}}, 10.4},
      {"nothing within a cell", {{1.5, 1.5, 3.0}}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    GroundGrid grid = single_point_grid();
    // Counting alone is enough, since a station's ground is a lowest height and needs no marks.
    // The point at (1.5, 1.5) falls in column and row 27, two away from the station's 25, and so
    // out of reach.
    for (const auto& p : row.points) count_point(grid, p[0], p[1], p[2]);
    EXPECT_EQ(station_ground(grid, 0.25, 0.25), row.ground);
  }
  // Outside every band nothing is looked at.
  GroundGrid grid = single_point_grid();
  EXPECT_EQ(station_ground(grid, 100.0, 0.25), std::nullopt);
}

// The index is taken in sorted order: {2, -1, 7, 0.5} becomes {-1, 0.5, 2, 7}, and index 4 / 2 = 2
// gives 2.0. An even count yields the upper middle value, not an average.
TEST(UpperMedian, TakesIndexHalfN) {
  EXPECT_EQ(upper_median({}), std::nullopt);
  EXPECT_EQ(upper_median({3.0}), 3.0);
  EXPECT_EQ(upper_median({4.0, 1.0}), 4.0);
  EXPECT_EQ(upper_median({2.0, -1.0, 7.0}), 2.0);
  EXPECT_EQ(upper_median({2.0, -1.0, 7.0, 0.5}), 2.0);
}

}  // namespace
}  // namespace kestry
