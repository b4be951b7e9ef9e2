#include "mask/saturated_ground.h"

#include "base/pool.h"
#include "mask/ground_masks.h"
#include "mask/mask_test_support.h"
#include "mask/rim_rays.h"
#include "project/test_folder.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::make_camera;
using testing::make_frame;
using testing::TestFolder;

constexpr double SIN10 = SATURATED_GROUND_SIN_ELEVATION;

Masks rim_design(const Project& p) {
  auto masks = Masks::build_with_surface(p, MasksMode::Rim, 89.0, 15.0, nullptr);
  EXPECT_TRUE(masks) << (masks ? "" : format_tool_error(masks.error()));
  return masks ? std::move(*masks) : Masks{};
}

TEST(SaturatedGround, BlockValuesRoundHalfUp) {
  Project p;
  p.cameras = {make_camera(CameraId::Camera1, 64, 64)};
  p.frames = {make_frame(CameraId::Camera1, "down", 0, 90)};
  const Masks masks = rim_design(p);
  const CameraMask& cm = masks.cameras[0];
  const std::vector<GroundBlock> blocks = ground_blocks(cm);
  // Straight down, the ground is every block whose ray is within 80 degrees of the axis.
  const auto up = frame_up(p.frames[0]);
  std::size_t ground = 0;
  for (const GroundBlock& b : blocks) ground += ray_dot(b.ex, b.ey, b.sc, up) <= SIN10;
  ASSERT_GT(ground, 10U);
  ASSERT_LT(ground, blocks.size());

  // Block (3, 3) has red summing to 15,968 (mean 249.5, rounded up to 250); block (4, 3) 15,967
  // in every channel (249.48, rounded down).
  std::vector<std::uint8_t> rgb(64 * 64 * 3, 10);
  for (int y = 24; y < 32; ++y) {
    for (int x = 24; x < 40; ++x) {
      const int i = (y * 64 + x) * 3;
      const int k = (y - 24) * 8 + (x % 8);       // 0..63 inside its block
      const std::uint8_t v = k < 32 ? 250 : 249;  // 32 x 250 + 32 x 249 = 15,968
      if (x < 32) {
        rgb[i] = v;
      } else {
        const std::uint8_t w = k == 0 ? 249 : v;  // one less: 15,967
        rgb[i] = rgb[i + 1] = rgb[i + 2] = w;
      }
    }
  }
  const auto fraction = saturated_fraction(cm, blocks, rgb, up, "p.jpg", SIN10);
  ASSERT_TRUE(fraction);
  EXPECT_EQ(*fraction, 1.0 / static_cast<double>(ground));

  // Looking straight up no block inside the rim looks at the ground.
  const auto sky = saturated_fraction(cm, blocks, rgb, {0.0, 0.0, 1.0}, "Camera1/p.jpg", SIN10);
  ASSERT_FALSE(sky);
  EXPECT_EQ(format_tool_error(sky.error()),
            "refused: Camera1/p.jpg: not one 8 x 8 block of this frame looks at the ground under "
            "the -10 deg cut, so its saturated fraction has no denominator");
}

