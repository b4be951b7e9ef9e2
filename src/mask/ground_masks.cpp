/*
 * Turns a project's frames into the records that narrow each camera's rim, either by ray elevation
 * above the horizontal or by an annulus around straight down. Both designs express a world
 * vertical in the camera's axes, to be held against a sine or cosine limit. The ground design
 * counts kept pixels at once, from ray tables shared by the frames, then sorts its records and
 * checks them for warnings. The per-frame design only fills records in project order, and a
 * separate job draws and writes them. The camera designs in Masks must be in place before either
 * runs.
 */
#include "mask/ground_masks.h"

#include "base/number_text.h"
#include "base/pool.h"
#include "mask/mask_png.h"
#include "mask/rim_rays.h"
#include "project/rotation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include <fmt/format.h>

namespace kestry {

namespace {

constexpr double PI = std::numbers::pi;

// Per-camera ray tables, built once for a whole pass over the frames.
struct CameraRays {
  // Points into Masks::cameras, so that vector must not be resized while the tables are in use.
  const CameraMask* camera = nullptr;
  RimRays rays;
};

std::vector<CameraRays> camera_rays(const Masks& masks) {
  // Sized up front so that each task writes only its own element and needs no lock.
  std::vector<CameraRays> out(masks.cameras.size());
  // Each camera's rays on its own task: building them runs a hypot per rim pixel.
  parallel_map(masks.cameras.size(), [&](std::size_t i) {
    out[i].camera = &masks.cameras[i];
    out[i].rays = build_rim_rays(masks.cameras[i]);
  });
  return out;
}

// The result points into `rays`; null means the camera has no design.
const CameraRays* find_rays(const std::vector<CameraRays>& rays, CameraId id) {
  for (const CameraRays& r : rays) {
    if (r.camera->camera == id) return &r;
  }
  return nullptr;
}

}  // namespace

std::array<double, 3> frame_up(const Frame& frame) {
  const Mat3& m = frame.cam_to_enu;  // triple k is column k: R[row][k] = m[k][row]
  std::array<double, 3> u{};
  // The zero terms still count: a NaN or infinity in the first two columns makes the component
  // NaN, and adding 0.0 can turn a -0.0 into 0.0.
  for (std::size_t k = 0; k < 3; ++k) u[k] = 0.0 * m[k][0] + 0.0 * m[k][1] + m[k][2];
  return u;
}

std::array<double, 3> frame_down(const Frame& frame) {
  const Mat3& m = frame.cam_to_enu;
  std::array<double, 3> d{};
  for (std::size_t k = 0; k < 3; ++k) d[k] = 0.0 * m[k][0] + 0.0 * m[k][1] + -m[k][2];
  return d;
}

void sort_ground_frames(std::vector<GroundFrameMask>& records) {
  // Stable, so records with equal keys stay in project order.
  std::stable_sort(
      records.begin(), records.end(), [](const GroundFrameMask& a, const GroundFrameMask& b) {
        return a.key < b.key;
      });
}

std::vector<GroundFrameMask> ground_mask_job(std::span<const Frame> frames,
                                             const Masks& masks,
                                             double sin_margin) {
  const std::vector<CameraRays> rays = camera_rays(masks);
  // One slot per frame keeps project order whichever task ends first; a frame without a camera
  // design leaves its slot empty and is dropped when the slots are gathered below.
  std::vector<std::optional<GroundFrameMask>> slots =
      parallel_map(frames.size(), [&](std::size_t i) -> std::optional<GroundFrameMask> {
        const Frame& frame = frames[i];
        const CameraRays* cam = find_rays(rays, frame.camera);
        if (cam == nullptr) return std::nullopt;
        GroundFrameMask record;
        record.key = frame_key(frame);
        record.up = frame_up(frame);
        record.camera = frame.camera;
        const std::uint64_t kept =
            count_ground_kept(*cam->camera, cam->rays, record.up, sin_margin);
        // The share is of the whole image, not of the rim: a 61 x 47 camera divides by 2867.
        // Converting before the product keeps it out of integer arithmetic.
        record.kept_area_fraction =
            static_cast<double>(kept) /
            (static_cast<double>(cam->camera->width) * static_cast<double>(cam->camera->height));
        return record;
      });
  std::vector<GroundFrameMask> records;
  for (auto& slot : slots) {
    if (slot) records.push_back(std::move(*slot));
  }
  return records;
}

Result<void> design_ground_masks(Masks& masks, const Project& project, double margin) {
  // Both ends are allowed, while NaN and infinities fail isfinite. The refusal comes before
  // `masks` is touched.
  if (!(std::isfinite(margin) && std::abs(margin) <= 90.0)) {
    return fail(ToolError::OutOfRange{
        "--ground-margin, degrees of ray elevation above the local horizontal",
        margin,
        -90.0,
        90.0});
  }
  // For a unit ray the dot product with up is the sine of its elevation, so the limit is a sine
  // too: a margin of 15 degrees gives about 0.2588.
  const double sin_margin = std::sin(margin * MASK_DEG_TO_RAD);
  masks.ground = ground_mask_job(project.frames, masks, sin_margin);
  sort_ground_frames(masks.ground);
  // The job leaves out only frames without a camera design, so the shortfall in records is the
  // number of such frames.
  const std::size_t total = project.frames.size();
  if (masks.ground.size() < total) {
    masks.warnings.push_back(fmt::format(
        "--masks ground: {} of {} frames name a camera this export has no CameraNParam.txt for, "
        "so no ground mask could be laid out over them and only the rim applies",
        total - masks.ground.size(),
        total));
  }
  double tightest = std::numeric_limits<double>::infinity();
  for (const GroundFrameMask& g : masks.ground) {
    if (g.kept_area_fraction < tightest) tightest = g.kept_area_fraction;
  }
  if (!masks.ground.empty() && tightest < 0.01) {
    masks.warnings.push_back(fmt::format(
        "--masks ground --ground-margin {}: the tightest frame keeps {} percent of its pixels. A "
        "margin this low leaves almost nothing for Metashape to colour the mesh with; the shipped "
        "default is +{} deg and the measured useful band is +10 to +15",
        format_shortest(margin),
        format_fixed(tightest * 100.0, 2),
        15));
  }
  return {};
}

void design_per_frame_masks(Masks& masks, const Project& project, const Surface* surface) {
  const std::vector<PoslSample>& samples = project.trajectory.samples;
  // A rate needs two headings. With fewer, no records are made at all, unlike a single frame
  // without a rate, which still gets one.
  if (samples.size() < 2) {
    masks.warnings.push_back(
        "--masks per-frame: the .PosL trajectory carries no heading, so no angular rate could be "
        "measured and no per-frame mask was written");
    return;
  }
  std::size_t heightless = 0;
  std::size_t rateless = 0;
  for (const Frame& frame : project.frames) {
    FrameMask record;
    const std::optional<double> rate = heading_rate_at(samples, frame.gps_time);
    if (!rate) ++rateless;
    // NaN marks an unknown rate; the finite check on the radius below then keeps the annulus
    // unset.
    record.rate_deg_s = rate.value_or(std::numeric_limits<double>::quiet_NaN());
    record.usable_radius_m = usable_radius_m(record.rate_deg_s);
    record.key = frame_key(frame);
    if (surface != nullptr) {
      const auto found = surface->height_above_ground.find(record.key);
      // A missing, non-finite, zero or negative height leaves the field empty, and the frame is
      // counted as having none.
      if (found != surface->height_above_ground.end() && std::isfinite(found->second) &&
          found->second > 0.0) {
        record.height_above_ground = found->second;
      }
    }
    if (!record.height_above_ground) ++heightless;
    if (std::isfinite(record.usable_radius_m) && record.height_above_ground) {
      // The angle from straight down to the edge of the usable ground: radius 12 and height 1.5
      // give atan(8), about 82.875 degrees.
      const double annulus =
          std::atan2(record.usable_radius_m, *record.height_above_ground) * 180.0 / PI;
      record.annulus_deg = std::clamp(annulus, 0.0, 90.0);
    }
    record.down = frame_down(frame);
    record.camera = frame.camera;
    // Pushed even without an annulus, so the records match project.frames one for one. A frame
    // lacking both height and rate counts in both warnings.
    masks.per_frame.push_back(std::move(record));
  }
  const std::size_t total = project.frames.size();
  if (heightless > 0) {
    masks.warnings.push_back(fmt::format(
        "--masks per-frame: {} of {} frames have no height above ground, so their annulus cannot "
        "be placed and only the rim mask applies to them. Build the surface with --surface "
        "package and pass it to Masks::build_with_surface.",
        heightless,
        total));
  }
  if (rateless > 0) {
    masks.warnings.push_back(fmt::format(
        "--masks per-frame: {} of {} frames sit outside the .PosL record, so no heading rate could "
        "be fitted and no annulus was placed on them - the rim mask applies instead. G11 is the "
        "guard that decides whether that gap is acceptable.",
        rateless,
        total));
  }
}

// `records` and `paths` run in parallel, so paths[i] must exist for each record, and the record
// pointers must not be null.
Result<void> per_frame_mask_job(std::span<const FrameMask* const> records,
                                std::span<const std::filesystem::path> paths,
                                const Masks& masks,
                                FrameProgress* progress) {
  if (progress != nullptr) progress->begin("per-frame masks", records.size());
  return parallel_map(records.size(), [&](std::size_t i) -> Result<void> {
    const FrameMask& record = *records[i];
    const CameraMask* camera = find_camera_mask(masks, record.camera);
    // A record without an annulus writes no file either; it is still counted, so that progress
    // reaches the announced total.
    if (camera == nullptr || !record.annulus_deg) {
      count_frame(progress);
      return {};
    }
    // Each worker thread reuses one raster from record to record, so it must be written out before
    // that thread takes its next record.
    thread_local MaskRaster raster;
    const double cos_annulus = std::cos(*record.annulus_deg * MASK_DEG_TO_RAD);
    render_rim_cut(*camera, RayCut::Annulus, record.down, cos_annulus, raster);
    auto png = write_mask_png(paths[i], raster);
    // Counted before the result is returned, so a failed write moves the progress on as well.
    count_frame(progress);
    return png;
  });
}

}  // namespace kestry
