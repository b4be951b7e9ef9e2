/*
 * Holds the manifest's masks section to the design it is summarised from. The tests fill a Masks
 * by hand, with no photo or mask file involved, pass it with a Manifest to build_mask_section and
 * compare the texts and figures with literal values. The camera helper supplies the per-camera
 * inputs, from which the expected counts and fractions follow. The last test also sends the
 * section through the JSON writer and reader, so the two must agree on it.
 */
#include "mask/mask_section.h"

#include "base/test_support.h"
#include "manifest/manifest_json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using kestry::testing::NaN;

// Kept and shell pixels are separate counts whose sum is the area inside the cut: 7000000 and
// 25000 give 7025000. The 88 degree count is half the shell count in integer division, so 25000
// gives 12500. The fixed statistic is what the expected verdict text spells out: 0.0123 becomes
// 1.23 percent, with 2 components and 40 frames.
CameraMask camera(CameraId id, double cut, std::uint64_t kept, std::uint64_t shell) {
  CameraMask cm;
  cm.camera = id;
  cm.theta_max_deg = cut;
  cm.r_max_px = 1500.25;
  cm.r88_px = 1480.5;
  cm.kept_px = kept;
  cm.device_shell_excluded_px = shell;
  cm.device_shell_excluded_px_88 = shell / 2;
  cm.kept_area_fraction = 0.75;
  cm.statistic = ShellDetected{0.0123, 2, 40};
  return cm;
}

TEST(MaskSection, NoneIsNull) {
  Manifest m;
  // The section starts out present, so the test shows that mode none removes an existing section
  // and does not merely leave an absent one alone.
  m.masks = MaskSection{};
  Masks masks;
  masks.mode = MasksMode::None;
  build_mask_section(m, masks);
  EXPECT_FALSE(m.masks);
}

TEST(MaskSection, CamerasCutAndCounts) {
  Masks masks;
  masks.mode = MasksMode::PerFrame;
  // The cameras have different cut angles, and the expected sentence quotes 87.5, the first and
  // smaller one. The second camera has no pixels inside its cut, so its fraction divides by zero
  // unless that case is handled; 0.0 is expected, not NaN.
  masks.cameras = {camera(CameraId::Camera1, 87.5, 7000000, 25000),
                   camera(CameraId::Camera2, 89.0, 0, 0)};
  masks.warnings = {"w1", "w2"};
  FrameMask with;
  with.annulus_deg = 80.0;
  FrameMask without;
  FrameMask other_camera = with;
  other_camera.camera = CameraId::Camera2;
  // Four records, one of them without an annulus, so three are expected in the count.
  masks.per_frame = {with, without, with, other_camera};
  Manifest m;
  build_mask_section(m, masks);
  ASSERT_TRUE(m.masks);
  const MaskSection& s = *m.masks;
  EXPECT_EQ(s.policy, "per-frame");
  EXPECT_EQ(s.cut,
            "r(87.5 deg) minus the device shell; the shell removed C1 25000 px of 7025000 inside "
            "the cut (0.36 percent), C2 0 px of 0 inside the cut (0.00 percent). The alternative "
            "r(88 deg) cut ships beside it as C<n>_rim88.png for an engine that evaluates KB4 "
            "directly and has no fold-back.");
  ASSERT_EQ(s.cameras.size(), 2U);
  const MaskCameraRecord& c1 = s.cameras[0];
  EXPECT_EQ(c1.camera, "C1");
  EXPECT_EQ(c1.theta_max_deg, 87.5);
  EXPECT_EQ(c1.inside_cut_px, 7025000U);
  // Compared exactly, since both sides are the same division of doubles. It is about 0.00356,
  // which the sentence above rounds to 0.36 percent.
  EXPECT_EQ(c1.device_shell_excluded_fraction, 25000.0 / 7025000.0);
  EXPECT_EQ(c1.device_shell_excluded_px_88, 12500U);
  EXPECT_EQ(c1.shell_verdict, "detected: 2 component(s), 1.23 percent of the disc, from 40 frames");
  EXPECT_EQ(s.cameras[1].inside_cut_px, 0U);
  EXPECT_EQ(s.cameras[1].device_shell_excluded_fraction, 0.0);
  // Both cameras are designed, so all three frames with an annulus have a file.
  EXPECT_EQ(s.per_frame_written, 3U);
  EXPECT_FALSE(s.ground);
  EXPECT_EQ(s.warnings, masks.warnings);

  // The per-frame records stay in the design while the mode changes. The count must drop from 3 to
  // 0, so it depends on the mode and not on the records alone. Building into the same manifest
  // again must also replace the earlier policy.
  masks.mode = MasksMode::Rim;
  build_mask_section(m, masks);
  EXPECT_EQ(m.masks->per_frame_written, 0U);
  EXPECT_EQ(m.masks->policy, "rim");
}

