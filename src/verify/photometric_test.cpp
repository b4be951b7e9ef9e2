#include "verify/photometric.h"

#include "base/byte_budget.h"
#include "base/large_blocks.h"
#include "base/pool.h"
#include "base/test_support.h"
#include "project/rotation.h"
#include "verify/test_las.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace kestry {
namespace {

using kestry::testing::NaN;

TEST(LockFrameIndices, EightSpreadEvenlyOrAll) {
  const struct {
    std::size_t n;
    std::vector<std::size_t> expected;
  } cases[] = {
      {0, {}},
      {8, {0, 1, 2, 3, 4, 5, 6, 7}},
      {9, {0, 1, 2, 3, 5, 6, 7, 8}},
      {100, {0, 14, 28, 42, 57, 71, 85, 99}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(lock_frame_indices(c.n), c.expected);
  }
}

TEST(MedianFinite, UpperMiddleOfTheFiniteValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
    std::vector<double> values;
    double expected;
  } cases[] = {
      {"odd count", {3, 1, 2}, 2},
      {"even count takes the upper middle", {4, 1, 3, 2}, 3},
      {"NaN and infinities are left out", {NaN, 5, inf, 1, -inf}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(median_finite(c.values), c.expected);
  }
  EXPECT_TRUE(std::isnan(median_finite(std::vector<double>{NaN, inf})));
  EXPECT_TRUE(std::isnan(median_finite(std::vector<double>{})));
}

Mat3 negate(Mat3 m, std::initializer_list<int> columns) {
  for (int c : columns) {
    for (double& v : m[c]) v = -v;
  }
  return m;
}

TEST(WrongConventions, EachTurnsTheShippedRotationItsOwnWay) {
  const Mat3 r = cam_to_enu_from_opk(12.5, -7.25, 133.0);
  Mat3 transposed{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) transposed[i][j] = r[j][i];
  }
  const std::map<std::string_view, Mat3> expected{
      {"no_flip", negate(r, {1, 2})},
      {"kappa_sign", negate(r, {2})},
      {"phi_sign", negate(r, {0})},
      {"omega_sign", negate(r, {1})},
      {"transposed", transposed},
  };
  ASSERT_EQ(WRONG_CONVENTIONS.size(), 5u);
  for (const WrongConvention& c : WRONG_CONVENTIONS) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.apply(r), expected.at(c.name));
  }
  // A matrix that is not a rotation comes back unchanged.
  const Mat3 scaled{{{2, 0, 0}, {0, 2, 0}, {0, 0, 2}}};
  for (const WrongConvention& c : WRONG_CONVENTIONS) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.apply(scaled), scaled);
  }
}

TEST(SweptRotation, TurnsAboutTheCameraAxis) {
  const Mat3 r = cam_to_enu_from_opk(3.0, 40.0, -75.0);
  const double a = 5.0 * std::numbers::pi / 180.0;
  const double c = std::cos(a);
  const double s = std::sin(a);
  auto mix =
      [](double p, const std::array<double, 3>& u, double q, const std::array<double, 3>& v) {
        return std::array<double, 3>{p * u[0] + q * v[0], p * u[1] + q * v[1], p * u[2] + q * v[2]};
      };
  const struct {
    const char* what;
    SweepAxis axis;
    Mat3 expected;
  } cases[] = {
      {"yaw about y", SweepAxis::Yaw, {mix(c, r[0], -s, r[2]), r[1], mix(s, r[0], c, r[2])}},
      {"pitch about x", SweepAxis::Pitch, {r[0], mix(c, r[1], s, r[2]), mix(-s, r[1], c, r[2])}},
      {"roll about z", SweepAxis::Roll, {mix(c, r[0], s, r[1]), mix(-s, r[0], c, r[1]), r[2]}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const Mat3 got = swept_rotation(r, k.axis, 5.0);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(got[i][j], k.expected[i][j], 1e-15);
    }
  }
  EXPECT_EQ(swept_rotation(r, SweepAxis::Roll, 0.0), r);
}

