/*
 * Checks the mask design through Masks::build_with_surface, and the raster, table and naming
 * helpers directly. Most projects come from project_with, and a test then changes the one field it
 * is about. The export folder does not exist, so no photo can be decoded and the results depend on
 * the lens and the frame angles alone. Many warnings and refusals are compared as whole strings,
 * so rewording a message means editing it here too.
 */
#include "mask/mask_design.h"

#include "base/test_support.h"
#include "geo/tool_error.h"
#include "mask/kb4_lens.h"
#include "mask/mask_test_support.h"

#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::make_camera;
using testing::make_frame;

using kestry::testing::INF;
using kestry::testing::NaN;

// Two calibrated 64 x 48 cameras, each with frames looking `depressions` below the horizon.
Project project_with(std::vector<double> depressions, bool camera2 = true) {
  Project p;
  // With no JPEG to decode, the shell measurement reports itself as skipped and no blocks are
  // taken out of the discs.
  p.export_dir = "/nonexistent-export";
  p.cameras.push_back(make_camera(CameraId::Camera1, 64, 48));
  if (camera2) p.cameras.push_back(make_camera(CameraId::Camera2, 64, 48));
  // Frames are made for both cameras even when camera2 is false, which leaves Camera2 with frames
  // but no calibration.
  for (const CameraId id : {CameraId::Camera1, CameraId::Camera2}) {
    for (std::size_t i = 0; i < depressions.size(); ++i) {
      p.frames.push_back(make_frame(id, "f" + std::to_string(i), 30.0 * i, depressions[i]));
    }
  }
  return p;
}

std::string error_text(const Result<Masks>& r) {
  // The fixed text makes a comparison fail readably when a design succeeds against expectation,
  // instead of reading an error that is not there.
  return r ? std::string("no error") : format_tool_error(r.error());
}

TEST(MaskDesign, ModeNoneIsEmptyWhateverTheCut) {
  const Project p = project_with({30.0});
  // The NaN cut would be refused in the other modes if a camera is calibrated. It passes here
  // because this mode returns first, after the margin has been stored.
  const auto masks = Masks::build_with_surface(p, MasksMode::None, NaN, 7.0, nullptr);
  ASSERT_TRUE(masks);
  EXPECT_TRUE(masks->cameras.empty());
  EXPECT_TRUE(masks->warnings.empty());
  EXPECT_TRUE(masks->files.empty());
  EXPECT_EQ(masks->ground_margin_deg, 7.0);
  EXPECT_EQ(masks->mode, MasksMode::None);
}

TEST(MaskDesign, CutAngleOutsideTheOpenRangeIsRefused) {
  const Project p = project_with({30.0});
  // Covers both excluded ends, the two signs of zero, and the values that an ordinary pair of
  // comparisons could let through.
  for (const double cut : {0.0, -0.0, 90.0, 95.0, INF, NaN}) {
    SCOPED_TRACE(cut);
    const auto masks = Masks::build_with_surface(p, MasksMode::Rim, cut, 15.0, nullptr);
    ASSERT_FALSE(masks);
    ASSERT_TRUE(std::holds_alternative<ToolError::OutOfRange>(masks.error().value));
    EXPECT_TRUE(error_text(masks).starts_with(
        "--theta-max, degrees: past 90 a Metashape ray folds back onto the opposite side of the "
        "principal point: "));
    EXPECT_TRUE(error_text(masks).ends_with(" is outside [0, 90]"));
  }
  // With no calibrated camera the cut is never checked.
  Project none = project_with({30.0});
  // The camera lookup comes before the range check, so a cut of 95 only produces the two warnings
  // about missing calibration.
  none.cameras.clear();
  const auto masks = Masks::build_with_surface(none, MasksMode::Rim, 95.0, 15.0, nullptr);
  ASSERT_TRUE(masks) << error_text(masks);
  EXPECT_EQ(masks->warnings,
            (std::vector<std::string>{"Camera1 has no CameraNParam.txt, so it has no mask",
                                      "Camera2 has no CameraNParam.txt, so it has no mask"}));
}