TEST(SaturatedGround, UnreadablePhotosBecomeFailureTexts) {
  TestFolder folder;
  Project p;
  p.export_dir = folder.path();
  p.cameras = {make_camera(CameraId::Camera1, 64, 48)};
  const auto photo = [](int w, int h) {
    return testing::encode_jpeg(testing::paint_rgb(w,
                                                   h,
                                                   [](int x, int y) {
                                                     return std::array<std::uint8_t, 3>{
                                                         static_cast<std::uint8_t>(x * 3),
                                                         static_cast<std::uint8_t>(y * 5),
                                                         100};
                                                   }),
                                w,
                                h);
  };
  const auto good = photo(64, 48);
  auto tail_d8 = good;
  tail_d8.back() = 0xD8;
  const std::vector<std::uint8_t> one_byte = {0xFF};
  auto corrupt = good;
  corrupt.erase(corrupt.begin() + static_cast<std::ptrdiff_t>(good.size() / 2), corrupt.end() - 2);
  struct Case {
    std::string name;
    std::optional<std::vector<std::uint8_t>> bytes;
    std::string expected;  // after the path; empty: measured
  };
  const std::vector<Case> cases = {
      {"good", good, ""},
      {"missing", std::nullopt, ": No such file or directory (os error 2)"},
      {"tail",
       tail_d8,
       ":0: jpeg: the last two bytes are FF D8, not the FF D9 end-of-image marker: the stream is "
       "truncated. A truncated JPEG decodes without error and zero-fills what it never read, "
       "which would report this frame as having no saturated ground at all"},
      {"short", one_byte, ": Invalid argument (os error 22)"},
      {"size", photo(80, 48), ":0: jpeg: the frame header gives 80 x 48 pixels where the camera file declares 64 x 48"},
      {"corrupt", corrupt, ":0: jpeg: "},
      {"fifo", std::nullopt, ": is a FIFO, not a regular file"},
      {"device", std::nullopt, ": is a character device, not a regular file"},
  };
  // A FIFO that held the measurement would end the test here rather than hang it.
  ::alarm(60);
  for (const Case& c : cases) {
    p.frames.push_back(make_frame(CameraId::Camera1, c.name, 0, 60));
    const fs::path path = folder.path() / "Camera1" / (c.name + ".jpg");
    if (c.bytes) testing::write_bytes(path, *c.bytes);
    if (c.name == "fifo") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    if (c.name == "device") fs::create_symlink("/dev/zero", path);
  }
  // A frame of a camera without a design is neither measured nor failed.
  p.frames.push_back(make_frame(CameraId::Camera2, "other", 0, 60));
  Masks masks = rim_design(p);
  const auto results = saturated_ground_job(p.frames, masks, p, SIN10);
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(results[i].key, "C1_" + cases[i].name);
    if (cases[i].expected.empty()) {
      ASSERT_TRUE(std::holds_alternative<double>(results[i].value));
      EXPECT_EQ(std::get<double>(results[i].value), 0.0);  // a blue photo
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<std::string>(results[i].value));
    const std::string prefix = (folder.path() / "Camera1" / (cases[i].name + ".jpg")).string();
    EXPECT_TRUE(std::get<std::string>(results[i].value).starts_with(prefix + cases[i].expected))
        << std::get<std::string>(results[i].value);
  }
  const SaturatedGroundSummary summary = measure_saturated_ground(masks, p);
  ::alarm(0);
  EXPECT_EQ(summary.frames_measured, 1U);
  EXPECT_EQ(summary.frames_failed, 7U);
  EXPECT_EQ(masks.saturated_ground.size(), 1U);
  EXPECT_TRUE(masks.warnings.back().starts_with(
      "saturated_ground_fraction: 7 of 9 frames could not be decoded, so their column is empty "
      "rather than zero. The first one says: " +
      (folder.path() / "Camera1" / "missing.jpg").string() + ": No such file"));
}

