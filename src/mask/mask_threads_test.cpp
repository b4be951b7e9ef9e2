/*
 * Runs the mask stage on one thread and on four and requires identical designs and identical file
 * bytes. A small export is written to disk first; both runs then share that project and surface
 * but write to separate folders. Within a run, each mode is designed, its saturated ground
 * measured and its files written, in that order, and the results are kept for the comparison.
 */
#include "base/pool.h"
#include "mask/mask_test_support.h"
#include "mask/masks.h"
#include "project/export_files.h"
#include "project/test_folder.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

// Two cameras of 96 x 80 with 12 photos each: noise, a static grey arc and some white ground.
Project synthetic_export(const fs::path& dir) {
  // Both cameras use the photo names p0 to p11, so the files are kept apart by the camera's
  // folder.
  Project p;
  p.export_dir = dir;
  for (const CameraId id : {CameraId::Camera1, CameraId::Camera2}) {
    p.cameras.push_back(testing::make_camera(id, 96, 80));
    for (int k = 0; k < 12; ++k) {
      Frame f = testing::make_frame(id, "p" + std::to_string(k), 25.0 * k, 15.0 + k, 100.0 + k);
      const auto rgb = testing::paint_rgb(96, 80, [&](int x, int y) {
        // The frame number k shifts the pattern, so a pixel changes from photo to photo: (0, 0)
        // goes 0, 57, 114. The white and grey areas below do not depend on k and stay the same in
        // all 12 photos.
        const auto v = static_cast<std::uint8_t>((x * 31 + y * 17 + k * 57) % 256);
        if (y > 60 && x > 40 && x < 56) return std::array<std::uint8_t, 3>{255, 255, 255};
        if (y > 70 && x < 20) return std::array<std::uint8_t, 3>{90, 90, 90};
        return std::array<std::uint8_t, 3>{v, static_cast<std::uint8_t>(255 - v), 128};
      });
      // The second camera's photos are progressive JPEGs and the first's baseline, so both kinds
      // are present. The name is read here, before the frame is moved into the project.
      testing::write_bytes(dir / format_camera_id(id) / (f.name() + ".jpg"),
                           testing::encode_jpeg(rgb, 96, 80, 90, id == CameraId::Camera2));
      p.frames.push_back(std::move(f));
    }
  }
  // 2001 samples, 0.01 s apart, run from 99 s to 119 s and so enclose the frame times of 100 s to
  // 111 s.
  for (int i = 0; i <= 2000; ++i) {
    PoslSample s;
    s.gps_time = 99.0 + i * 0.01;
    s.heading = std::fmod(40.0 + 7.0 * i * 0.01 + 3.0 * std::sin(i * 0.01), 360.0);
    p.trajectory.samples.push_back(s);
  }
  return p;
}

// Both vectors are indexed by mode in the order run_modes visits them: 0 is ground, 1 is
// per-frame.
struct ModesRun {
  std::vector<Masks> designs;
  std::vector<std::vector<std::string>> files;
};

ModesRun run_modes(const Project& p, const Surface& surface, const fs::path& out) {
  ModesRun run;
  for (const MasksMode mode : {MasksMode::Ground, MasksMode::PerFrame}) {
    auto masks = Masks::build_with_surface(p, mode, 88.0, 12.0, &surface);
    EXPECT_TRUE(masks);
    const auto summary = measure_saturated_ground(*masks, p);
    // Two cameras with 12 photos each: a frame that could not be measured would lower the count.
    EXPECT_EQ(summary.frames_measured, 24U);
    FrameProgress progress;
    auto written = write_masks(*masks, out / masks_mode_name(mode), &progress);
    EXPECT_TRUE(written);
    // Every ground or per-frame mask file is counted once the files are written.
    const FrameProgress::Reading counted = progress.read();
    EXPECT_EQ(counted.job, mode == MasksMode::Ground ? "ground masks" : "per-frame masks");
    EXPECT_EQ(counted.done, 24U);
    EXPECT_EQ(counted.total, 24U);
    std::vector<std::string> bytes;
    for (const fs::path& path : *written) bytes.push_back(*read_file_bytes(path));
    run.files.push_back(std::move(bytes));
    // Moved last, because the measuring and writing above still use the design.
    run.designs.push_back(std::move(*masks));
  }
  return run;
}

TEST(MaskThreads, OneThreadAndManyGiveTheSameMasks) {
  TestFolder folder;
  const Project p = synthetic_export(folder.path() / "export");
  Surface surface;
  for (const Frame& f : p.frames) surface.height_above_ground[frame_key(f)] = 1.4;
  Pool one(1);
  Pool many(4);
  // Each run executes inside its pool, with one thread here and four in the next.
  const ModesRun a = one.run([&] { return run_modes(p, surface, folder.path() / "one"); });
  const ModesRun b = many.run([&] { return run_modes(p, surface, folder.path() / "many"); });
  ASSERT_EQ(a.designs.size(), b.designs.size());
  for (std::size_t m = 0; m < a.designs.size(); ++m) {
    const Masks& x = a.designs[m];
    const Masks& y = b.designs[m];
    // The lists must match even though the two runs wrote to different folders.
    EXPECT_EQ(x.files, y.files);
    EXPECT_EQ(x.warnings, y.warnings);
    EXPECT_EQ(x.saturated_ground, y.saturated_ground);
    ASSERT_EQ(x.ground.size(), y.ground.size());
    for (std::size_t i = 0; i < x.ground.size(); ++i) {
      EXPECT_EQ(x.ground[i].key, y.ground[i].key);
      // Exact equality with no tolerance: a result that depended on how work was split between
      // threads would show even in the last bit.
      EXPECT_EQ(x.ground[i].kept_area_fraction, y.ground[i].kept_area_fraction);
    }
    EXPECT_EQ(a.files[m], b.files[m]);
  }
  // The fixture does reach the cases it is for.
  EXPECT_EQ(a.files[0].size(), 4U + 24U);
  EXPECT_EQ(a.files[1].size(), 4U + 24U);
  // If no frame had saturated ground, the maps compared above could agree on zeros alone and prove
  // little.
  double most = 0.0;
  for (const auto& [key, f] : a.designs[0].saturated_ground) most = std::max(most, f);
  EXPECT_GT(most, 0.0);
}

}  // namespace
}  // namespace kestry
