#include "run/package_choices.h"

#include "base/number_text.h"
#include "base/platform.h"
#include "base/shell_word.h"
#include "base/utf8.h"
#include "run/prep_command_line.h"
#include "run/trip_package.h"
#include "verify/prep_replay.h"

#include <algorithm>

#include <fmt/format.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

std::vector<Target> target_set(std::vector<Target> targets) {
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  return targets;
}

bool same_folder(const fs::path& a, const fs::path& b) {
  if (a.empty() || b.empty()) return false;
  return absolute_lexically(a) == absolute_lexically(b) || is_same_file(a, b).value_or(false);
}

bool same_raw_capture(const std::optional<fs::path>& run, const PackageMadeWith& made) {
  const std::optional<fs::path>& recorded = made.recorded.options.raw_dir;
  if (!run || !recorded) return !run && !recorded;
  return same_folder(*run, *recorded) ||
         (made.raw_capture_now && same_folder(*run, *made.raw_capture_now));
}

bool same_masks(const PrepOptions& run, const RecordedOptions& recorded) {
  if (run.masks != recorded.options.masks) return false;
  return run.masks != MasksMode::Ground || recorded.ground_margin_unknown ||
         run.ground_margin == recorded.options.ground_margin;
}

bool same_crs(const CrsChoice& a, const CrsChoice& b) {
  return a.kind == b.kind && (a.kind != CrsChoice::Kind::Epsg || a.epsg == b.epsg);
}

// One choice as a run has it: its value in words, and the options that ask for it (none: the
// run's default, asked for by leaving the option out).
struct Said {
  std::string value;
  std::string option;         // e.g. "--alt ellipsoidal"
  std::string_view left_out;  // the option left out for the default, e.g. "--alt"
};

std::string crs_text(const CrsChoice& crs) {
  switch (crs.kind) {
    case CrsChoice::Kind::Epsg:
      return "EPSG:" + format_uint(crs.epsg);
    case CrsChoice::Kind::Local:
      return "local";
    case CrsChoice::Kind::Auto:
      break;
  }
  return "auto";
}

Said said(PackageChoice choice, const PrepOptions& o, bool margin_known = true) {
  switch (choice) {
    case PackageChoice::RawCapture:
      if (!o.raw_dir) return {"none", {}, "--raw"};
      return {display_path(*o.raw_dir), "--raw " + quote_shell_word(o.raw_dir->native()), {}};
    case PackageChoice::Software: {
      std::string names;
      for (Target target : o.targets) {
        if (!names.empty()) names += ',';
        names += target_option_name(target);
      }
      if (std::ranges::equal(o.targets, available_targets())) return {names, {}, "--for"};
      return {names, "--for " + quote_shell_word(names), {}};
    }
    case PackageChoice::Photos: {
      const std::string mode(images_mode_name(o.images));
      return {mode, "--images " + mode, {}};
    }
    case PackageChoice::GroundSurface:
      if (o.surface_package) return {"package", {}, "--surface"};
      return {"link", "--surface link", {}};
    case PackageChoice::Masks: {
      const std::string mode(masks_mode_name(o.masks));
      if (o.masks == MasksMode::Rim) return {mode, {}, "--masks"};
      if (o.masks != MasksMode::Ground) return {mode, "--masks " + mode, {}};
      if (!margin_known) return {mode, "--masks ground", {}};
      const std::string margin = format_float_text(o.ground_margin);
      return {fmt::format("{}, margin {} degrees", mode, margin),
              "--masks ground --ground-margin " + margin,
              {}};
    }
    case PackageChoice::CoordinateSystem:
      if (o.crs.kind == CrsChoice::Kind::Auto) return {"auto", {}, "--crs"};
      return {crs_text(o.crs), "--crs " + crs_text(o.crs), {}};
    case PackageChoice::Heights:
      if (!o.alt_ellipsoidal) return {"orthometric", {}, "--alt"};
      return {"ellipsoidal", "--alt ellipsoidal", {}};
    case PackageChoice::PhotoEdgeCut:
      if (!o.theta_max) return {"auto", {}, "--theta-max"};
      return {format_float_text(*o.theta_max) + " degrees",
              "--theta-max " + format_float_text(*o.theta_max),
              {}};
    case PackageChoice::FastestTurn:
      if (o.turn_max == DEFAULT_TURN_MAX_DEG_PER_S) {
        return {format_float_text(o.turn_max) + " deg/s", {}, "--turn-max"};
      }
      return {format_float_text(o.turn_max) + " deg/s",
              "--turn-max " + format_float_text(o.turn_max),
              {}};
    case PackageChoice::Datum:
      if (!o.datum_wgs84) return {"as written", {}, "--datum"};
      return {"wgs84", "--datum wgs84 --i-know", {}};
  }
  return {};
}