// A worker's buffers go from photo to photo without being cleared: every photo must measure
// exactly as it does with buffers of its own, whatever the photo before it left in them (a
// brighter photo, a larger camera, a photo that failed half way), and the job must give those
// same results on one thread and on several.
TEST(SaturatedGround, ReusedBuffersMeasureEachPhotoAsFreshOnesDo) {
  TestFolder folder;
  Project p;
  p.export_dir = folder.path();
  p.cameras = {make_camera(CameraId::Camera1, 64, 48), make_camera(CameraId::Camera2, 96, 80)};
  // White from `white_from` down, the rest a dark gradient: the lower ground blocks saturate.
  const auto photo = [](int w, int h, int white_from, bool progressive) {
    return testing::encode_jpeg(
        testing::paint_rgb(w,
                           h,
                           [&](int x, int y) {
                             if (y >= white_from) {
                               return std::array<std::uint8_t, 3>{255, 255, 255};
                             }
                             return std::array<std::uint8_t, 3>{
                                 static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 40};
                           }),
        w,
        h,
        92,
        progressive);
  };
  auto broken = photo(64, 48, 0, false);
  broken.erase(broken.begin() + static_cast<std::ptrdiff_t>(broken.size() / 2), broken.end() - 2);
  struct Case {
    CameraId camera;
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {CameraId::Camera1, "white", photo(64, 48, 0, false)},
      {CameraId::Camera1, "half", photo(64, 48, 24, false)},
      {CameraId::Camera2, "large_white", photo(96, 80, 0, true)},
      {CameraId::Camera1, "dark_after_large", photo(64, 48, 48, false)},
      {CameraId::Camera1, "broken", broken},
      {CameraId::Camera1, "dark_after_broken", photo(64, 48, 48, true)},
      {CameraId::Camera2, "large_third", photo(96, 80, 55, false)},
      {CameraId::Camera1, "wrong_size", photo(80, 48, 0, false)},
      {CameraId::Camera1, "quarter", photo(64, 48, 36, false)},
  };
  for (const Case& c : cases) {
    p.frames.push_back(make_frame(c.camera, c.name, 0, 90));
    testing::write_bytes(folder.path() / format_camera_id(c.camera) / (c.name + ".jpg"), c.bytes);
  }
  const Masks masks = rim_design(p);
  ASSERT_EQ(masks.cameras.size(), 2U);
  const auto text = [](const Result<double>& r) {
    return r ? fmt::format("{}", *r) : format_tool_error(r.error());
  };

  PhotoScratch shared;
  std::vector<std::string> fresh_texts;
  std::size_t saturated = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const CameraMask& cm = masks.cameras[cases[i].camera == CameraId::Camera1 ? 0 : 1];
    const std::vector<GroundBlock> blocks = ground_blocks(cm);
    const fs::path path =
        folder.path() / format_camera_id(cases[i].camera) / (cases[i].name + ".jpg");
    PhotoScratch fresh;
    const Result<double> alone = measure_photo(cm, blocks, p.frames[i], path, SIN10, fresh);
    // What the previous photo left is made as bright as it can be, so that a pixel the decode
    // did not write would count as saturated.
    std::fill(shared.rgb.begin(), shared.rgb.end(), std::uint8_t{255});
    const std::uint8_t* before = shared.rgb.data();
    const std::size_t size_before = shared.rgb.size();
    const Result<double> reused = measure_photo(cm, blocks, p.frames[i], path, SIN10, shared);
    EXPECT_EQ(text(reused), text(alone));
    if (reused && size_before >= shared.rgb.size()) {
      EXPECT_EQ(shared.rgb.data(), before) << "a buffer large enough was allocated again";
    }
    if (alone && *alone > 0.0 && *alone < 1.0) ++saturated;
    fresh_texts.push_back(text(alone));
  }
  // The fixture reaches what it is for: partly saturated frames and frames that fail.
  EXPECT_GE(saturated, 3U);
  EXPECT_TRUE(fresh_texts[4].find("jpeg: ") != std::string::npos) << fresh_texts[4];
  EXPECT_TRUE(fresh_texts[7].find("gives 80 x 48 pixels where") != std::string::npos) << fresh_texts[7];

  for (const std::size_t threads : {1U, 4U}) {
    SCOPED_TRACE(threads);
    Pool pool(threads);
    FrameProgress progress;
    const auto results =
        pool.run([&] { return saturated_ground_job(p.frames, masks, p, SIN10, &progress); });
    const FrameProgress::Reading counted = progress.read();
    EXPECT_EQ(counted.job, "saturated ground");
    EXPECT_EQ(counted.done, cases.size());
    EXPECT_EQ(counted.total, cases.size());
    ASSERT_EQ(results.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      const std::string got = std::holds_alternative<double>(results[i].value)
                                  ? fmt::format("{}", std::get<double>(results[i].value))
                                  : std::get<std::string>(results[i].value);
      EXPECT_EQ(got, fresh_texts[i]);
    }
  }
}

