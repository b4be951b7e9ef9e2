/*
 * Checks the ground and per-frame masks from the design entry point down to single pixels. Small
 * synthetic projects go through Masks::build_with_surface, and the resulting records, file lists
 * and exact warning texts are compared. The raster tests take the designed cameras, sometimes
 * altered, and compare the renderer's bits with a pixel-by-pixel rendering or with the ray rule
 * worked out in the test. Many comparisons are exact on purpose, because a ray lying right on a
 * limit decides whether a bound is strict.
 */
#include "mask/ground_masks.h"

#include "base/number_text.h"
#include "base/test_support.h"
#include "mask/mask_png.h"
#include "mask/mask_test_support.h"
#include "mask/rim_cut_test_support.h"
#include "mask/rim_rays.h"
#include "project/rotation.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::make_camera;
using testing::make_frame;

using kestry::testing::NaN;

// With `camera2` false the project has no calibration for Camera2, though its frames may still
// name that camera; this is how the tests get frames without a design.
Project small_project(std::vector<Frame> frames, bool camera2 = true) {
  Project p;
  p.export_dir = "/nonexistent-export";
  p.cameras.push_back(make_camera(CameraId::Camera1, 61, 47));
  if (camera2) p.cameras.push_back(make_camera(CameraId::Camera2, 61, 47));
  p.frames = std::move(frames);
  return p;
}

// A failed build is reported here and gives empty Masks, so a caller that goes on to index records
// or cameras should check their count first.
Masks design(const Project& p, MasksMode mode, double margin = 15.0, const Surface* s = nullptr) {
  auto masks = Masks::build_with_surface(p, mode, 89.0, margin, s);
  EXPECT_TRUE(masks) << (masks ? "" : format_tool_error(masks.error()));
  return masks ? std::move(*masks) : Masks{};
}

TEST(GroundMasks, MarginOutsidePlusMinus90IsRefused) {
  const Project p = small_project({make_frame(CameraId::Camera1, "a", 0, 30)});
  // The values lie just past each end, then infinity and NaN, which a plain range comparison could
  // treat differently.
  for (const double margin : {90.5, -91.0, std::numeric_limits<double>::infinity(), NaN}) {
    SCOPED_TRACE(margin);
    const auto masks = Masks::build_with_surface(p, MasksMode::Ground, 89.0, margin, nullptr);
    ASSERT_FALSE(masks);
    EXPECT_TRUE(format_tool_error(masks.error())
                    .starts_with("--ground-margin, degrees of ray elevation above the local "
                                 "horizontal: "));
    EXPECT_TRUE(format_tool_error(masks.error()).ends_with(" is outside [-90, 90]"));
  }
  // The ends themselves belong to the range.
  for (const double margin : {90.0, -90.0}) {
    EXPECT_TRUE(Masks::build_with_surface(p, MasksMode::Ground, 89.0, margin, nullptr));
  }
}

TEST(GroundMasks, StraightDownKeepsTheWholeRim) {
  // A depression of 90 points the optical axis at the nadir, so no ray inside the rim climbs 15
  // degrees above the horizontal and the cut has nothing to clear.
  const Project p = small_project({make_frame(CameraId::Camera1, "down", 0, 90)}, false);
  const Masks masks = design(p, MasksMode::Ground);
  ASSERT_EQ(masks.ground.size(), 1U);
  const CameraMask& cm = masks.cameras[0];
  // Compared without tolerance: the ground count must come to the very pixels of the rim.
  EXPECT_EQ(masks.ground[0].kept_area_fraction, cm.kept_area_fraction);
  EXPECT_EQ(testing::ground_raster(cm, masks.ground[0].up, std::sin(15.0 * MASK_DEG_TO_RAD)), cm.rim);
}