TEST(MaskDesign, DefaultCutAndFigures) {
  const Project p = project_with({10.0, 20.0, 30.0, 40.0});
  const auto masks = Masks::build_with_surface(p, MasksMode::Rim, std::nullopt, 15.0, nullptr);
  ASSERT_TRUE(masks) << error_text(masks);
  ASSERT_EQ(masks->cameras.size(), 2U);
  const CameraMask& cm = masks->cameras[0];
  EXPECT_EQ(cm.theta_max_deg, 89.0);
  EXPECT_EQ(masks->cut_deg_by_camera, (std::vector<double>{89.0, 89.0}));
  // Four depressions: the median is element 2.
  EXPECT_NEAR(cm.depression_median_deg, 30.0, 1e-9);
  EXPECT_NEAR(cm.depression_min_deg, 10.0, 1e-9);
  EXPECT_NEAR(cm.depression_max_deg, 40.0, 1e-9);
  // The median of 30 puts the nadir at 90 - 30 = 60. With the default cut of 89, only a depression
  // below 1 degree counts as tilted, and the smallest here is 10.
  EXPECT_NEAR(cm.nadir_theta_deg, 60.0, 1e-9);
  EXPECT_EQ(cm.tilted_frames, 0U);
  const Kb4& calib = p.cameras[0].calib;
  // The comparison is exact, so the conversion to radians must multiply and divide in the same
  // order as the design does.
  EXPECT_EQ(cm.r_max_px, kb_radius(calib, 89.0 * std::numbers::pi / 180.0));
  EXPECT_EQ(cm.r88_px, kb_radius(calib, 88.0 * std::numbers::pi / 180.0));
  EXPECT_EQ(cm.kept_px, count_set_bits(cm.rim));
  EXPECT_EQ(cm.kept_area_fraction, static_cast<double>(cm.kept_px) / (64.0 * 48.0));
  // No photo on disk: the shell measurement is skipped. A rim is written all the same, so only a
  // run that asked for static masks, which then gets none, is warned, once per camera.
  EXPECT_TRUE(std::holds_alternative<ShellSkipped>(cm.statistic));
  EXPECT_EQ(masks->warnings, std::vector<std::string>{});
  const auto static_masks =
      Masks::build_with_surface(p, MasksMode::Static, std::nullopt, 15.0, nullptr);
  ASSERT_TRUE(static_masks) << error_text(static_masks);
  EXPECT_EQ(static_masks->warnings,
            (std::vector<std::string>{
                "Camera1: static mask skipped: fewer than 8 of this camera's JPEGs could be "
                "decoded from the export",
                "Camera2: static mask skipped: fewer than 8 of this camera's JPEGs could be "
                "decoded from the export"}));
  EXPECT_EQ(static_masks->files, std::vector<std::filesystem::path>{});
  EXPECT_EQ(cm.device_shell_excluded_px, 0U);
  EXPECT_EQ(
      masks->files,
      (std::vector<std::filesystem::path>{
          "masks/C1_rim.png", "masks/C1_rim88.png", "masks/C2_rim.png", "masks/C2_rim88.png"}));
}

TEST(MaskDesign, NadirOutsideTheCutIsRefused) {
  // Equal depressions fix the median at 2, so the nadir at 88 lies 3 degrees outside the cut of
  // 85.
  const Project p = project_with({2.0, 2.0, 2.0});
  const auto masks = Masks::build_with_surface(p, MasksMode::Rim, 85.0, 15.0, nullptr);
  EXPECT_EQ(error_text(masks),
            "refused: Camera1: the optical axis is depressed 2.000 deg, so the nadir sits at theta "
            "88.000 deg, outside the 85 deg cut. Masking it away would discard the ground under "
            "the operator and the near-field 0.2 cm-GSD band, so the cut is refused rather than "
            "applied; --theta-max must be at least 88.000 deg and below 90.");
}

TEST(MaskDesign, TiltedFramesWarn) {
  // Cut 80: frames depressed less than 10 deg lose their nadir.
  const Project p = project_with({5.0, 25.0, 30.0, 35.0, 9.0}, false);
  // Sorted, the depressions are 5, 9, 25, 30 and 35. The median of 25 puts the nadir at 65, inside
  // the cut of 80, so the design goes through and only the 5 and the 9 are reported.
  const auto masks = Masks::build_with_surface(p, MasksMode::Rim, 80.0, 15.0, nullptr);
  ASSERT_TRUE(masks) << error_text(masks);
  EXPECT_EQ(masks->cameras[0].tilted_frames, 2U);
  // Only the first warning is compared, because Camera2 adds its own about the missing
  // calibration.
  EXPECT_EQ(masks->warnings[0],
            "Camera1: the operator tilted 2 of 5 frames far enough that their own nadir falls "
            "outside the 80 deg cut and loses the ground directly under the device; the project "
            "median depression 25.00 deg keeps it inside, so the cut stands");
}