// The cut sentence names C<n>_rim88.png only where the run writes it: not in a static run.
TEST(MaskSection, NoCameraReportedAMask) {
  const struct {
    MasksMode mode;
    std::string cut;
  } rows[] = {
      {MasksMode::Rim,
       "r(89 deg) minus the device shell; the shell removed no camera reported a mask. The "
       "alternative r(88 deg) cut ships beside it as C<n>_rim88.png for an engine that "
       "evaluates KB4 directly and has no fold-back."},
      {MasksMode::Static,
       "r(89 deg) minus the device shell; the shell removed no camera reported a mask. A static "
       "run (--masks static) writes neither this rim nor the alternative r(88 deg) cut as a "
       "file, only the shell masks the statistic found."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(masks_mode_name(row.mode));
    Masks masks;
    masks.mode = row.mode;
    Manifest m;
    build_mask_section(m, masks);
    EXPECT_EQ(m.masks->cut, row.cut);
    EXPECT_TRUE(m.masks->cameras.empty());
  }
}

TEST(MaskSection, GroundFiguresSkipUnmeasuredFrames) {
  Masks masks;
  masks.mode = MasksMode::Ground;
  masks.ground_margin_deg = 12.5;
  // The middle frame has no measured fraction. It still counts as written, giving 3, but must stay
  // out of the minimum, maximum and mean: the mean is (0.5 + 0.7) / 2, and a NaN let into the sum
  // would make it NaN.
  for (const double f : {0.5, NaN, 0.7}) masks.ground.push_back({"k", f, {}, CameraId::Camera1});
  Manifest m;
  build_mask_section(m, masks);
  ASSERT_TRUE(m.masks->ground);
  const GroundMaskSection& g = *m.masks->ground;
  EXPECT_EQ(g.margin_deg, 12.5);
  EXPECT_EQ(g.saturated_ground_elevation_deg, -10.0);
  EXPECT_EQ(g.frames_written, 3U);
  EXPECT_EQ(g.kept_area_fraction_min, 0.5);
  EXPECT_EQ(g.kept_area_fraction_max, 0.7);
  EXPECT_EQ(g.kept_area_fraction_mean, (0.5 + 0.7) / 2.0);
  // The text is held by its length and opening words, so a rewording that changes the length needs
  // this number changed too.
  EXPECT_EQ(g.trade.size(), 284U);
  EXPECT_TRUE(g.trade.starts_with("masks/ground/ trades the facade product"));
  // Ground mode without a record has no ground figures.
  masks.ground.clear();
  build_mask_section(m, masks);
  EXPECT_FALSE(m.masks->ground);
}

TEST(MaskSection, ReadsBackThroughTheManifest) {
  Masks masks;
  masks.mode = MasksMode::Ground;
  masks.ground_margin_deg = 15.0;
  masks.cameras = {camera(CameraId::Camera1, 89.0, 100, 3)};
  masks.ground = {{"C1_a", 0.25, {}, CameraId::Camera1}};
  // The quotation marks must be escaped in the JSON and restored on reading, or the comparison of
  // warnings below fails.
  masks.warnings = {"a \"quoted\" warning"};
  Manifest m;
  build_mask_section(m, masks);
  const auto text = write_manifest_json(m);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"policy\": \"ground\""), std::string::npos);
  const auto back = read_manifest_json(*text);
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->masks);
  EXPECT_EQ(back->masks->cut, m.masks->cut);
  EXPECT_EQ(back->masks->cameras[0].shell_verdict, m.masks->cameras[0].shell_verdict);
  // With a single ground record the mean is that record's fraction, and 0.25 is exact in binary.
  EXPECT_EQ(back->masks->ground->kept_area_fraction_mean, 0.25);
  EXPECT_EQ(back->masks->warnings, masks.warnings);
}

}  // namespace
}  // namespace kestry