TEST(GroundMasks, PrincipalPointAndExactMargin) {
  const Project p = small_project({make_frame(CameraId::Camera1, "a", 0, 30)}, false);
  const Masks masks = design(p, MasksMode::Rim);
  CameraMask cm = masks.cameras[0];
  // Put the principal point on a pixel: its ray is the optical axis, entry 0 of the table.
  cm.cx = 30.0;
  cm.cy = 20.0;
  // A unit vector, since 0.36 + 0.64 = 1, with its weight on the optical axis so that the axis ray
  // has a dot product near 0.8.
  const std::array<double, 3> up = {0.0, -0.6, 0.8};
  // The axis ray has no sideways part, so only the third component of `up` counts. The product is
  // formed as a double here so that it can serve as an exact limit.
  const double v = up[2] * cm.theta_table[0].c;
  EXPECT_TRUE(mask_bit(testing::ground_raster(cm, up, v), 30, 20));  // equal: kept
  // The next double towards zero is just below the ray's own value, so the ray now lies above the
  // limit and is cut.
  EXPECT_FALSE(mask_bit(testing::ground_raster(cm, up, std::nextafter(v, 0.0)), 30, 20));
  // A pixel clear in the rim stays clear.
  EXPECT_FALSE(mask_bit(testing::ground_raster(cm, up, -2.0), 0, 0));
}

TEST(GroundMasks, RecordsSortedWarningsAndMarginZero) {
  // The keys arrive as C2_b, C1_b, C1_a. Dropping the first and sorting the others must give C1_a,
  // C1_b.
  std::vector<Frame> frames = {make_frame(CameraId::Camera2, "b", 0, 20),
                               make_frame(CameraId::Camera1, "b", 10, 20),
                               make_frame(CameraId::Camera1, "a", 20, 20)};
  const Project p = small_project(frames, false);  // Camera2 has no calibration
  const Masks masks = design(p, MasksMode::Ground, 0.0);
  ASSERT_EQ(masks.ground.size(), 2U);
  EXPECT_EQ(masks.ground[0].key, "C1_a");
  EXPECT_EQ(masks.ground[1].key, "C1_b");
  EXPECT_EQ(masks.warnings.back(),
            "--masks ground: 1 of 3 frames name a camera this export has no CameraNParam.txt for, "
            "so no ground mask could be laid out over them and only the rim applies");
  // Files follow the sorted records, so the last one belongs to C1_b.
  EXPECT_EQ(masks.files.back(), std::filesystem::path("masks/ground/C1_b.png"));
  // Margin 0: exactly the rays at or below the horizon stay.
  const CameraMask& cm = masks.cameras[0];
  const MaskRaster r = testing::ground_raster(cm, masks.ground[0].up, 0.0);
  for (std::uint32_t y = 0; y < cm.height; ++y) {
    for (std::uint32_t x = 0; x < cm.width; ++x) {
      // A cut only clears bits, so pixels outside the rim say nothing about the margin.
      if (!mask_bit(cm.rim, x, y)) continue;
      const PixelRay ray = pixel_ray(cm, x, y);
      // The same dot product the cut is defined by, so a ray exactly on the horizon gives 0 and
      // must stay.
      const double v = ray_dot(ray.ex, ray.ey, cm.theta_table[ray.index], masks.ground[0].up);
      EXPECT_EQ(mask_bit(r, x, y), v <= 0.0);
    }
  }
}

TEST(GroundMasks, LowMarginWarns) {
  // Nearly level with a margin of -80: only rays near the nadir stay.
  const Project p = small_project({make_frame(CameraId::Camera1, "level", 0, 5)}, false);
  const Masks masks = design(p, MasksMode::Ground, -80.0);
  ASSERT_EQ(masks.ground.size(), 1U);
  // Makes sure the frame is under the 1 percent threshold before the warning's wording is
  // compared.
  ASSERT_LT(masks.ground[0].kept_area_fraction, 0.01);
  EXPECT_EQ(
      masks.warnings.back(),
      fmt::format("--masks ground --ground-margin -80: the tightest frame keeps {} percent of "
                  "its pixels. A margin this low leaves almost nothing for Metashape to "
                  "colour the mesh with; the shipped default is +15 deg and the measured "
                  "useful band is +10 to +15",
                  format_fixed(masks.ground[0].kept_area_fraction * 100.0, 2)));
}

