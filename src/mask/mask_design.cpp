/*
 * Turns a cut angle and a lens calibration into the pixels each camera keeps. The cut becomes an
 * image radius, the radius a disc around the principal point, and blocks of a detected device
 * shell are taken out of that disc. Masks::build_with_surface designs the two cameras in a fixed
 * order and only then adds the records per photo, because those are matched against the designed
 * cameras. The list of file names comes last, since it is read off the finished records. An
 * uncalibrated camera is skipped with a warning, whereas a refusal for either camera ends the
 * whole design.
 */
#include "mask/mask_design.h"

#include "base/number_text.h"
#include "mask/ground_masks.h"
#include "mask/kb4_lens.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include <fmt/format.h>

namespace kestry {

namespace {

constexpr double PI = std::numbers::pi;
// Past this a table would take gigabytes: only a calibration that puts both the principal point
// and the cut millions of pixels away asks for it.
constexpr std::size_t MAX_THETA_TABLE = std::size_t{1} << 26;

// Multiplies before dividing, which can differ in the last bit from scaling by MASK_DEG_TO_RAD.
// The tests compare r_max_px and r88_px exactly against this order of operations.
double deg_to_rad(double deg) { return deg * PI / 180.0; }

// Degrees below the horizon, positive when the camera looks down. The three figures stay NaN when
// no frame gave a finite angle, and sorted is then empty.
struct Depression {
  double median = std::numeric_limits<double>::quiet_NaN();
  double min = std::numeric_limits<double>::quiet_NaN();
  double max = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> sorted;
};

// The optical axis's angle below the horizon over the camera's frames, finite values only.
Depression axis_depression(std::span<const Frame* const> frames) {
  Depression d;
  for (const Frame* f : frames) {
    // R[2][k] is the up component of camera axis k; triple k of cam_to_enu is column k.
    const Mat3& r = f->cam_to_enu;
    // This is the up component of the optical axis (0, 0, 1) rotated into ENU. The zero products
    // add nothing for finite input, but a NaN in either of them makes the sum NaN, and the frame
    // is then dropped below.
    double u_z = 0.0 * r[0][2] + 0.0 * r[1][2] + r[2][2];
    // Rounding can push the component just past 1, where asin returns NaN and a camera looking
    // straight down would be lost. A component of -0.5 gives a depression of 30 degrees.
    u_z = std::clamp(u_z, -1.0, 1.0);
    const double depression = -std::asin(u_z) * 180.0 / PI;
    if (std::isfinite(depression)) d.sorted.push_back(depression);
  }
  if (d.sorted.empty()) return d;
  std::sort(d.sorted.begin(), d.sorted.end());
  // An even count takes the upper of the two middle values, so the median is always the angle of a
  // real frame.
  d.median = d.sorted[d.sorted.size() / 2];
  d.min = d.sorted.front();
  d.max = d.sorted.back();
  return d;
}

// Has three outcomes: an empty optional plus a warning when the camera is not calibrated, an error
// when the input is refused, or the finished mask. The camera lookup comes first, so theta_max is
// not checked for a camera that is absent.
Result<std::optional<CameraMask>> design_camera(const Project& project,
                                                CameraId id,
                                                MasksMode mode,
                                                double theta_max,
                                                std::vector<std::string>& warnings) {
  const std::string_view name = format_camera_id(id);
  const auto camera = std::find_if(project.cameras.begin(),
                                   project.cameras.end(),
                                   [&](const Camera& c) { return c.index == id; });
  if (camera == project.cameras.end()) {
    warnings.push_back(fmt::format("{} has no CameraNParam.txt, so it has no mask", name));
    return std::optional<CameraMask>{};
  }
  // Later steps rely on this check: width - 1 would wrap around at 0, and the kept fractions
  // divide by the image area.
  if (camera->width == 0 || camera->height == 0) {
    return fail(ToolError::Refused{
        fmt::format("{} reports a {} x {} image, so no mask can be laid out over it",
                    name,
                    camera->width,
                    camera->height)});
  }
  // The condition is written as a negated range so that NaN is refused too. Both ends are
  // excluded.
  if (!(theta_max > 0.0 && theta_max < 90.0)) {
    return fail(ToolError::OutOfRange{
        "--theta-max, degrees: past 90 a Metashape ray folds back onto the opposite side of the "
        "principal point",
        theta_max,
        0.0,
        90.0});
  }
  const Kb4& calib = camera->calib;
  const MonotonicLimit limit = monotonic_limit(calib);
  // When no limit was found, 180 keeps the next test from refusing, because theta_max is below 90
  // by now. A cut exactly at a found limit is accepted.
  const double limit_deg = limit.found ? limit.radians * 180.0 / PI : 180.0;
  if (theta_max > limit_deg) {
    return fail(ToolError::Refused{
        fmt::format("{}: r(theta) stops increasing at theta {} deg, so the {} deg cut has no "
                    "single radius",
                    name,
                    format_fixed(limit_deg, 3),
                    format_shortest(theta_max))});
  }

  // These pointers borrow from project.frames and are used only during this call.
  std::vector<const Frame*> frames;
  for (const Frame& f : project.frames) {
    if (f.camera == id) frames.push_back(&f);
  }

  CameraMask cm;
  cm.camera = id;
  cm.width = camera->width;
  cm.height = camera->height;
  cm.cx = calib.cx;
  cm.cy = calib.cy;
  cm.theta_max_deg = theta_max;

  const Depression depression = axis_depression(frames);
  cm.depression_median_deg = depression.median;
  cm.depression_min_deg = depression.min;
  cm.depression_max_deg = depression.max;
  cm.nadir_theta_deg = std::numeric_limits<double>::quiet_NaN();
  if (depression.sorted.empty()) {
    warnings.push_back(fmt::format(
        "{} has no frames, so its axis depression could not be measured and the nadir assertion "
        "did not run",
        name));
  } else {
    // The nadir lies 90 degrees below the horizon, so an axis depressed by 30 degrees sees it at
    // theta 60.
    cm.nadir_theta_deg = 90.0 - depression.median;
    // The median decides here, so a few tilted frames cannot refuse the run. A median of 2 degrees
    // puts the nadir at 88, which an 85 degree cut refuses.
    if (cm.nadir_theta_deg > theta_max) {
      const std::string nadir = format_fixed(cm.nadir_theta_deg, 3);
      return fail(ToolError::Refused{fmt::format(
          "{}: the optical axis is depressed {} deg, so the nadir sits at theta {} deg, outside "
          "the {} deg cut. Masking it away would discard the ground under the operator and the "
          "near-field 0.2 cm-GSD band, so the cut is refused rather than applied; --theta-max "
          "must be at least {} deg and below 90.",
          name,
          format_fixed(depression.median, 3),
          nadir,
          format_shortest(theta_max),
          nadir)});
    }
    // A frame loses its nadir when 90 - d > theta_max, which is the same as d < 90 - theta_max.
    // With a cut of 80 the bound is 10, so depressions of 5 and 9 are counted and 25 is not.
    const double lowest_kept = 90.0 - theta_max;
    cm.tilted_frames = static_cast<std::uint64_t>(
        std::count_if(depression.sorted.begin(), depression.sorted.end(), [&](double d) {
          return d < lowest_kept;
        }));
    if (cm.tilted_frames > 0) {
      warnings.push_back(fmt::format(
          "{}: the operator tilted {} of {} frames far enough that their own nadir falls outside "
          "the {} deg cut and loses the ground directly under the device; the project median "
          "depression {} deg keeps it inside, so the cut stands",
          name,
          cm.tilted_frames,
          depression.sorted.size(),
          format_shortest(theta_max),
          format_fixed(depression.median, 2)));
    }
  }

  cm.r_max_px = kb_radius(calib, deg_to_rad(theta_max));
  // The 88 degree radius is stored as the lens gives it, even when the cut is smaller. Only the
  // raster made from it further down is limited to the cut.
  cm.r88_px = kb_radius(calib, deg_to_rad(88.0));
  const double r80_px = kb_radius(calib, deg_to_rad(80.0));

  // The pixel farthest from any point is one of the image corners, so four distances are enough,
  // wherever the principal point lies.
  double farthest_px = 0.0;
  for (const double x : {0.0, static_cast<double>(cm.width - 1)}) {
    for (const double y : {0.0, static_cast<double>(cm.height - 1)}) {
      farthest_px = std::fmax(farthest_px, std::hypot(x - cm.cx, y - cm.cy));
    }
  }
  const std::size_t table_length = theta_table_length(cm.r_max_px, farthest_px);
  // theta_table_length stops at this maximum, so reaching it means too large. The test comes
  // before the shell measurement, the rasters and the table, so a refused lens costs none of them.
  if (table_length >= MAX_THETA_TABLE) {
    return fail(ToolError::Refused{fmt::format(
        "{}: the calibration puts the principal point ({}, {}) {} px from the farthest pixel of "
        "the {} x {} image and the cut at r = {} px, so no mask can be laid out over it",
        name,
        format_shortest(cm.cx),
        format_shortest(cm.cy),
        format_shortest(farthest_px),
        cm.width,
        cm.height,
        format_shortest(cm.r_max_px))});
  }

  const std::string folder(name);
  ShellMeasurement shell = measure_device_shell(
      frames, project.export_dir, folder, cm.width, cm.height, cm.cx, cm.cy, cm.r_max_px, r80_px);
  cm.statistic = std::move(shell.statistic);
  // The shell only ever narrows a mask; in every mode but static a rim is written whatever the
  // statistic found, so only a static run, whose shell mask is then not written, is told.
  if (mode == MasksMode::Static && !std::holds_alternative<ShellDetected>(cm.statistic)) {
    warnings.push_back(
        fmt::format("{}: static mask {}", name, format_mask_statistic(cm.statistic)));
  }
  // Points into the local shell result, which has to outlive the disc_raster calls below. Null
  // means that no blocks are taken out.
  const BlockGrid* grid = shell.shell_grid ? &*shell.shell_grid : nullptr;

  DiscRaster rim = disc_raster(cm.cx, cm.cy, cm.width, cm.height, cm.r_max_px, grid);
  // The smaller radius keeps this disc within the cut: with a cut of 70 degrees it equals the rim.
  DiscRaster rim88 =
      disc_raster(cm.cx, cm.cy, cm.width, cm.height, std::fmin(cm.r88_px, cm.r_max_px), grid);
  if (mode == MasksMode::Static && grid != nullptr) {
    // An infinite radius lets every pixel pass the disc test, which leaves the whole frame minus
    // the shell blocks.
    cm.shell = disc_raster(
                   cm.cx, cm.cy, cm.width, cm.height, std::numeric_limits<double>::infinity(), grid)
                   .raster;
  }
  // Multiplied as doubles, since the product of two 32-bit sizes could wrap.
  const double area = static_cast<double>(cm.width) * static_cast<double>(cm.height);
  cm.kept_px = count_set_bits(rim.raster);
  cm.kept_area_fraction = static_cast<double>(cm.kept_px) / area;
  cm.kept_area_fraction_88 = static_cast<double>(count_set_bits(rim88.raster)) / area;
  cm.device_shell_excluded_px = rim.excluded_px;
  cm.device_shell_excluded_px_88 = rim88.excluded_px;
  // The rasters are moved out only after their bits have been counted above.
  cm.rim = std::move(rim.raster);
  cm.rim88 = std::move(rim88.raster);
  cm.theta_table = build_theta_table(calib, table_length, limit.radians);
  return std::optional<CameraMask>(std::move(cm));
}

}  // namespace

// These labels begin the mask file names, and the clean-up in mask_files.cpp looks for the same
// two prefixes, so both places have to change together.
std::string_view camera_label(CameraId camera) { return camera == CameraId::Camera1 ? "C1" : "C2"; }

std::string frame_key(const Frame& frame) {
  return fmt::format("{}_{}", camera_label(frame.camera), frame.name());
}

// The pointer refers into masks.cameras and becomes invalid once that vector grows or is moved
// from.
const CameraMask* find_camera_mask(const Masks& masks, CameraId camera) {
  for (const CameraMask& cm : masks.cameras) {
    if (cm.camera == camera) return &cm;
  }
  return nullptr;
}

// Both mask_file_list and write_masks ask this question, which keeps the listed and the written
// per-frame files the same.
bool has_per_frame_file(const Masks& masks, const FrameMask& frame) {
  return frame.annulus_deg.has_value() && find_camera_mask(masks, frame.camera) != nullptr;
}

DiscRaster disc_raster(double cx,
                       double cy,
                       std::uint32_t width,
                       std::uint32_t height,
                       double radius,
                       const BlockGrid* shell_grid) {
  DiscRaster out{make_mask_raster(width, height), 0};
  const double r2 = radius * radius;
  for (std::uint32_t i = 0; i < height; ++i) {
    const double dy = static_cast<double>(i) - cy;
    const double dy2 = dy * dy;
    // Skips rows wholly above or below the disc. A NaN radius does not stop here, but the negated
    // test on each pixel then rejects it, so the raster stays empty.
    if (dy2 > r2) continue;
    std::uint8_t* row = out.raster.bits.data() + i * out.raster.row_bytes;
    // Grid cells cover 4 x 4 pixels. Rows and columns past the last cell have no block, so the
    // shell cannot remove them.
    const bool shell_row = shell_grid != nullptr && i / 4 < shell_grid->height;
    const std::uint8_t* blocks =
        shell_row ? shell_grid->cells.data() + static_cast<std::size_t>(i / 4) * shell_grid->width
                  : nullptr;
    for (std::uint32_t j = 0; j < width; ++j) {
      const double dx = static_cast<double>(j) - cx;
      if (!(dx * dx + dy2 <= r2)) continue;
      // Reached only for pixels inside the disc, so excluded_px counts what the shell took from
      // this disc and not the size of the shell.
      if (blocks != nullptr && j / 4 < shell_grid->width && blocks[j / 4] != 0) {
        ++out.excluded_px;
        continue;
      }
      // Pixels are packed with the leftmost in the highest bit: column 10 sets 0x20 in byte 1.
      row[j / 8] |= static_cast<std::uint8_t>(0x80U >> (j % 8));
    }
  }
  return out;
}

std::size_t theta_table_length(double r_max_px, double farthest_px) {
  // The factor 4 is the inverse of THETA_TABLE_STEP_PX and has to change with it. A radius of
  // 1000.2 px gives ceil(4000.8) + 2 = 4003 entries.
  double n = std::isinf(r_max_px) || std::isnan(r_max_px)
                 ? 2.0
                 : std::max(std::ceil(4.0 * r_max_px), 1.0) + 2.0;
  if (std::isfinite(farthest_px)) n = std::min(n, std::ceil(4.0 * farthest_px) + 2.0);
  // The comparison is made in double before the cast, because converting a value too large for
  // size_t is undefined.
  return n >= static_cast<double>(MAX_THETA_TABLE) ? MAX_THETA_TABLE : static_cast<std::size_t>(n);
}

std::vector<SinCos> build_theta_table(const Kb4& calib, std::size_t n, double limit_rad) {
  std::vector<SinCos> table(n);
  for (std::size_t k = 0; k < n; ++k) {
    // The radius is computed from k each time rather than summed up, so no error builds up along
    // the table. Entry 4 stands for 1 px.
    const double t = invert_radius(calib, static_cast<double>(k) * THETA_TABLE_STEP_PX, limit_rad);
    table[k] = {std::sin(t), std::cos(t)};
  }
  return table;
}

// Repeats the names and the order used by write_masks, and the two must stay in step: the clean-up
// deletes mask files that are missing from this list.
std::vector<std::filesystem::path> mask_file_list(const Masks& masks) {
  std::vector<std::filesystem::path> files;
  const std::filesystem::path dir = "masks";
  if (masks.mode == MasksMode::None) return files;
  for (const CameraMask& cm : masks.cameras) {
    const std::string_view label = camera_label(cm.camera);
    if (masks.mode == MasksMode::Static) {
      if (cm.shell) files.push_back(dir / fmt::format("{}_shell.png", label));
    } else {
      files.push_back(dir / fmt::format("{}_rim.png", label));
      files.push_back(dir / fmt::format("{}_rim88.png", label));
    }
  }
  if (masks.mode == MasksMode::Ground) {
    for (const GroundFrameMask& g : masks.ground) {
      files.push_back(dir / "ground" / (g.key + ".png"));
    }
  } else if (masks.mode == MasksMode::PerFrame) {
    for (const FrameMask& f : masks.per_frame) {
      if (has_per_frame_file(masks, f)) files.push_back(dir / "per-frame" / (f.key + ".png"));
    }
  }
  return files;
}

Result<Masks> Masks::build_with_surface(const Project& project,
                                        MasksMode mode,
                                        std::optional<double> theta_max,
                                        double ground_margin_deg,
                                        const Surface* surface) {
  Masks masks;
  masks.mode = mode;
  masks.ground_margin_deg = ground_margin_deg;
  // Returns before the cut is looked at, so this mode accepts any theta_max, even NaN.
  if (mode == MasksMode::None) return masks;
  const double cut = theta_max.value_or(DEFAULT_THETA_MAX_DEG);
  for (const CameraId id : {CameraId::Camera1, CameraId::Camera2}) {
    auto cm = design_camera(project, id, mode, cut, masks.warnings);
    if (!cm) return std::unexpected(std::move(cm.error()));
    if (!*cm) continue;
    // The three lists gain one entry per designed camera, in step with masks.cameras. If Camera1
    // has no calibration, index 0 belongs to Camera2.
    masks.cut_deg_by_camera.push_back((*cm)->theta_max_deg);
    masks.depression_by_camera.push_back((*cm)->depression_median_deg);
    masks.kept_fraction_by_camera.push_back((*cm)->kept_area_fraction);
    masks.cameras.push_back(std::move(**cm));
  }
  if (mode == MasksMode::Ground) {
    auto ground = design_ground_masks(masks, project, ground_margin_deg);
    if (!ground) return std::unexpected(std::move(ground.error()));
  } else if (mode == MasksMode::PerFrame) {
    design_per_frame_masks(masks, project, surface);
  }
  // Has to follow the ground and per-frame steps, whose records supply the names.
  masks.files = mask_file_list(masks);
  return masks;
}

}  // namespace kestry
