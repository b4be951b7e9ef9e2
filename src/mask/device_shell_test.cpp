#include "mask/device_shell.h"

#include "mask/mask_test_support.h"
#include "project/test_folder.h"

#include <cmath>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestry {
namespace {

using testing::TestFolder;

BlockGrid grid_of(std::uint32_t w,
                  std::uint32_t h,
                  std::initializer_list<std::pair<int, int>> set) {
  BlockGrid g{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h, 0)};
  for (const auto& [x, y] : set) g.cells[static_cast<std::size_t>(y) * w + x] = 1;
  return g;
}

TEST(DeviceShell, WindowFilterClipsAtTheBorder) {
  // A 3 x 3 block in the corner survives an erosion with r = 1: cells outside the grid are not
  // considered, so the border does not erode.
  const BlockGrid corner =
      grid_of(6, 5, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}});
  const BlockGrid eroded = window_filter(corner, 1, false);
  EXPECT_EQ(eroded, grid_of(6, 5, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}));
  const BlockGrid dilated = window_filter(grid_of(6, 5, {{5, 4}}), 2, true);
  EXPECT_EQ(
      dilated,
      grid_of(6, 5, {{3, 2}, {4, 2}, {5, 2}, {3, 3}, {4, 3}, {5, 3}, {3, 4}, {4, 4}, {5, 4}}));
}

TEST(DeviceShell, ComponentsOfFourHundredCellsAreKept) {
  // A 20 x 20 square (400 cells), a 19 x 21 rectangle (399 cells) and a diagonal pair that is
  // one component through its corner.
  BlockGrid g{60, 30, std::vector<std::uint8_t>(60 * 30, 0)};
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) g.cells[y * 60 + x] = 1;
  }
  for (int y = 0; y < 21; ++y) {
    for (int x = 25; x < 44; ++x) g.cells[y * 60 + x] = 1;
  }
  g.cells[25 * 60 + 50] = 1;
  g.cells[26 * 60 + 51] = 1;
  const KeptComponents big = keep_large_components(g, 400);
  EXPECT_EQ(big.count, 1U);
  EXPECT_EQ(big.grid.cells[0], 1);
  EXPECT_EQ(big.grid.cells[25], 0);
  const KeptComponents pairs = keep_large_components(g, 2);
  EXPECT_EQ(pairs.count, 3U);
}