TEST(MaskDesign, CameraWithoutFramesOrCalibration) {
  Project p = project_with({30.0}, false);
  // Camera1 keeps its calibration but loses its frames, while Camera2 is the reverse. The two
  // warnings therefore come from different branches, and one mask is still designed.
  std::erase_if(p.frames, [](const Frame& f) { return f.camera == CameraId::Camera1; });
  const auto masks = Masks::build_with_surface(p, MasksMode::Rim, 89.0, 15.0, nullptr);
  ASSERT_TRUE(masks) << error_text(masks);
  ASSERT_EQ(masks->cameras.size(), 1U);
  // NaN compares unequal to itself, so these fields need isnan rather than an equality check.
  EXPECT_TRUE(std::isnan(masks->cameras[0].depression_median_deg));
  EXPECT_TRUE(std::isnan(masks->cameras[0].nadir_theta_deg));
  EXPECT_TRUE(std::isnan(masks->depression_by_camera[0]));
  EXPECT_EQ(masks->warnings,
            (std::vector<std::string>{
                "Camera1 has no frames, so its axis depression could not be measured and the "
                "nadir assertion did not run",
                "Camera2 has no CameraNParam.txt, so it has no mask"}));
}

TEST(MaskDesign, ZeroImageSizeIsRefused) {
  Project p = project_with({30.0});
  // Only the width is zero, which shows that one bad dimension is enough.
  p.cameras[0].width = 0;
  p.cameras[0].height = 3000;
  EXPECT_EQ(error_text(Masks::build_with_surface(p, MasksMode::Rim, 89.0, 15.0, nullptr)),
            "refused: Camera1 reports a 0 x 3000 image, so no mask can be laid out over it");
}

TEST(MaskDesign, CutPastTheMonotonicLimitIsRefused) {
  Project p = project_with({30.0});
  const double t0 = 85.15 * std::numbers::pi / 180.0;
  // With a single cubic term the slope of r(theta) is proportional to 1 + 3 k t^2. This k makes it
  // zero exactly at t0, so the curve turns at 85.15 degrees, just below the cut of 85.2.
  p.cameras[0].calib.k = {-1.0 / (3.0 * t0 * t0), 0.0, 0.0, 0.0};
  EXPECT_EQ(error_text(Masks::build_with_surface(p, MasksMode::Rim, 85.2, 15.0, nullptr)),
            "refused: Camera1: r(theta) stops increasing at theta 85.150 deg, so the 85.2 deg cut "
            "has no single radius");
  // Converted with the same expression as in the design, so the cut equals the limit to the last
  // bit. It must pass, because only a cut beyond the limit is refused.
  const double limit_deg = monotonic_limit(p.cameras[0].calib).radians * 180.0 / std::numbers::pi;
  EXPECT_TRUE(Masks::build_with_surface(p, MasksMode::Rim, limit_deg, 15.0, nullptr));
}

TEST(MaskDesign, AbsurdLensIsRefusedNotAllocated) {
  Project p = project_with({30.0});
  // Both values have to be huge, because the table length follows the smaller of the cut radius
  // and the farthest pixel. About 1e9 px at four entries each is far above the maximum of 2^26.
  p.cameras[0].calib.fx = 1e9;
  p.cameras[0].calib.cx = 1e9;
  EXPECT_TRUE(error_text(Masks::build_with_surface(p, MasksMode::Rim, 89.0, 15.0, nullptr))
                  .starts_with("refused: Camera1: the calibration puts the principal point "
                               "(1000000000, 23.59) "));
  // A huge lens over an ordinary principal point only needs the entries the image reaches.
  p.cameras[0].calib.cx = 32.37;
  const auto masks = Masks::build_with_surface(p, MasksMode::Rim, 89.0, 15.0, nullptr);
  ASSERT_TRUE(masks) << error_text(masks);
  EXPECT_LT(masks->cameras[0].theta_table.size(), 200U);
}

