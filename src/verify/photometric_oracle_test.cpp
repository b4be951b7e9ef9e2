// The lock on a scene whose truth is known: tools/gen_lock_scene.py paints a ground, colours
// the LiDAR cloud with the paint and renders every photo through the fisheye model at the pose
// its .PosC row states. The shipped poses must lock; poses turned 3 degrees must not.

#include "base/pool.h"
#include "base/test_support.h"
#include "project/load_project.h"
#include "verify/photometric.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::shell_quote;

// Both exports are built once for the whole suite and only read afterwards. Each test gets its own
// Project by value from load(), so it may change poses without touching another test.
class LockScene : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new testing::TestFolder("kestry-lock-scene");
    for (const char* unit : {"m", "us-ft"}) {
      const auto out = *folder_ / unit;
      ASSERT_TRUE(testing::generate_export(
          out, std::string("--frames 10 --photo-size 384 --unit ") + unit));
      // The painter works in the folder generate_export has just filled, so it must run second.
      // Its stdout is dropped, while stderr still reaches the test log.
      const std::string scene =
          std::string(KESTRY_PYTHON) + " " +
          shell_quote(std::string(KESTRY_SOURCE_DIR) + "/tools/gen_lock_scene.py") + " " +
          shell_quote(out.string()) + " > /dev/null";
      ASSERT_EQ(std::system(scene.c_str()), 0) << scene;
    }
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  // A failed load is recorded with EXPECT, since ASSERT needs a function returning void. The
  // caller then carries on with an empty Project.
  static Project load(const char* unit) {
    auto project = load_project(*folder_ / unit, std::nullopt);
    EXPECT_TRUE(project) << (project ? "" : format_tool_error(project.error()));
    return project ? std::move(*project) : Project{};
  }
  static testing::TestFolder* folder_;
};
testing::TestFolder* LockScene::folder_ = nullptr;

// The tests run beside others under ctest -j: two threads are enough here.
Pool& small_pool() {
  static Pool pool(2);
  return pool;
}

bool same_number(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

void expect_identical(const PhotometricLock& a, const PhotometricLock& b) {
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(same_number(a.peak_deg[i], b.peak_deg[i]));
  EXPECT_TRUE(same_number(a.peak_correlation, b.peak_correlation));
  EXPECT_TRUE(same_number(a.baseline_correlation, b.baseline_correlation));
  EXPECT_TRUE(same_number(a.null_correlation, b.null_correlation));
  EXPECT_EQ(a.frames_locked, b.frames_locked);
  EXPECT_EQ(a.frames_won, b.frames_won);
  EXPECT_EQ(a.best_wrong_convention, b.best_wrong_convention);
  EXPECT_TRUE(same_number(a.best_wrong_correlation, b.best_wrong_correlation));
  EXPECT_EQ(a.frames_tested, b.frames_tested);
  EXPECT_EQ(a.z_buffer_cell_px, b.z_buffer_cell_px);
  EXPECT_EQ(a.points_scored, b.points_scored);
}

TEST_F(LockScene, ShippedPosesLockInMetresAndUsFeet) {
  for (const char* unit : {"m", "us-ft"}) {
    SCOPED_TRACE(unit);
    const Project project = load(unit);
    // Twenty frames exceed LOCK_MAX_FRAMES, so this run also goes through the choice of eight;
    // hence the 8u below.
    ASSERT_EQ(project.frames.size(), 20u);
    // The lock scores on the current pool, so it has to be called from inside run().
    auto lock = small_pool().run([&] { return run_photometric_lock(project); });
    ASSERT_TRUE(lock) << format_tool_error(lock.error());
    EXPECT_EQ(lock->frames_tested, 8u);
    EXPECT_EQ(lock->frames_locked, 8u);
    EXPECT_EQ(lock->frames_won, 8u);
    // Exact comparison holds because the sweep steps in whole degrees and the median picks one of
    // the frames' values rather than averaging two.
    for (double peak : lock->peak_deg) EXPECT_EQ(peak, 0.0);
    EXPECT_GT(lock->peak_correlation, 0.9);
    EXPECT_LT(std::abs(lock->null_correlation), 0.1);
    // The peak must stand at least 1.3 times above the sweep ends: with a peak of 0.91 the
    // baseline has to stay below 0.7.
    EXPECT_LT(lock->baseline_correlation, lock->peak_correlation / 1.3);
    EXPECT_LT(lock->best_wrong_correlation, lock->peak_correlation);
    EXPECT_EQ(lock->z_buffer_cell_px, 4u);
    EXPECT_GE(lock->points_scored, 200u);
  }
}

TEST_F(LockScene, PosesThreeDegreesOffDoNotLock) {
  const Project shipped = load("m");
  const struct {
    const char* what;
    SweepAxis axis;
    double off_deg;
  } cases[] = {
      {"yaw +3", SweepAxis::Yaw, 3.0},
      {"pitch -3", SweepAxis::Pitch, -3.0},
      {"roll +3", SweepAxis::Roll, 3.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so the turns do not pile up.
    Project off = shipped;
    for (Frame& f : off.frames) f.cam_to_enu = swept_rotation(f.cam_to_enu, c.axis, c.off_deg);
    auto lock = small_pool().run([&] { return run_photometric_lock(off); });
    ASSERT_TRUE(lock) << format_tool_error(lock.error());
    EXPECT_EQ(lock->frames_tested, 8u);
    EXPECT_EQ(lock->frames_locked, 0u);
    // The sweep finds the way back: turning by minus the error restores the true pose.
    EXPECT_EQ(lock->peak_deg[static_cast<int>(c.axis)], -c.off_deg);
  }
}

TEST_F(LockScene, SameRecordOnOneAndManyThreads) {
  const Project project = load("m");
  Pool one(1);
  Pool many(4);
  auto a = one.run([&] { return run_photometric_lock(project); });
  auto b = many.run([&] { return run_photometric_lock(project); });
  ASSERT_TRUE(a && b);
  // Bitwise equality, not a tolerance: a sum whose order depended on the thread count could differ
  // in its last bits and would fail here.
  expect_identical(*a, *b);
}

}  // namespace
}  // namespace kestry