// The first pixel where two rasters of one size differ, for the failure message.
std::string first_difference(const MaskRaster& a, const MaskRaster& b) {
  // Scans row by row, so the pixel reported is the topmost one, and the leftmost within its row.
  // Both rasters are read over the size of `a`.
  for (std::uint32_t y = 0; y < a.height; ++y) {
    for (std::uint32_t x = 0; x < a.width; ++x) {
      if (mask_bit(a, x, y) != mask_bit(b, x, y)) return fmt::format("pixel ({}, {})", x, y);
    }
  }
  return "no pixel";
}

// The rays of a few rim pixels against v: limits that fall exactly on a pixel's ray.
std::vector<double> dots_of_some_pixels(const CameraMask& cm, const std::array<double, 3>& v) {
  std::vector<double> dots;
  // Used when the camera has no table, so that no entry is read from an empty vector.
  const SinCos empty{1.0, 0.0};
  // Picks two pixels on opposite sides of the image: at 61 x 47 they are (12, 37) and (39, 16).
  for (const double fx : {0.2, 0.65}) {
    const auto x = static_cast<std::uint32_t>(fx * cm.width);
    const auto y = static_cast<std::uint32_t>((1.0 - fx) * cm.height);
    // A pixel outside the rim is passed over, so the result may hold fewer than two values.
    if (!mask_bit(cm.rim, x, y)) continue;
    const PixelRay ray = pixel_ray(cm, x, y);
    dots.push_back(
        ray_dot(ray.ex, ray.ey, cm.theta_table.empty() ? empty : cm.theta_table[ray.index], v));
  }
  return dots;
}