// Only the rows of the ground blocks are decoded; the fraction must be exactly the one measured
// on the whole decode, for cameras that look down, level, up and askew. The buffer is made
// white before each photo, so a ground row left out of the band would count as saturated.
TEST(SaturatedGround, TheGroundRowsMeasureAsTheWholePhoto) {
  TestFolder folder;
  Project p;
  p.export_dir = folder.path();
  p.cameras = {make_camera(CameraId::Camera1, 96, 80)};
  // Every third row of blocks white over a dark gradient: the fraction counts block rows, and a
  // ground row left out of the band would read as white.
  const auto photo = [](bool progressive) {
    return testing::encode_jpeg(
        testing::paint_rgb(96,
                           80,
                           [](int x, int y) {
                             if ((y / 8) % 3 == 1)
                               return std::array<std::uint8_t, 3>{255, 255, 255};
                             return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(2 * x),
                                                                static_cast<std::uint8_t>(3 * y),
                                                                200};
                           }),
        96,
        80,
        95,
        progressive);
  };
  struct Attitude {
    double azimuth;
    double depression;
  };
  const Attitude attitudes[] = {{0, 90}, {0, 0}, {30, 20}, {200, 45}, {90, -30}, {10, -80}, {0, 5}};
  const std::vector<std::uint8_t> jpegs[2] = {photo(false), photo(true)};
  testing::write_bytes(folder.path() / "Camera1" / "baseline.jpg", jpegs[0]);
  testing::write_bytes(folder.path() / "Camera1" / "progressive.jpg", jpegs[1]);
  for (const Attitude& a : attitudes) {
    for (const bool progressive : {false, true}) {
      p.frames.push_back(make_frame(
          CameraId::Camera1, progressive ? "progressive" : "baseline", a.azimuth, a.depression));
    }
  }
  const Masks masks = rim_design(p);
  ASSERT_EQ(masks.cameras.size(), 1U);
  const CameraMask& cm = masks.cameras[0];
  const std::vector<GroundBlock> blocks = ground_blocks(cm);
  std::size_t banded = 0;
  std::size_t partly = 0;
  PhotoScratch scratch;
  for (const Frame& frame : p.frames) {
    const fs::path path = folder.path() / "Camera1" / (frame.name() + ".jpg");
    SCOPED_TRACE(fmt::format("{} {}", path.filename().string(), fmt::join(frame_up(frame), " ")));
    JpegDecoder decoder;
    UninitialisedVector<std::uint8_t> whole;
    const bool progressive = frame.name() == "progressive";
    ASSERT_TRUE(decoder.decode(jpegs[progressive ? 1 : 0], JpegPixels::Rgb, whole));
    const auto expected = saturated_fraction(cm, blocks, whole, frame_up(frame), path, SIN10);
    std::fill(scratch.rgb.begin(), scratch.rgb.end(), std::uint8_t{255});
    const auto got = measure_photo(cm, blocks, frame, path, SIN10, scratch);
    ASSERT_EQ(static_cast<bool>(got), static_cast<bool>(expected));
    if (expected) {
      EXPECT_EQ(*got, *expected);
      if (*expected > 0.0 && *expected < 1.0) ++partly;
    } else {
      EXPECT_EQ(format_tool_error(got.error()), format_tool_error(expected.error()));
    }
    const JpegRows rows = ground_rows(blocks, frame_up(frame), SIN10);
    if (rows.end > rows.first && (rows.first > 0 || rows.end < cm.height)) ++banded;
  }
  // The fixture reaches what it is for: bands short of the whole photo, fractions in between.
  EXPECT_GE(banded, 4U);
  EXPECT_GE(partly, 4U);
}

TEST(SaturatedGround, SummaryFigures) {
  struct Case {
    std::vector<double> fractions;
    double median, p90, max;
    std::uint64_t over;
  };
  for (const Case& c : {Case{{0.3}, 0.3, 0.3, 0.3, 1},
                        Case{{0.4, 0.1, 0.3, 0.2}, 0.3, 0.4, 0.4, 4},
                        Case{{}, 0.0, 0.0, 0.0, 0},
                        Case{{0.0, 0.05, 0.06, 0.01, 0.02, 0.03, 0.04, 0.07, 0.08, 0.09, 0.5},
                             0.05,
                             0.09,
                             0.5,
                             5}}) {
    SCOPED_TRACE(c.fractions.size());
    Masks masks;
    std::vector<SaturatedGroundResult> results;
    for (std::size_t i = 0; i < c.fractions.size(); ++i) {
      results.push_back({"C1_" + std::to_string(100 + i), c.fractions[i]});
    }
    const auto s = summarise_saturated_ground(masks, results, results.size());
    EXPECT_EQ(s.median_fraction, c.median);
    EXPECT_EQ(s.p90_fraction, c.p90);
    EXPECT_EQ(s.max_fraction, c.max);
    EXPECT_EQ(s.frames_over_5pc, c.over);
    EXPECT_EQ(s.frames_failed, 0U);
    EXPECT_TRUE(masks.warnings.empty());
  }
  SaturatedGroundSummary s;
  s.frames_measured = 12;
  s.seconds = 1.25;
  s.median_fraction = 0.0123;
  s.p90_fraction = 0.05;
  s.max_fraction = 0.5;
  s.frames_over_5pc = 2;
  EXPECT_EQ(format_saturated_ground_log(s),
            "  saturated ground: 12 frames measured in 1.2 s, median 1.23 pc, p90 5.00 pc, max "
            "50.00 pc, 2 over 5 pc");
  s.frames_failed = 3;
  EXPECT_TRUE(format_saturated_ground_log(s).ends_with("2 over 5 pc, 3 frames unreadable"));
}

}  // namespace
}  // namespace kestry
