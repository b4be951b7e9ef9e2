/*
 * Runs build_surface end to end on LAS files written to a test folder, in both modes. Package mode
 * must fill the grid, bands and station heights, while link mode must stop at the colour verdict
 * and leave them empty. The tests adjust the project from project_with, a 1 m walk from (100, 200)
 * whose grid starts at (87.5, 187.5) and has 52 columns and 50 rows. The last test replays a large
 * cloud through count_point and mark_ground_point and demands the same grid from the pooled
 * passes.
 */
#include "surface/surface.h"

#include "base/las.h"
#include "base/pool.h"
#include "project/test_folder.h"
#include "surface/ground_grid.h"
#include "surface/test_cloud.h"

#include <variant>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using surface_testing::CloudPoint;
using surface_testing::frame;
using surface_testing::las_bytes;
using surface_testing::sample;
using testing::TestFolder;

// The first sample has an easting text and the second has none, so one walk covers both ways of
// writing a number: 100.0000 keeps its zeros, and 101.0 is formatted from the value. At 1 m apart,
// both samples survive thin_walk.
Project project_with(const std::filesystem::path& cloud) {
  Project p;
  p.project_name = "SITE";
  p.cloud = cloud;
  p.trajectory.samples = {sample(100.0, 200.0, 51.0, "100.0000"), sample(101.0, 200.0, 51.0)};
  return p;
}

std::string error_text(const ToolError& e) { return format_tool_error(e); }

TEST(BuildSurface, TrajectoryTextUsesTheCellTexts) {
  TestFolder dir;
  const auto cloud = dir.write("c.las", las_bytes({}, 0));
  const auto s = build_surface(project_with(cloud), false);
  ASSERT_TRUE(s) << error_text(s.error());
  EXPECT_EQ(s->trajectory_text, "100.000000 100.0000 N H\n100.000000 101.0 N H\n");
  EXPECT_EQ(s->posl_sample_count, 2u);
  EXPECT_EQ(s->cloud_file_name, "SITE_Scanner1.las");
  EXPECT_EQ(s->files, (std::vector<std::filesystem::path>{"surface/trajectory.txt",
                                                          "surface/SITE_Scanner1.las"}));
}

TEST(BuildSurface, ColourVerdicts) {
  struct Row {
    const char* what;
    std::uint8_t format;
    std::uint16_t top;
    bool package;
    ColourVerdict verdict;
    std::uint16_t rgb_max;
  };
  const std::vector<Row> rows = {
      {"8-bit", 2, 255, true, ColourVerdict::EightBit, 255},
      {"one value of 256", 2, 256, true, ColourVerdict::SixteenBit, 256},
      {"no colour fields", 0, 0, true, ColourVerdict::NoColour, 0},
      {"link, 8-bit", 2, 255, false, ColourVerdict::EightBit, 255},
      {"link, 16-bit", 2, 65535, false, ColourVerdict::SixteenBit, 65535},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TestFolder dir;
    std::vector<CloudPoint> points(40, CloudPoint{100.0, 200.0, 50.0, {3, 9, 1}});
    // One green value decides the verdict: all other channels are 9 or less, so a scan that
    // skipped this point or its green would miss it.
    points[17].rgb[1] = row.top;
    const auto s = build_surface(project_with(dir.write("c.las", las_bytes(points, row.format))),
                                 row.package);
    ASSERT_TRUE(s) << error_text(s.error());
    EXPECT_EQ(s->colour_verdict, row.verdict);
    EXPECT_EQ(s->rgb_max, row.rgb_max);
    EXPECT_EQ(s->colour_points, 40u);
  }
}