LockFrameTally tally(double shipped, std::uint64_t cells) {
  LockFrameTally t;
  t.shipped = shipped;
  t.cells = cells;
  t.null = 0.01;
  t.end_mean = 0.1;
  return t;
}

TEST(AssembleLock, MediansCountsAndTheBestWrongConvention) {
  std::vector<LockFrameTally> frames{tally(0.8, 500), tally(0.9, 700), tally(0.7, 600)};
  frames[0].locked = frames[1].locked = true;
  frames[0].won = frames[1].won = frames[2].won = true;
  frames[0].peak_deg = {0, 1, -1};
  frames[1].peak_deg = {0, 0, -1};
  frames[2].peak_deg = {-8, 0, 0};
  frames[2].null = NaN;
  // kappa_sign and omega_sign share the highest median: the later name wins.
  frames[0].conventions[1] = 0.3;  // kappa_sign
  frames[1].conventions[3] = 0.3;  // omega_sign
  frames[2].conventions[0] = 0.2;  // no_flip
  const PhotometricLock lock = assemble_lock(frames);
  EXPECT_EQ(lock.peak_deg, (std::array<double, 3>{0, 0, -1}));
  EXPECT_EQ(lock.peak_correlation, 0.8);
  EXPECT_EQ(lock.baseline_correlation, 0.1);
  EXPECT_EQ(lock.null_correlation, 0.01);
  EXPECT_EQ(lock.frames_locked, 2u);
  EXPECT_EQ(lock.frames_won, 3u);
  EXPECT_EQ(lock.frames_tested, 3u);
  EXPECT_EQ(lock.best_wrong_convention, "omega_sign");
  EXPECT_EQ(lock.best_wrong_correlation, 0.3);
  EXPECT_EQ(lock.z_buffer_cell_px, 4u);
  EXPECT_EQ(lock.points_scored, 600u);
}

TEST(AssembleLock, NoFrameTestedGivesTheEmptyRecord) {
  const PhotometricLock lock = assemble_lock({});
  EXPECT_EQ(lock.frames_tested, 0u);
  EXPECT_EQ(lock.frames_locked, 0u);
  EXPECT_EQ(lock.frames_won, 0u);
  EXPECT_TRUE(std::isnan(lock.peak_correlation));
  EXPECT_TRUE(std::isnan(lock.peak_deg[0]));
  EXPECT_EQ(lock.best_wrong_convention, "none scored");
  EXPECT_TRUE(std::isnan(lock.best_wrong_correlation));
  EXPECT_EQ(lock.points_scored, 0u);
}