// The block renderer of the frame masks gives the bits of the pixel-by-pixel rendering, over
// cameras from smaller than one block to many blocks wide (widths off the byte grid), the
// principal point between pixels and on one (the pixel with no bearing, a column and a row of
// rays square to the horizontal), frames in every direction, and limits that fall exactly on a
// pixel's ray. Tables the blocks cannot bound and directions that are not numbers take the
// pixel-by-pixel road and must agree as well.
TEST(GroundMasks, BlockRendererEqualsPixelByPixel) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    int azimuths;    // frames at this many headings...
    int elevations;  // ...times this many depressions
    bool odd_cases;  // odd cameras and directions as well
  };
  // The larger the image, the fewer the directions, which holds down the cost of the
  // pixel-by-pixel reference. The first case has 12 x 7 frame directions plus 6 odd ones, each
  // tried on 4 cameras.
  for (const Case& c : {Case{61, 47, 12, 7, true},
                        Case{203, 157, 6, 4, true},
                        Case{517, 389, 4, 2, false},
                        Case{1203, 901, 2, 1, false}}) {
    Project p;
    p.cameras.push_back(make_camera(CameraId::Camera1, c.width, c.height));
    p.frames.push_back(make_frame(CameraId::Camera1, "a", 0, 30));
    const Masks masks = design(p, MasksMode::Rim);
    ASSERT_EQ(masks.cameras.size(), 1U);
    std::vector<std::pair<std::string, CameraMask>> cameras = {{"as designed", masks.cameras[0]}};
    CameraMask on_grid = masks.cameras[0];
    // Only the principal point moves; the rim and the table stay as they were designed.
    on_grid.cx = std::round(on_grid.cx);
    on_grid.cy = std::round(on_grid.cy);
    cameras.emplace_back("principal point on a pixel", on_grid);
    std::vector<std::array<double, 3>> directions;
    if (c.odd_cases) {
      CameraMask no_table = masks.cameras[0];
      no_table.theta_table.clear();
      cameras.emplace_back("no table", no_table);
      CameraMask bumpy = masks.cameras[0];
      // Exchanging two entries three places apart in the middle of the table breaks its order
      // while keeping its size and values.
      std::swap(bumpy.theta_table[bumpy.theta_table.size() / 2],
                bumpy.theta_table[bumpy.theta_table.size() / 2 + 3]);
      cameras.emplace_back("table not monotonic", bumpy);
      // Directions along the camera's own axes make whole terms of the dot product vanish. The
      // last one has a NaN, for which both renderings must still agree.
      directions = {{1.0, 0.0, 0.0},
                    {0.0, -1.0, 0.0},
                    {0.0, 0.0, 1.0},
                    {0.0, 0.0, -1.0},
                    {0.6, 0.0, -0.8},
                    {NaN, 0.0, 1.0}};
    }
    for (int a = 0; a < c.azimuths; ++a) {
      for (int e = 0; e < c.elevations; ++e) {
        // The 7 degree offset keeps these headings off the multiples of 90. Depressions run evenly
        // from -40 to 90; a single one is fixed at 30, because the spacing would otherwise divide
        // by zero.
        const Frame f =
            make_frame(CameraId::Camera1,
                       "f",
                       360.0 * a / c.azimuths + 7.0,
                       c.elevations == 1 ? 30.0 : -40.0 + 130.0 * e / (c.elevations - 1));
        directions.push_back(frame_down(f));
      }
    }
    for (const auto& [what, cm] : cameras) {
      for (const std::array<double, 3>& down : directions) {
        SCOPED_TRACE(fmt::format(
            "{} x {}, {}, down ({}, {}, {})", c.width, c.height, what, down[0], down[1], down[2]));
        // The ground cut measures against up, so the same frame serves both kinds of cut with its
        // direction reversed.
        const std::array<double, 3> up = {-down[0], -down[1], -down[2]};
        std::vector<double> limits;
        // As cosines these are 1, about 0.643, about 0.124 and nearly 0: from a limit above almost
        // any downward ray to one below nearly all of them.
        for (const double annulus_deg : {0.0, 50.0, 82.875, 90.0}) {
          limits.push_back(std::cos(annulus_deg * MASK_DEG_TO_RAD));
        }
        // A limit equal to a pixel's own dot product shows a strict bound confused with an
        // inclusive one, which round angles would rarely hit.
        for (const double dot : dots_of_some_pixels(cm, down)) limits.push_back(dot);
        for (const double limit : limits) {
          // A new raster for each limit, so bits left from an earlier rendering cannot hide a
          // difference.
          MaskRaster blocks;
          render_rim_cut(cm, RayCut::Annulus, down, limit, blocks);
          const MaskRaster pixels = testing::per_pixel_rim_cut(cm, RayCut::Annulus, down, limit);
          // The streamed text is evaluated only on failure, so the search for the differing pixel
          // costs nothing while the rasters agree.
          EXPECT_EQ(blocks, pixels)
              << "annulus limit " << limit << ": " << first_difference(blocks, pixels);
        }
        // The second half repeats the comparison for the ground cut, whose limits are sines of a
        // margin.
        limits.clear();
        for (const double margin : {-20.0, 15.0}) {
          limits.push_back(std::sin(margin * MASK_DEG_TO_RAD));
        }
        for (const double dot : dots_of_some_pixels(cm, up)) limits.push_back(dot);
        for (const double limit : limits) {
          MaskRaster blocks;
          render_rim_cut(cm, RayCut::AboveMargin, up, limit, blocks);
          const MaskRaster pixels = testing::per_pixel_rim_cut(cm, RayCut::AboveMargin, up, limit);
          EXPECT_EQ(blocks, pixels)
              << "ground limit " << limit << ": " << first_difference(blocks, pixels);
        }
      }
    }
  }
}

