/*
 * Turns a finished mask design into the manifest's mask section and words the message for a static
 * run that left a camera without a mask. build_mask_section gathers the figures per camera, the
 * sentence about the cut, the count of per-frame files and the ground summary. The two forms of
 * static_masks_not_written reduce a live design or a manifest section to the same small records
 * and share one text builder, so both give the same message for the same verdicts.
 */
#include "mask/mask_section.h"

#include "base/number_text.h"

#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

namespace kestry {

namespace {

constexpr std::string_view TRADE_SENTENCE =
    "masks/ground/ trades the facade product for the ground product: it cuts every ray above the "
    "margin, which is the sky, the wall tops and the facades. It ships BESIDE the rim and never "
    "instead of it, and masks/C<n>_rim.png is still the mask to use for anything but a ground "
    "orthomosaic.";

// With nothing inside the cut the share is 0, where the plain division would give NaN.
double shell_share(std::uint64_t excluded, std::uint64_t inside) {
  return inside == 0 ? 0.0 : static_cast<double>(excluded) / static_cast<double>(inside);
}

MaskCameraRecord camera_record(const CameraMask& cm) {
  MaskCameraRecord r;
  r.camera = std::string(camera_label(cm.camera));
  r.theta_max_deg = cm.theta_max_deg;
  r.r_max_px = cm.r_max_px;
  r.r88_px = cm.r88_px;
  // kept_px already leaves the shell out, so adding the excluded pixels restores the whole area
  // inside the cut: 900 kept and 100 excluded give 1000, and a share of 0.1.
  r.inside_cut_px = cm.kept_px + cm.device_shell_excluded_px;
  r.device_shell_excluded_px = cm.device_shell_excluded_px;
  r.device_shell_excluded_fraction = shell_share(cm.device_shell_excluded_px, r.inside_cut_px);
  r.device_shell_excluded_px_88 = cm.device_shell_excluded_px_88;
  r.kept_px = cm.kept_px;
  r.kept_area_fraction = cm.kept_area_fraction;
  r.shell_verdict = format_mask_statistic(cm.statistic);
  return r;
}

// Over the records with a kept fraction: one that is NaN was not measured and leaves the
// figures of the others as they are.
GroundMaskSection ground_section(const Masks& masks) {
  GroundMaskSection g;
  g.margin_deg = masks.ground_margin_deg;
  g.saturated_ground_elevation_deg = -10.0;
  g.frames_written = masks.ground.size();
  double sum = 0.0;
  std::uint64_t measured = 0;
  // Starting from the opposite infinities lets the first measured fraction set both bounds.
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  for (const GroundFrameMask& r : masks.ground) {
    const double f = r.kept_area_fraction;
    // A single NaN added to the sum would turn the mean into NaN.
    if (std::isnan(f)) continue;
    sum += f;
    ++measured;
    if (f < lo) lo = f;
    if (f > hi) hi = f;
  }
  // Divides by the measured records, not by frames_written: fractions 0.4, NaN and 0.6 give a mean
  // of 0.5 while frames_written is 3.
  g.kept_area_fraction_mean = sum / static_cast<double>(measured);
  g.kept_area_fraction_min = lo;
  g.kept_area_fraction_max = hi;
  g.trade = std::string(TRADE_SENTENCE);
  return g;
}

// The sentence names one cut angle, the first camera's, or the default when there is no camera.
// The shell figures are given for each camera, for example "C1 100 px of 1000 inside the cut
// (10.00 percent)".
std::string cut_sentence(const Masks& masks) {
  const double first =
      masks.cameras.empty() ? DEFAULT_THETA_MAX_DEG : masks.cameras.front().theta_max_deg;
  std::string parts;
  for (const CameraMask& cm : masks.cameras) {
    const std::uint64_t inside = cm.kept_px + cm.device_shell_excluded_px;
    if (!parts.empty()) parts += ", ";
    parts += fmt::format("{} {} px of {} inside the cut ({} percent)",
                         camera_label(cm.camera),
                         cm.device_shell_excluded_px,
                         inside,
                         format_fixed(100.0 * shell_share(cm.device_shell_excluded_px, inside), 2));
  }
  if (parts.empty()) parts = "no camera reported a mask";
  // A static run writes neither cut as a file, so the sentence names none.
  if (masks.mode == MasksMode::Static) {
    return fmt::format(
        "r({} deg) minus the device shell; the shell removed {}. A static run (--masks static) "
        "writes neither this rim nor the alternative r({} deg) cut as a file, only the shell "
        "masks the statistic found.",
        format_shortest(first),
        parts,
        format_shortest(88.0));
  }
  return fmt::format(
      "r({} deg) minus the device shell; the shell removed {}. The alternative r({} deg) cut "
      "ships beside it as C<n>_rim88.png for an engine that evaluates KB4 directly and has no "
      "fold-back.",
      format_shortest(first),
      parts,
      format_shortest(88.0));
}

// One designed camera of a static run: its label, the statistic's verdict and whether its shell
// mask was written.
struct ShellOutcome {
  std::string camera;
  std::string verdict;
  bool written = false;
};

// Returns nothing when no camera lacks a mask, which includes an empty list. Otherwise the message
// says who has no mask, the verdict for each of them, and which mask files the package does hold.
std::optional<std::string> not_written_text(const std::vector<ShellOutcome>& cameras) {
  std::string missing;
  std::string written;
  std::size_t n_missing = 0;
  std::size_t n_written = 0;
  for (const ShellOutcome& c : cameras) {
    if (c.written) {
      // The increment both counts the file and picks the separator: the first entry sees 0 and
      // gets none, later ones get " and ".
      written += fmt::format("{}masks/{}_shell.png", n_written++ == 0 ? "" : " and ", c.camera);
    } else {
      missing +=
          fmt::format("{}for {} it was {}", n_missing++ == 0 ? "" : "; ", c.camera, c.verdict);
    }
  }
  if (n_missing == 0) return std::nullopt;
  std::string whom;
  // A second pass, because the opening joins the bare labels with "or" while the reasons above
  // need label and verdict together.
  for (const ShellOutcome& c : cameras) {
    if (c.written) continue;
    if (!whom.empty()) whom += " or ";
    whom += c.camera;
  }
  // With one shell written the text reads "This package's only mask file is masks/C1_shell.png";
  // with two or more it turns to the plural.
  const std::string held = n_written == 0 ? std::string("This package holds no mask file")
                                          : fmt::format("This package's only mask {} {}",
                                                        n_written == 1 ? "file is" : "files are",
                                                        written);
  return fmt::format(
      "--masks static wrote no mask for {}: it writes a camera's shell mask only where the "
      "device-shell statistic finds the shell, and {}. {}; kestry prep --masks rim (the default) "
      "writes a rim mask for every camera, masks/C<n>_rim.png and masks/C<n>_rim88.png",
      whom,
      missing,
      held);
}

}  // namespace

// Works on the design itself, where the presence of the shell raster tells whether its file is
// written.
std::optional<std::string> static_masks_not_written(const Masks& masks) {
  if (masks.mode != MasksMode::Static) return std::nullopt;
  std::vector<ShellOutcome> cameras;
  for (const CameraMask& cm : masks.cameras) {
    cameras.push_back({std::string(camera_label(cm.camera)),
                       format_mask_statistic(cm.statistic),
                       cm.shell.has_value()});
  }
  return not_written_text(cameras);
}

// Works on a manifest section, which carries no raster, so the verdict text has to decide. This
// ties it to the wording of format_mask_statistic: if a detected shell's text no longer began with
// "detected", a camera with a mask would be reported as having none.
std::optional<std::string> static_masks_not_written(const MaskSection& section) {
  if (section.policy != masks_mode_name(MasksMode::Static)) return std::nullopt;
  std::vector<ShellOutcome> cameras;
  for (const MaskCameraRecord& c : section.cameras) {
    // Only a detected shell gives a static mask file.
    cameras.push_back({c.camera, c.shell_verdict, c.shell_verdict.starts_with("detected")});
  }
  return not_written_text(cameras);
}

// Replaces the section as a whole, and mode none clears it, so nothing from an earlier section
// stays in the manifest.
void build_mask_section(Manifest& manifest, const Masks& masks) {
  if (masks.mode == MasksMode::None) {
    manifest.masks.reset();
    return;
  }
  MaskSection section;
  section.policy = std::string(masks_mode_name(masks.mode));
  section.cut = cut_sentence(masks);
  for (const CameraMask& cm : masks.cameras) section.cameras.push_back(camera_record(cm));
  if (masks.mode == MasksMode::PerFrame) {
    for (const FrameMask& f : masks.per_frame) {
      // Counts only frames that get a file; a frame listed in the design without one is left out
      // of the figure.
      if (has_per_frame_file(masks, f)) ++section.per_frame_written;
    }
  }
  // Without ground masks the section stays absent, so the averages are not taken over an empty
  // list.
  if (!masks.ground.empty()) section.ground = ground_section(masks);
  section.warnings = masks.warnings;
  manifest.masks = std::move(section);
}

}  // namespace kestry