TEST(BuildSurface, LinkModeReadsOnlyTheLeadingChunk) {
  TestFolder dir;
  std::vector<CloudPoint> points(600'000, CloudPoint{1.0, 2.0, 3.0, {10, 10, 10}});
  points.back().rgb = {999, 0, 0};  // beyond the leading chunk
  const auto s = build_surface(project_with(dir.write("c.las", las_bytes(points, 2))), false);
  ASSERT_TRUE(s) << error_text(s.error());
  EXPECT_EQ(s->colour_points, 500'000u);
  // The 999 in the last record would turn the verdict to 16-bit; a maximum of 10 shows that
  // reading stopped at 500,000 points.
  EXPECT_EQ(s->rgb_max, 10);
  EXPECT_EQ(s->points_read, 0u);
  EXPECT_TRUE(s->bands.empty());
  EXPECT_EQ(s->grid.columns, 0u);
  EXPECT_FALSE(s->median_height_above_ground_m);
  ASSERT_EQ(s->notes.size(), 1u);
  EXPECT_EQ(s->notes[0],
            "--surface link: the colour verdict was taken from the leading 500000 points rather "
            "than the whole cloud, and no ground model was built, so no frame carries a height "
            "above ground");
}

TEST(BuildSurface, EmptyCloudInPackageMode) {
  TestFolder dir;
  Project p = project_with(dir.write("c.las", las_bytes({}, 2)));
  p.frames = {frame(CameraId::Camera1, "a", 100.0, 200.0, 52.0),
              frame(CameraId::Camera2, "b", 100.0, 200.0, 52.0)};
  const auto s = build_surface(p, true);
  ASSERT_TRUE(s) << error_text(s.error());
  EXPECT_EQ(s->points_read, 0u);
  // Format 2 has colour fields, but with no record read there is nothing to judge, so the verdict
  // is not EightBit from a maximum of 0.
  EXPECT_EQ(s->colour_verdict, ColourVerdict::NoColour);
  ASSERT_EQ(s->bands.size(), 5u);
  for (const auto& band : s->bands) EXPECT_EQ(band.ground_cells_0p5m, 0u);
  EXPECT_TRUE(s->height_above_ground.empty());
  EXPECT_FALSE(s->median_height_above_ground_m);
  EXPECT_EQ(s->notes, (std::vector<std::string>{
                          "2 of 2 camera stations stand over a 0.5 m cell with no LiDAR within "
                          "1.5 m, so their height above ground is not stated"}));
  EXPECT_EQ(s->files.size(), 3u);
}

TEST(BuildSurface, HeightAboveGroundPerStation) {
  TestFolder dir;
  // The 400 points step by 0.5 m, one to a cell, starting in column (95 - 87.5) / 0.5 = 15.
  // Station a finds 50.0 in its own cell. Station b's cell also holds the extra point, whose 49.5
  // is lower and so becomes its ground.
  std::vector<CloudPoint> points;
  for (int i = 0; i < 20; ++i) {
    for (int j = 0; j < 20; ++j) points.push_back({95.0 + 0.5 * i, 195.0 + 0.5 * j, 50.0});
  }
  points.push_back({101.1, 200.1, 49.5});  // a low point under station b
  Project p = project_with(dir.write("c.las", las_bytes(points, 0)));
  p.frames = {frame(CameraId::Camera1, "a", 100.1, 200.1, 52.0),
              frame(CameraId::Camera2, "b", 101.2, 200.2, 52.0),
              frame(CameraId::Camera1, "a", 100.1, 200.1, 51.0),   // same key: replaces
              frame(CameraId::Camera1, "far", 130.0, 200.0, 51.0)};  // outside every band
  const auto s = build_surface(p, true);
  ASSERT_TRUE(s) << error_text(s.error());
  EXPECT_EQ(s->points_read, 401u);
  // The second frame named a replaces the first in the map, leaving 1.0, but the median below
  // still takes in the replaced 2.0, and the note counts all four frames.
  EXPECT_EQ(s->height_above_ground,
            (std::map<std::string, double>{{"C1_a", 51.0 - 50.0}, {"C2_b", 52.0 - 49.5}}));
  EXPECT_EQ(s->median_height_above_ground_m, 2.0);  // of 2.0, 2.5, 1.0: index 1
  EXPECT_EQ(s->notes, (std::vector<std::string>{
                          "1 of 4 camera stations stand over a 0.5 m cell with no LiDAR within "
                          "1.5 m, so their height above ground is not stated"}));
}

// 3937 US survey feet are exactly 1200 m, so the origin shows that the walk was converted. The one
// occupied cell shows the same for the cloud: a point left at 3937 would miss the 25 m grid.
TEST(BuildSurface, UsSurveyFeetBecomeMetresInTheGridOnly) {
  TestFolder dir;
  Project p = project_with(dir.write("c.las", las_bytes({{3937.0, 0.0, 0.0}}, 0)));
  p.unit = LinearUnit::UsSurveyFoot;
  p.trajectory.samples = {sample(3937.0, 0.0, 0.0, "3937.000")};
  const auto s = build_surface(p, true);
  ASSERT_TRUE(s) << error_text(s.error());
  EXPECT_EQ(s->grid.origin_x, 1200.0 - 12.5);
  EXPECT_EQ(s->grid.columns, 50u);
  EXPECT_EQ(s->grid.cells.size(), 1u);
  EXPECT_EQ(s->trajectory_text, "100.000000 3937.000 N H\n");
}

TEST(BuildSurface, Failures) {
  TestFolder dir;
  const auto good = las_bytes(std::vector<CloudPoint>(10, CloudPoint{100.0, 200.0, 1.0}), 2);
  struct Row {
    const char* what;
    std::string bytes;  // empty: no file
    bool package;
    bool empty_trajectory;
    // Compared as a prefix, because the rest of a cloud error is the reader's own wording.
    std::string text_start;
    double walk_m = 0.0;  // a last sample this far north-east of the first
  };
  const std::string missing = (dir.path() / "c.las").string();
  const std::vector<Row> rows = {
      {"no file, package", "", true, false, missing + ": las: "},
      {"no file, link", "", false, false, missing + ": las: "},
      {"truncated", good.substr(0, good.size() - 3), true, false, missing + ": las: truncated"},
      {"truncated, link", good.substr(0, good.size() - 3), false, false,
       missing + ": las: truncated"},
      {"empty trajectory", good, true, true,
       "refused: the .PosL trajectory holds no usable position, so no ground model can be "
       "built"},
      // Refused before the grid is allocated and before the cloud (absent here) is opened.
      {"a 4000 m walk", "", true, false,
       "refused: the trajectory spans 4025 x 4025 m, which needs more than 64000000 ground "
       "cells at 0.5 m; that is not a handheld walk, so the ground model is refused rather "
       "than allocated",
       4000.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The rows share one folder, so the previous row's file has to go, or a row that wants no
    // cloud would find one.
    std::filesystem::remove(dir.path() / "c.las");
    if (!row.bytes.empty()) dir.write("c.las", row.bytes);
    Project p = project_with(dir.path() / "c.las");
    if (row.empty_trajectory) p.trajectory.samples.clear();
    if (row.walk_m > 0) p.trajectory.samples.push_back(sample(100.0 + row.walk_m, 200.0 + row.walk_m, 0));
    const auto s = build_surface(p, row.package);
    ASSERT_FALSE(s);
    const std::string text = error_text(s.error());
    EXPECT_EQ(text.substr(0, row.text_start.size()), row.text_start) << text;
  }
}

// Link mode succeeds where package mode refuses, as it places nothing on a grid. The note on the
// trajectory comes first because build_surface adds it before reading the cloud.
TEST(BuildSurface, EmptyTrajectoryInLinkMode) {
  TestFolder dir;
  Project p = project_with(dir.write("c.las", las_bytes({}, 0)));
  p.trajectory.samples.clear();
  const auto s = build_surface(p, false);
  ASSERT_TRUE(s) << error_text(s.error());
  EXPECT_EQ(s->trajectory_text, "");
  ASSERT_EQ(s->notes.size(), 2u);
  EXPECT_EQ(s->notes[0], "the .PosL trajectory is empty, so surface/trajectory.txt is");
}

// The passes read the cloud in chunks on the pool. Whatever the thread count, the grid must be
// the one a plain front-to-back loop over the points makes: same cells in the same order, same
// counts, lowest points and 2 cm marks.
TEST(BuildSurface, GridIsThePlainLoopsWhateverTheThreadCount) {
  TestFolder dir;
  std::vector<CloudPoint> points;
  std::uint64_t state = 12345;
  const auto next = [&state](std::uint64_t n) {
    // Unsigned arithmetic wraps from a fixed seed, so each run builds the same cloud. The top 31
    // bits are used because the low bits of such a generator repeat after short periods.
    state = state * 6364136223846793005u + 1442695040888963407u;
    return (state >> 33) % n;
  };
  // Several chunks of points spread over and beyond the grid, heights on a 5 cm step so that
  // many points sit exactly on a cell's lowest point or 0.1 m above it.
  for (int i = 0; i < 300'000; ++i) {
    // Braces evaluate left to right, which fixes the order of the draws. x runs from 80 to 122 and
    // y from 180 to 220, past the grid's 87.5 to 113.5 and 187.5 to 212.5.
    points.push_back({80.0 + 0.001 * static_cast<double>(next(42'000)),
                      180.0 + 0.001 * static_cast<double>(next(40'000)),
                      50.0 + 0.05 * static_cast<double>(next(8)),
                      {static_cast<std::uint16_t>(next(256)), 0, 0}});
  }
  const std::string bytes = las_bytes(points, 2);
  Project p = project_with(dir.write("c.las", bytes));
  p.frames = {frame(CameraId::Camera1, "a", 100.3, 200.2, 52.0)};

  // The plain loop, on the coordinates as the file holds them.
  auto reader = LasReader::from_bytes(bytes);
  ASSERT_TRUE(reader) << reader.error();
  std::vector<std::uint8_t> records;
  ASSERT_TRUE(reader->read_points(points.size(), records));
  std::vector<std::array<double, 3>> xyz;
  for (std::size_t i = 0; i < points.size(); ++i) {
    // A format 2 record is 26 bytes long.
    xyz.push_back(las_xyz(reader->header(), records.data() + 26 * i));
  }
  // These are the two samples of project_with; if they change there, they must change here too.
  auto plain = make_ground_grid(std::vector<PlanePoint>{{100.0, 200.0}, {101.0, 200.0}});
  ASSERT_TRUE(plain);
  // Marking needs each cell's final lowest height, hence a second loop, like the second pass of
  // build_surface.
  for (const auto& q : xyz) count_point(*plain, q[0], q[1], q[2]);
  for (const auto& q : xyz) mark_ground_point(*plain, q[0], q[1], q[2]);
  const auto plain_bands = confidence_bands(*plain);

  // 300,000 points make 19 chunks of 16,384. At four chunks per thread the batches hold 4, 12 and
  // 32, so the cloud is read in five rounds, two or one, which covers the handover between batches
  // as well as a single batch.
  for (const std::size_t threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    Pool pool(threads);
    const auto s = pool.run([&] { return build_surface(p, true); });
    ASSERT_TRUE(s) << error_text(s.error());
    EXPECT_EQ(s->points_read, points.size());
    EXPECT_EQ(s->colour_verdict, ColourVerdict::EightBit);
    EXPECT_EQ(s->rgb_max, 255);
    const GroundGrid& g = s->grid;
    // Slots number the cells in the order they were first hit, so chunks applied out of file order
    // would show up here.
    EXPECT_EQ(g.cell_slot, plain->cell_slot);
    ASSERT_EQ(g.cells.size(), plain->cells.size());
    for (std::size_t i = 0; i < g.cells.size(); ++i) {
      const GroundCell& a = g.cells[i];
      const GroundCell& b = plain->cells[i];
      // Compared as bits, so that not even a rounding difference between the pass's own arithmetic
      // and las_xyz gets through.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(a.lowest_z_m),
                std::bit_cast<std::uint64_t>(b.lowest_z_m)) << i;
      ASSERT_EQ(a.point_count, b.point_count) << i;
      ASSERT_EQ(a.ground_point_count, b.ground_point_count) << i;
      ASSERT_EQ(a.occupancy_2cm, b.occupancy_2cm) << i;
    }
    ASSERT_EQ(s->bands.size(), plain_bands.size());
    for (std::size_t b = 0; b < plain_bands.size(); ++b) {
      EXPECT_EQ(s->bands[b].ground_points, plain_bands[b].ground_points);
      EXPECT_EQ(s->bands[b].cells_2cm_filled, plain_bands[b].cells_2cm_filled);
    }
    EXPECT_EQ(s->height_above_ground.size(), 1u);
  }
}

}  // namespace
}  // namespace kestry