TEST(AssembleLock, TheBestWrongConventionIsTheBestFiniteMedian) {
  const struct {
    const char* what;
    std::vector<std::pair<std::size_t, double>> scores;  // convention index, correlation
    std::string name;
    double correlation;  // NaN: reported as NaN
  } cases[] = {
      // A uniform sky leaves no_flip undefined; the phi-sign error must still show.
      {"a NaN median beside a finite one", {{0, NaN}, {2, 0.5}}, "phi_sign", 0.5},
      {"a NaN median after a finite one", {{2, 0.5}, {4, NaN}}, "phi_sign", 0.5},
      {"only NaN medians", {{0, NaN}, {4, NaN}}, "transposed", NaN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<LockFrameTally> frames{tally(0.8, 500)};
    for (const auto& [index, value] : c.scores) frames[0].conventions[index] = value;
    const PhotometricLock lock = assemble_lock(frames);
    EXPECT_EQ(lock.best_wrong_convention, c.name);
    if (std::isnan(c.correlation)) {
      EXPECT_TRUE(std::isnan(lock.best_wrong_correlation));
    } else {
      EXPECT_EQ(lock.best_wrong_correlation, c.correlation);
    }
  }
}

// A uniform grey photo over a patch of cloud points 5 m ahead of an upright camera.
struct UniformFrame {
  LumaImage grey;
  Kb4 camera;
  std::vector<PointOffset> points;
  std::vector<double> luminance;
  Mat3 up{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

  UniformFrame() {
    grey.width = grey.height = 200;
    grey.samples.assign(200 * 200, std::uint8_t{128});
    camera.fx = camera.fy = 100.0;
    camera.cx = camera.cy = 100.0;
    for (int i = -30; i <= 30; ++i) {
      for (int j = -30; j <= 30; ++j) {
        points.push_back({0.1 * i, 0.1 * j, 5.0});
        luminance.push_back((i * 7 + j * 3) % 50);
      }
    }
  }
};

TEST(ScoreLockFrame, UniformPhotoIsTestedButNeitherWonNorLocked) {
  const UniformFrame f;
  const auto t = score_lock_frame(f.grey, f.points, f.luminance, f.up, f.camera);
  ASSERT_TRUE(t);
  EXPECT_TRUE(std::isnan(t->shipped));
  EXPECT_GE(t->cells, 200u);
  EXPECT_FALSE(t->won);
  EXPECT_FALSE(t->locked);
  EXPECT_EQ(t->peak_deg, (std::array<double, 3>{0, 0, 0}));
  EXPECT_TRUE(std::isnan(t->end_mean));
}

// A stop asked while a photo's poses are scored ends its scoring: the frame gives no tally, where
// the same photo scored to its end gives one.
TEST(ScoreLockFrame, AStopAskedWhileThePosesAreScoredLeavesTheFrameWithoutATally) {
  const UniformFrame f;
  std::atomic<int> asked{0};
  const std::function<bool()> never = [&] { return ++asked, false; };
  ASSERT_TRUE(score_lock_frame(f.grey, f.points, f.luminance, f.up, f.camera, never));
  EXPECT_GT(asked.load(), 0);  // the stop is asked while the poses are scored
  // Asked for once the shipped pose is scored: the first ask comes after it.
  const std::function<bool()> stop = [] { return true; };
  EXPECT_FALSE(score_lock_frame(f.grey, f.points, f.luminance, f.up, f.camera, stop));
}

using verify_testing::TestCloud;
using verify_testing::TestPoint;

std::filesystem::path write_cloud(const testing::TestFolder& dir, const TestCloud& cloud) {
  return dir.write("cloud.las", verify_testing::las_file_bytes(cloud));
}

TEST(ReadLockCloud, EveryStepthPointUntilTwoHundredThousandAtAChunkEnd) {
  const struct {
    std::size_t points;
    std::size_t sampled;
    std::size_t step;
  } cases[] = {
      {150000, 150000, 1},
      {1000000, 200000, 5},
      // Step 5 again: 200000 are kept after the second chunk and the third is never read.
      {1199999, 200000, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.points);
    testing::TestFolder dir;
    TestCloud cloud;
    cloud.points.resize(c.points);
    for (std::size_t i = 0; i < c.points; ++i) {
      cloud.points[i] = TestPoint{static_cast<double>(i) * 0.001, 1.0, 2.0, {10, 20, 30}};
    }
    auto read = read_lock_cloud(write_cloud(dir, cloud), false);
    ASSERT_TRUE(read) << format_tool_error(read.error());
    ASSERT_EQ(read->positions.size(), c.sampled);
    ASSERT_EQ(read->luminance.size(), c.sampled);
    EXPECT_DOUBLE_EQ(read->positions[1][0], static_cast<double>(c.step) * 0.001);
    EXPECT_DOUBLE_EQ(read->positions.back()[0],
                     static_cast<double>((c.sampled - 1) * c.step) * 0.001);
  }
}

TEST(ReadLockCloud, LuminanceScaleAndUnit) {
  const struct {
    const char* what;
    std::uint16_t largest;
    bool us_foot;
    double scale;
    double position_factor;
  } cases[] = {
      {"8-bit colour", 255, false, 1.0, 1.0},
      {"16-bit colour", 256, false, 1.0 / 257.0, 1.0},
      {"US survey feet", 255, true, 1.0, 0.3048006096012192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestFolder dir;
    TestCloud cloud;
    cloud.points = {TestPoint{100.0, 200.0, 30.0, {10, 20, 30}},
                    TestPoint{1.0, 2.0, 3.0, {c.largest, 0, 0}}};
    auto read = read_lock_cloud(write_cloud(dir, cloud), c.us_foot);
    ASSERT_TRUE(read) << format_tool_error(read.error());
    EXPECT_EQ(read->largest_channel, c.largest);
    EXPECT_DOUBLE_EQ(read->luminance[0], (0.114 * 30 + (0.299 * 10 + 0.587 * 20)) * c.scale);
    EXPECT_DOUBLE_EQ(read->positions[0][0], 100.0 * c.position_factor);
    EXPECT_DOUBLE_EQ(read->positions[0][2], 30.0 * c.position_factor);
  }
}

TEST(ReadLockCloud, Refusals) {
  testing::TestFolder dir;
  TestCloud grey;
  grey.format = 1;
  grey.points = {TestPoint{1, 2, 3, {}}};
  const auto path = write_cloud(dir, grey);
  auto no_rgb = read_lock_cloud(path, false);
  ASSERT_FALSE(no_rgb);
  EXPECT_EQ(format_tool_error(no_rgb.error()),
            "refused: " + path.string() +
                " carries no RGB, and the photometric lock correlates the LAS colour with the "
                "image");
  auto missing = read_lock_cloud(dir / "none.las", false);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(
      format_tool_error(missing.error())
          .starts_with((dir / "none.las").string() + ":0: the LiDAR file could not be opened: "))
      << format_tool_error(missing.error());
}

TEST(RunPhotometricLock, RefusesWithoutFramesOrPointsAndSkipsUnreadablePhotos) {
  testing::TestFolder dir;
  TestCloud cloud;
  for (int i = 0; i < 300; ++i) cloud.points.push_back(TestPoint{i * 0.01, 1, 1, {1, 2, 3}});
  Project project;
  project.export_dir = dir.path();
  project.cloud = write_cloud(dir, cloud);
  auto no_frames = run_photometric_lock(project);
  ASSERT_FALSE(no_frames);
  EXPECT_EQ(format_tool_error(no_frames.error()),
            "refused: the photometric lock needs at least one frame");

  Frame frame;
  frame.columns[0] = "no_such_photo";
  project.frames = {frame};
  Camera camera;
  camera.index = CameraId::Camera1;
  project.cameras = {camera};
  auto skipped = run_photometric_lock(project);
  ASSERT_TRUE(skipped) << format_tool_error(skipped.error());
  EXPECT_EQ(skipped->frames_tested, 0u);
  EXPECT_EQ(skipped->best_wrong_convention, "none scored");

  TestCloud empty;
  project.cloud = dir.write("empty.las", verify_testing::las_file_bytes(empty));
  auto nothing = run_photometric_lock(project);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(format_tool_error(nothing.error()),
            "refused: the photometric lock needs a colourised point cloud; this one is empty");
}

// An export of one 1000 x 1000 camera with eight frames over a short line of cloud points,
// each frame's photo holding `photo_text`; none decodes.
Project eight_frame_project(const testing::TestFolder& dir, std::string_view photo_text) {
  TestCloud cloud;
  for (int i = 0; i < 300; ++i) cloud.points.push_back(TestPoint{i * 0.01, 1, 1, {1, 2, 3}});
  Project project;
  project.export_dir = dir.path();
  project.cloud = write_cloud(dir, cloud);
  Camera camera;
  camera.index = CameraId::Camera1;
  camera.width = 1000;
  camera.height = 1000;
  project.cameras = {camera};
  for (int i = 0; i < 8; ++i) {
    Frame frame;
    frame.columns[0] = "frame" + std::to_string(i);
    frame.camera = CameraId::Camera1;
    dir.write("Camera1/" + frame.columns[0] + ".jpg", std::string(photo_text));
    project.frames.push_back(frame);
  }
  return project;
}

// Eight photos are read on eight threads; files of zeros a JPEG of the camera's frame could
// fill are read whole and fail to decode. The workers hold no more of them at once than the
// photo budget allows, counted by the allocator their buffers come from.
TEST(RunPhotometricLock, HoldsNoMorePhotoBytesAtOnceThanTheBudget) {
  constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
  constexpr std::uint64_t PHOTO_BYTES = 16 * MIB;   // a whole number of the allocator's pages
  constexpr std::uint64_t BUDGET_BYTES = 24 * MIB;  // one photo at a time
  testing::TestFolder dir;
  Project project = eight_frame_project(dir, "");
  for (const Frame& frame : project.frames) {
    std::filesystem::resize_file(dir.path() / "Camera1" / (frame.columns[0] + ".jpg"), PHOTO_BYTES);
  }
  ByteBudget& budget = photo_byte_budget();
  const std::uint64_t bound = budget.total();
  budget.set_total(BUDGET_BYTES);
  const std::size_t before = large_block_use().now;
  reset_most_large_block_use();
  auto lock = Pool(8).run([&] { return run_photometric_lock(project); });
  const std::size_t most = large_block_use().most - before;
  budget.set_total(bound);
  ASSERT_TRUE(lock) << format_tool_error(lock.error());
  EXPECT_EQ(lock->frames_tested, 0u);
  EXPECT_GE(most, PHOTO_BYTES);  // the photos were read whole, so counted
  EXPECT_LE(most, BUDGET_BYTES);
}

// The photos of `folder` opened while `run` runs, counted by the kernel's watch on the folder.
template <class F>
int photos_opened_while(const std::filesystem::path& folder, F&& run) {
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(watch, 0);
  EXPECT_GE(::inotify_add_watch(watch, folder.c_str(), IN_OPEN), 0);
  run();
  int opened = 0;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(watch, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && std::string_view(event->name).ends_with(".jpg")) ++opened;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::close(watch);
  return opened;
}

// A stop asked for while the lock runs ends it there: asked while the cloud is read, no frame is
// begun; asked as the frames begin, no photo is opened; asked once a frame is done, no further
// photo is opened. Each ends Cancelled. The run's own check after the lock would end the stage
// Cancelled whatever the lock did, so what the lock went on to read is what tells.
TEST(RunPhotometricLock, AStopAskedWhileItRunsOpensNoFurtherPhoto) {
  testing::TestFolder dir;
  const Project project = eight_frame_project(dir, "not a photo");
  const struct {
    const char* when;
    std::function<bool(const FrameProgress::Reading&)> stop;
    bool frames_begun;
    int photos_opened;
  } cases[] = {
      {"never", [](const FrameProgress::Reading&) { return false; }, true, 8},
      {"while the cloud is read", [](const FrameProgress::Reading&) { return true; }, false, 0},
      {"as the frames begin",
       [](const FrameProgress::Reading& r) { return r.job == "photometric lock"; },
       true,
       0},
      {"once the first frame is done",
       [](const FrameProgress::Reading& r) { return r.done >= 1; },
       true,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    FrameProgress progress;
    const LockWatch watch{[&] { return c.stop(progress.read()); }, &progress};
    std::optional<Result<PhotometricLock>> lock;
    // One worker, so the frames are taken one after another and a stop falls between two.
    const int opened = photos_opened_while(dir / "Camera1", [&] {
      lock.emplace(Pool(1).run([&] { return run_photometric_lock(project, watch); }));
    });
    EXPECT_EQ(opened, c.photos_opened);
    EXPECT_EQ(progress.read().job == "photometric lock", c.frames_begun);
    ASSERT_TRUE(lock);
    if (c.photos_opened == 8) {
      ASSERT_TRUE(*lock) << format_tool_error(lock->error());
      continue;
    }
    ASSERT_FALSE(*lock);
    EXPECT_EQ(format_tool_error(lock->error()),
              "cancelled by the operator before the run could judge the photometric attitude "
              "lock");
  }
}

TEST(GatePoints, BothBoundsExclusive) {
  const LockCloud exact{{{0.8, 0, 0}, {12.0, 0, 0}, {0, 5, 0}}, {1, 2, 3}, 0};
  EXPECT_EQ(gate_points(exact, {0, 0, 0}).luminance, std::vector<double>{3});
}

}  // namespace
}  // namespace kestry