// The frame's own entry points draw what the renderer draws: the per-frame raster of a record,
// and the ground count from the camera's ray table.
TEST(GroundMasks, FrameRastersAndGroundCount) {
  std::vector<Frame> frames;
  for (int i = 0; i < 12; ++i) {
    // The cameras take turns, and headings reach 341 degrees while depressions go from -40 to 81,
    // so both upward and downward views are covered.
    frames.push_back(make_frame(i % 2 ? CameraId::Camera2 : CameraId::Camera1,
                                "f" + std::to_string(i),
                                31.0 * i,
                                -40.0 + 11.0 * i));
  }
  const Project p = small_project(frames);
  const Masks masks = design(p, MasksMode::Rim);
  for (const CameraMask& cm : masks.cameras) {
    const RimRays rays = build_rim_rays(cm);
    for (const Frame& f : frames) {
      if (f.camera != cm.camera) continue;
      SCOPED_TRACE(f.name());
      for (const double margin : {-20.0, 0.0, 15.0}) {
        const double s = std::sin(margin * MASK_DEG_TO_RAD);
        // The count is made without the raster, so the two must be held together here; otherwise
        // the reported fraction could drift from the mask that is drawn.
        EXPECT_EQ(count_ground_kept(cm, rays, frame_up(f), s),
                  count_set_bits(testing::ground_raster(cm, frame_up(f), s)));
      }
      // Filled by hand with only what drawing needs, so no trajectory or surface is involved.
      FrameMask record;
      record.down = frame_down(f);
      record.camera = cm.camera;
      record.annulus_deg = 50.0;
      EXPECT_EQ(testing::per_frame_raster(cm, record),
                testing::per_pixel_rim_cut(
                    cm, RayCut::Annulus, record.down, std::cos(50.0 * MASK_DEG_TO_RAD)));
      record.annulus_deg.reset();
      // Without an annulus there is nothing to cut, and the rim comes back unchanged.
      EXPECT_EQ(testing::per_frame_raster(cm, record), cm.rim);
    }
  }
}

std::vector<PoslSample> turning(double t0, double t1, double rate_deg_s) {
  std::vector<PoslSample> samples;
  // The small allowance keeps the sample at t1 although adding 0.02 over and over gathers rounding
  // error.
  for (double t = t0; t <= t1 + 1e-9; t += 0.02) {
    PoslSample s;
    s.gps_time = t;
    // Adding 360 before fmod keeps the heading from going negative on a backward turn, as long as
    // that turn is no more than 460 degrees in all.
    s.heading = std::fmod(100.0 + rate_deg_s * (t - t0) + 360.0, 360.0);
    samples.push_back(s);
  }
  return samples;
}