TEST(DeviceShell, SampledFrames) {
  TestFolder folder;
  struct Case {
    std::size_t frames;
    std::size_t missing_every;  // 0: none missing
    std::vector<std::size_t> expected_positions;
  };
  const auto positions = [](std::size_t first, std::size_t step, std::size_t count) {
    std::vector<std::size_t> p;
    for (std::size_t i = 0; i < count; ++i) p.push_back(first + i * step);
    return p;
  };
  const std::vector<Case> cases = {
      {100, 0, positions(0, 3, 34)},
      {41, 0, positions(0, 2, 21)},
      {400, 0, positions(0, 10, 40)},
      {7, 0, positions(0, 1, 7)},
      // Every second sampled photo missing: they are skipped, not replaced.
      {80, 2, positions(2, 4, 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    const auto dir = folder.path() / std::to_string(c.frames);
    std::vector<Frame> frames;
    for (std::size_t i = 0; i < c.frames; ++i) {
      frames.push_back(testing::make_frame(CameraId::Camera1, "p" + std::to_string(i), 0, 30));
      if (i > 0 && (c.missing_every == 0 || (i / 2) % c.missing_every != 0)) {
        folder.write(std::filesystem::path(std::to_string(c.frames)) / "Camera1" /
                         ("p" + std::to_string(i) + ".jpg"),
                     "x");
      }
    }
    // A folder named like a photo is not a photo.
    std::filesystem::create_directories(dir / "Camera1" / "p0.jpg");
    std::vector<const Frame*> pointers;
    for (const Frame& f : frames) pointers.push_back(&f);
    std::vector<std::filesystem::path> expected;
    for (const std::size_t p : c.expected_positions) {
      if (p == 0) continue;
      expected.push_back(dir / "Camera1" / ("p" + std::to_string(p) + ".jpg"));
    }
    EXPECT_EQ(sample_shell_frames(pointers, dir, "Camera1"), expected);
  }
  // 4000 frames sample every 100th, up to position 3900.
  std::vector<Frame> many;
  for (int i = 0; i < 4000; ++i)
    many.push_back(testing::make_frame(CameraId::Camera1, "q" + std::to_string(i), 0, 30));
  std::vector<const Frame*> pointers;
  for (const Frame& f : many) pointers.push_back(&f);
  for (int i = 0; i < 4000; i += 100)
    folder.write("many/Camera1/q" + std::to_string(i) + ".jpg", "x");
  folder.write("many/Camera1/q3950.jpg", "x");
  const auto sampled = sample_shell_frames(pointers, folder.path() / "many", "Camera1");
  ASSERT_EQ(sampled.size(), 40U);
  EXPECT_EQ(sampled.back().filename(), "q3900.jpg");
}

// Block means of `photos` photos of a 1024 x 1024 camera (256 x 256 blocks): every block
// changes from photo to photo except those `is_static` names.
std::vector<std::vector<std::uint8_t>> ring_means(int photos,
                                                  const std::function<bool(int, int)>& is_static) {
  std::vector<std::vector<std::uint8_t>> means;
  for (int k = 0; k < photos; ++k) {
    std::vector<std::uint8_t> grid(256 * 256);
    for (int by = 0; by < 256; ++by) {
      for (int bx = 0; bx < 256; ++bx) {
        grid[by * 256 + bx] =
            is_static(bx, by) ? 40 : static_cast<std::uint8_t>((k % 2) * 200 + 20);
      }
    }
    means.push_back(std::move(grid));
  }
  return means;
}

TEST(DeviceShell, DetectedRejectedAndBelowEighty) {
  // Disc radius 512 px around the centre, r80 470 px: the ring is about 10 blocks wide.
  const double c = 512.0;
  const auto in_ring = [&](int bx, int by) {
    const double dx = 4 * bx + 1.5 - c;
    const double dy = 4 * by + 1.5 - c;
    const double d = std::sqrt(dx * dx + dy * dy);
    return d >= 470.0 && d <= 512.0;
  };
  // A static arc along the bottom of the ring: a shell.
  const auto arc = ring_means(
      10, [&](int bx, int by) { return in_ring(bx, by) && by >= 200 && bx >= 88 && bx <= 168; });
  const ShellMeasurement detected = shell_from_block_means(arc, 1024, 1024, c, c, 512.0, 470.0);
  const auto* d = std::get_if<ShellDetected>(&detected.statistic);
  ASSERT_NE(d, nullptr) << format_mask_statistic(detected.statistic);
  EXPECT_EQ(d->components, 1U);
  EXPECT_EQ(d->frames, 10U);
  EXPECT_GT(d->fraction, 0.0);
  ASSERT_TRUE(detected.shell_grid);
  EXPECT_EQ(detected.shell_grid->cells[250 * 256 + 128], 1);
  EXPECT_EQ(detected.shell_grid->cells[5 * 256 + 128], 0);

  // The whole ring static (a uniform sky): far more than 5 percent of the disc.
  const auto sky = ring_means(10, in_ring);
  const ShellMeasurement rejected = shell_from_block_means(sky, 1024, 1024, c, c, 512.0, 470.0);
  ASSERT_TRUE(std::holds_alternative<ShellRejected>(rejected.statistic))
      << format_mask_statistic(rejected.statistic);
  EXPECT_FALSE(rejected.shell_grid);

  // A cut inside 80 deg leaves no candidate at all.
  const ShellMeasurement inside = shell_from_block_means(sky, 1024, 1024, c, c, 400.0, 470.0);
  const auto* none = std::get_if<ShellDetected>(&inside.statistic);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->components, 0U);
  EXPECT_EQ(none->fraction, 0.0);
}

TEST(DeviceShell, StatisticTexts) {
  EXPECT_EQ(format_mask_statistic(ShellDetected{0.0123, 2, 40}),
            "detected: 2 component(s), 1.23 percent of the disc, from 40 frames");
  EXPECT_EQ(format_mask_statistic(ShellRejected{0.1234, 40}),
            "rejected: 12.3 percent of the disc from 40 frames exceeds the 5 percent cap, so the "
            "statistic found sky");
  EXPECT_EQ(format_mask_statistic(ShellSkipped{"why"}), "skipped: why");
}

TEST(DeviceShell, PhotosThatDoNotDecodeToTheCameraSizeAreDropped) {
  TestFolder folder;
  std::vector<Frame> frames;
  const auto rgb = testing::paint_rgb(32, 24, [](int x, int y) {
    return std::array<std::uint8_t, 3>{
        static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 9), 60};
  });
  const auto good = testing::encode_jpeg(rgb, 32, 24);
  const auto wrong =
      testing::encode_jpeg(testing::paint_rgb(24,
                                              32,
                                              [](int, int) {
                                                return std::array<std::uint8_t, 3>{1, 2, 3};
                                              }),
                           24,
                           32);
  for (int i = 0; i < 9; ++i) {
    frames.push_back(testing::make_frame(CameraId::Camera1, "p" + std::to_string(i), 0, 30));
    const auto& bytes = i == 4 ? wrong : good;
    testing::write_bytes(folder.path() / "Camera1" / ("p" + std::to_string(i) + ".jpg"), bytes);
  }
  std::vector<const Frame*> pointers;
  for (const Frame& f : frames) pointers.push_back(&f);
  const auto paths = sample_shell_frames(pointers, folder.path(), "Camera1");
  ASSERT_EQ(paths.size(), 9U);
  const auto means = decode_block_means(paths, 32, 24);
  EXPECT_EQ(means.size(), 8U);
  // Photos that are not regular files are dropped unread: a FIFO that held the decoding would
  // end the test here rather than hang it, and a device would never end.
  ::alarm(60);
  std::vector<std::filesystem::path> odd = paths;
  odd.push_back(folder.path() / "Camera1" / "fifo.jpg");
  ASSERT_EQ(::mkfifo(odd.back().c_str(), 0600), 0);
  odd.push_back(folder.path() / "Camera1" / "device.jpg");
  std::filesystem::create_symlink("/dev/zero", odd.back());
  EXPECT_EQ(decode_block_means(odd, 32, 24).size(), 8U);
  ::alarm(0);
  EXPECT_EQ(means[0].size(), 8U * 6U);
  // One more bad photo leaves 7: skipped.
  testing::write_bytes(paths[7], std::vector<std::uint8_t>(good.begin(), good.end() - 200));
  const ShellMeasurement m =
      measure_device_shell(pointers, folder.path(), "Camera1", 32, 24, 16, 12, 20, 14);
  EXPECT_EQ(format_mask_statistic(m.statistic),
            "skipped: fewer than 8 of this camera's JPEGs could be decoded from the export");
}

}  // namespace
}  // namespace kestry