std::string_view choice_name(PackageChoice choice) {
  switch (choice) {
    case PackageChoice::RawCapture:
      return "raw capture";
    case PackageChoice::Software:
      return "software";
    case PackageChoice::Photos:
      return "images";
    case PackageChoice::GroundSurface:
      return "surface";
    case PackageChoice::Masks:
      return "masks";
    case PackageChoice::CoordinateSystem:
      return "coordinate system";
    case PackageChoice::Heights:
      return "heights";
    case PackageChoice::PhotoEdgeCut:
      return "photo edge cut";
    case PackageChoice::FastestTurn:
      return "fastest turn";
    case PackageChoice::Datum:
      return "datum";
  }
  return {};
}

}  // namespace

bool records_a_package(const Manifest& record) {
  return record.run_finished != false && !record.run_options.dry_run && !is_trip_record(record);
}

PackageMadeWith package_made_with(const Manifest& record, const fs::path& package) {
  return PackageMadeWith{recorded_options(record), raw_capture_place(record, package)};
}

std::vector<PackageChoice> package_choices_that_differ(const PrepOptions& run,
                                                       const PackageMadeWith& made) {
  const PrepOptions& m = made.recorded.options;
  std::vector<PackageChoice> differ;
  const auto add_if = [&](bool same, PackageChoice choice) {
    if (!same) differ.push_back(choice);
  };
  add_if(same_raw_capture(run.raw_dir, made), PackageChoice::RawCapture);
  add_if(target_set(run.targets) == target_set(m.targets), PackageChoice::Software);
  add_if(run.images == m.images, PackageChoice::Photos);
  add_if(run.surface_package == m.surface_package, PackageChoice::GroundSurface);
  add_if(same_masks(run, made.recorded), PackageChoice::Masks);
  add_if(same_crs(run.crs, m.crs), PackageChoice::CoordinateSystem);
  add_if(run.alt_ellipsoidal == m.alt_ellipsoidal, PackageChoice::Heights);
  add_if(run.theta_max == m.theta_max, PackageChoice::PhotoEdgeCut);
  add_if(run.turn_max == m.turn_max, PackageChoice::FastestTurn);
  add_if(run.datum_wgs84 == m.datum_wgs84, PackageChoice::Datum);
  return differ;
}

std::optional<std::string> replaced_choices_line(const PrepOptions& run,
                                                 const PackageMadeWith& made) {
  const std::vector<PackageChoice> differ = package_choices_that_differ(run, made);
  if (differ.empty() && made.recorded.not_replayed.empty()) return std::nullopt;
  // The raw capture where a run would read it now, which is what keeps it.
  PrepOptions package = made.recorded.options;
  if (made.raw_capture_now) package.raw_dir = made.raw_capture_now;
  std::vector<std::string> items;
  for (const PackageChoice choice : differ) {
    const Said was = said(choice, package, !made.recorded.ground_margin_unknown);
    const Said now = said(choice, run);
    std::string value = was.value;
    // A raw capture moved with its package is named where it lies now, and where it was read.
    if (choice == PackageChoice::RawCapture && made.raw_capture_now &&
        made.recorded.options.raw_dir &&
        !same_folder(*made.raw_capture_now, *made.recorded.options.raw_dir)) {
      value += fmt::format(" (read at {})", display_path(*made.recorded.options.raw_dir));
    }
    const std::string keep = was.option.empty()
                                 ? fmt::format("keep it by leaving {} out", was.left_out)
                                 : fmt::format("keep it with {}", was.option);
    items.push_back(
        fmt::format("{} {} (this run: {}; {})", choice_name(choice), value, now.value, keep));
  }
  // Each says that no option asks for it again.
  items.insert(items.end(), made.recorded.not_replayed.begin(), made.recorded.not_replayed.end());
  return fmt::format(
      "  warning: this run replaces the package of this export in {}, which was made with other "
      "choices: {}",
      display_path(run.out_dir),
      fmt::join(items, "; "));
}

}  // namespace kestry