TEST(GroundMasks, PerFrameAnnulusAndWarnings) {
  // Three frames fall inside the trajectory's 9 to 12 seconds; the one at 99 lies outside and can
  // have no rate.
  std::vector<Frame> frames = {make_frame(CameraId::Camera1, "a", 0, 30, 10.0),
                               make_frame(CameraId::Camera1, "b", 0, 30, 11.0),
                               make_frame(CameraId::Camera2, "c", 0, 30, 10.5),
                               make_frame(CameraId::Camera1, "late", 0, 30, 99.0)};
  Project p = small_project(frames, false);
  p.trajectory.samples = turning(9.0, 12.0, 0.0);
  Surface surface;
  // C1_b has a height that is not positive, while C1_late has a good one, so each of them lacks
  // its annulus for a different reason.
  surface.height_above_ground = {{"C1_a", 1.5}, {"C1_b", -0.3}, {"C2_c", 1.5}, {"C1_late", 1.5}};
  const Masks masks = design(p, MasksMode::PerFrame, 15.0, &surface);
  ASSERT_EQ(masks.per_frame.size(), 4U);
  const FrameMask& a = masks.per_frame[0];
  // The heading is constant, so the rate is exactly 0 and the radius comes out at 12. Over a
  // height of 1.5 that gives atan(8), about 82.875 degrees.
  EXPECT_EQ(a.rate_deg_s, 0.0);
  EXPECT_EQ(a.usable_radius_m, 12.0);
  EXPECT_NEAR(*a.annulus_deg, 82.875, 5e-4);
  EXPECT_FALSE(masks.per_frame[1].height_above_ground);  // not above 0
  EXPECT_FALSE(masks.per_frame[1].annulus_deg);
  EXPECT_TRUE(std::isnan(masks.per_frame[3].rate_deg_s));
  EXPECT_FALSE(masks.per_frame[3].annulus_deg);
  // Camera2 has no calibration: its frame has an annulus but no file.
  EXPECT_TRUE(masks.per_frame[2].annulus_deg);
  // Of the four frames only this one has both a camera design and an annulus.
  EXPECT_EQ(masks.files.back(), std::filesystem::path("masks/per-frame/C1_a.png"));
  EXPECT_EQ(masks.files.size(), 3U);
  ASSERT_GE(masks.warnings.size(), 2U);
  // The height warning is added before the rate warning, so they are the last two in this order.
  EXPECT_EQ(masks.warnings[masks.warnings.size() - 2],
            "--masks per-frame: 1 of 4 frames have no height above ground, so their annulus "
            "cannot be placed and only the rim mask applies to them. Build the surface with "
            "--surface package and pass it to Masks::build_with_surface.");
  EXPECT_EQ(masks.warnings.back(),
            "--masks per-frame: 1 of 4 frames sit outside the .PosL record, so no heading rate "
            "could be fitted and no annulus was placed on them - the rim mask applies instead. "
            "G11 is the guard that decides whether that gap is acceptable.");
  // No surface at all: every frame is height-less.
  const Masks bare = design(p, MasksMode::PerFrame);
  // C1_late still lacks a rate and that warning stays last, so the height warning is again the one
  // before it.
  EXPECT_EQ(bare.warnings[bare.warnings.size() - 2].substr(0, 29), "--masks per-frame: 4 of 4 fra");
  // One trajectory sample: no heading at all, and no record.
  p.trajectory.samples.resize(1);
  const Masks none = design(p, MasksMode::PerFrame, 15.0, &surface);
  EXPECT_TRUE(none.per_frame.empty());
  EXPECT_EQ(none.warnings.back(),
            "--masks per-frame: the .PosL trajectory carries no heading, so no angular rate could "
            "be measured and no per-frame mask was written");
}

TEST(GroundMasks, PerFrameRasterKeepsHorizontalAndBoundaryRays) {
  const Project p = small_project({make_frame(CameraId::Camera1, "a", 0, 30)}, false);
  const Masks masks = design(p, MasksMode::Rim);
  const CameraMask& cm = masks.cameras[0];
  FrameMask record;
  record.camera = CameraId::Camera1;
  record.down = frame_down(p.frames[0]);
  // The limit becomes cos 40, about 0.766. A ray 60 degrees from straight down has 0.5 and is cut,
  // while one at 30 degrees has about 0.866 and stays.
  record.annulus_deg = 40.0;
  const MaskRaster r = testing::per_frame_raster(cm, record);
  const double limit = std::cos(40.0 * MASK_DEG_TO_RAD);
  std::uint64_t cut = 0;
  for (std::uint32_t y = 0; y < cm.height; ++y) {
    for (std::uint32_t x = 0; x < cm.width; ++x) {
      if (!mask_bit(cm.rim, x, y)) continue;
      const PixelRay ray = pixel_ray(cm, x, y);
      const double d = ray_dot(ray.ex, ray.ey, cm.theta_table[ray.index], record.down);
      // Both bounds are strict: a horizontal ray has 0 and stays, a ray exactly on the annulus
      // edge stays, and so do rays above the horizon.
      const bool cleared = 0.0 < d && d < limit;
      cut += cleared;
      EXPECT_EQ(mask_bit(r, x, y), !cleared);
    }
  }
  // Without a single cut pixel the loop would pass on an untouched rim and prove nothing about the
  // annulus.
  EXPECT_GT(cut, 0U);
}

}  // namespace
}  // namespace kestry