TEST(MaskDesign, Rim88IsTheRimBelow88) {
  const Project p = project_with({30.0});
  // At 70 degrees the cut radius is the smaller one, so both rasters are drawn with the same
  // radius.
  const auto masks = Masks::build_with_surface(p, MasksMode::Rim, 70.0, 15.0, nullptr);
  ASSERT_TRUE(masks);
  const CameraMask& cm = masks->cameras[0];
  EXPECT_GT(cm.r88_px, cm.r_max_px);
  EXPECT_EQ(cm.rim88, cm.rim);
}

TEST(MaskDesign, ThetaTableLength) {
  Kb4 c;
  // Without distortion terms the radius is fx times the angle, so this focal length puts 80
  // degrees at 1000.2 px.
  c.fx = 1000.2 / (80.0 * std::numbers::pi / 180.0);
  const double r_max = kb_radius(c, 80.0 * std::numbers::pi / 180.0);
  ASSERT_NEAR(r_max, 1000.2, 1e-9);
  EXPECT_EQ(theta_table_length(r_max, INF), 4003U);
  const auto table = build_theta_table(c, 4003, std::numbers::pi);
  EXPECT_EQ(table[0], (SinCos{0.0, 1.0}));
  // An infinite second argument switches the image cap off, leaving the radius alone to decide. An
  // infinite radius gives 2 entries, and a zero radius gives max(0, 1) + 2 = 3.
  EXPECT_EQ(theta_table_length(INF, INF), 2U);
  EXPECT_EQ(theta_table_length(0.0, INF), 3U);
  // No entry past what the image's farthest pixel can reach.
  EXPECT_EQ(theta_table_length(r_max, 100.1), 403U);
  // The length is still a finite double here, but far beyond any integer type, so it must be
  // capped before the conversion.
  EXPECT_EQ(theta_table_length(1e300, 1e300), std::size_t{1} << 26);
}

TEST(MaskDesign, DiscRasterAgainstItsDefinition) {
  // A shell grid of 5 x 3 blocks over a 23 x 14 image: the partial last block row (rows 12 and
  // 13) and column (columns 20 to 22) are never excluded.
  BlockGrid grid{5, 3, std::vector<std::uint8_t>(15, 0)};
  // Cells are stored row by row. This one covers columns 8 to 11 of rows 0 to 3, and the next two
  // cover columns 16 to 19 of rows 8 to 11 and columns 0 to 3 of rows 4 to 7.
  grid.cells[0 * 5 + 2] = 1;
  grid.cells[2 * 5 + 4] = 1;
  grid.cells[1 * 5 + 0] = 1;
  struct Case {
    double radius;
    const BlockGrid* grid;
  };
  for (const Case c : {Case{6.3, nullptr},
                       Case{9.0, &grid},
                       Case{INF, &grid},
                       Case{NaN, nullptr},
                       Case{0.0, nullptr}}) {
    SCOPED_TRACE(c.radius);
    // The centre lies between pixel centres, so the case with radius 0 keeps no pixel at all.
    const double cx = 11.25;
    const double cy = 6.5;
    const DiscRaster d = disc_raster(cx, cy, 23, 14, c.radius, c.grid);
    EXPECT_EQ(d.raster.row_bytes, 3U);
    std::uint64_t excluded = 0;
    for (std::uint32_t y = 0; y < 14; ++y) {
      // Runs one column past the image: 23 pixels take 3 bytes, and the spare bit for column 23
      // must stay 0.
      for (std::uint32_t x = 0; x < 24; ++x) {
        const double dx = x - cx;
        const double dy = y - cy;
        const bool inside = x < 23 && dx * dx + dy * dy <= c.radius * c.radius;
        const bool shell =
            c.grid != nullptr && x / 4 < 5 && y / 4 < 3 && grid.cells[y / 4 * 5 + x / 4];
        // A shell pixel outside the disc is not counted, which matters for the radius of 9.
        if (inside && shell) ++excluded;
        const bool bit = (d.raster.bits[y * 3 + x / 8] >> (7 - x % 8)) & 1;
        EXPECT_EQ(bit, inside && !shell) << x << "," << y;
      }
    }
    EXPECT_EQ(d.excluded_px, excluded);
  }
}

TEST(MaskDesign, FrameKeys) {
  const Frame f = make_frame(CameraId::Camera2, "20250315_103015.000018", 0.0, 30.0);
  EXPECT_EQ(frame_key(f), "C2_20250315_103015.000018");
}

}  // namespace
}  // namespace kestry
