/*
 * Compares the options of a run with the choices recorded in the package it replaces, and words
 * what changes and how to make the old package again. The record is first turned into a
 * PackageMadeWith, which also finds where the raw capture lies now. The comparison then lists the
 * choices that differ, and the warning describes each and copies the package's value, where it
 * can, into the run's options to build a command. Naming, wording and copying each switch over
 * PackageChoice, so a new choice needs a case in all three and a comparison as well.
 */
#include "run/package_choices.h"

#include "base/number_text.h"
#include "base/platform.h"
#include "base/shell_word.h"
#include "base/utf8.h"
#include "run/prep_command_line.h"
#include "run/trip_package.h"
#include "verify/capture_made_with.h"
#include "verify/prep_replay.h"

#include <algorithm>

#include <fmt/format.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// Sorting comes first because std::unique drops only neighbours that are equal. Targets given in
// another order or twice then compare equal: {b, a, b} becomes {a, b}.
std::vector<Target> target_set(std::vector<Target> targets) {
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  return targets;
}

// An empty path matches nothing, not even another empty one. Comparing the absolute paths first
// can settle it without is_same_file; where that gives no answer, the folders count as different.
bool same_folder(const fs::path& a, const fs::path& b) {
  if (a.empty() || b.empty()) return false;
  return absolute_lexically(a) == absolute_lexically(b) || is_same_file(a, b).value_or(false);
}

// A raw capture is the package's where a folder holds it now, whatever its path; a run given a
// folder that holds none of it reads another capture, even at the recorded path.
bool same_raw_capture(const std::optional<fs::path>& run, const PackageMadeWith& made) {
  const std::optional<fs::path>& recorded = made.recorded.options.raw_dir;
  // With either side missing they match only when both are: no --raw now and none recorded.
  if (!run || !recorded) return !run && !recorded;
  return made.raw_capture_now && same_folder(*run, *made.raw_capture_now);
}

bool same_masks(const PrepOptions& run, const RecordedOptions& recorded) {
  if (run.masks != recorded.options.masks) return false;
  // The margin counts only in Ground mode, and an unknown recorded margin is taken as equal, so it
  // is not reported as a change on its own.
  return run.masks != MasksMode::Ground || recorded.ground_margin_unknown ||
         run.ground_margin == recorded.options.ground_margin;
}

bool same_crs(const CrsChoice& a, const CrsChoice& b) {
  // The code matters only for Kind::Epsg: two Local choices are equal whatever number epsg holds.
  return a.kind == b.kind && (a.kind != CrsChoice::Kind::Epsg || a.epsg == b.epsg);
}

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

// One choice as a run has it, in words.
std::string value_text(PackageChoice choice, const PrepOptions& o, bool margin_known = true) {
  switch (choice) {
    case PackageChoice::RawCapture:
      return o.raw_dir ? display_path(*o.raw_dir) : "none";
    case PackageChoice::Software: {
      std::string names;
      for (Target target : o.targets) {
        if (!names.empty()) names += ',';
        names += target_option_name(target);
      }
      return names;
    }
    case PackageChoice::Photos:
      return std::string(images_mode_name(o.images));
    case PackageChoice::GroundSurface:
      return o.surface_package ? "package" : "link";
    case PackageChoice::Masks: {
      const std::string mode(masks_mode_name(o.masks));
      // Without a known margin only the mode is named, so that no number is claimed for the
      // package.
      if (o.masks != MasksMode::Ground || !margin_known) return mode;
      return fmt::format("{}, margin {} degrees", mode, format_float_text(o.ground_margin));
    }
    case PackageChoice::CoordinateSystem:
      return crs_text(o.crs);
    case PackageChoice::Heights:
      return o.alt_ellipsoidal ? "ellipsoidal" : "orthometric";
    case PackageChoice::PhotoEdgeCut:
      return o.theta_max ? format_float_text(*o.theta_max) + " degrees" : "auto";
    case PackageChoice::FastestTurn:
      return format_float_text(o.turn_max) + " deg/s";
    case PackageChoice::Datum:
      return o.datum_wgs84 ? "wgs84" : "as written";
  }
  return {};
}

// `run` with the choice the package was made with in place of its own.
void take_choice(PrepOptions& run, PackageChoice choice, const PrepOptions& package) {
  switch (choice) {
    case PackageChoice::RawCapture:
      run.raw_dir = package.raw_dir;
      break;
    case PackageChoice::Software:
      run.targets = package.targets;
      break;
    case PackageChoice::Photos:
      run.images = package.images;
      break;
    case PackageChoice::GroundSurface:
      run.surface_package = package.surface_package;
      break;
    case PackageChoice::Masks:
      // Mode and margin go together: with the mode alone the command would keep this run's margin.
      run.masks = package.masks;
      run.ground_margin = package.ground_margin;
      break;
    case PackageChoice::CoordinateSystem:
      run.crs = package.crs;
      break;
    case PackageChoice::Heights:
      run.alt_ellipsoidal = package.alt_ellipsoidal;
      break;
    case PackageChoice::PhotoEdgeCut:
      run.theta_max = package.theta_max;
      break;
    case PackageChoice::FastestTurn:
      run.turn_max = package.turn_max;
      break;
    case PackageChoice::Datum:
      run.datum_wgs84 = package.datum_wgs84;
      break;
  }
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

// A dry run, a trip record and a run recorded as not finished do not count as a package to compare
// with.
bool records_a_package(const Manifest& record) {
  return record.run_finished != false && !record.run_options.dry_run && !is_trip_record(record);
}

// Lets a folder given with --raw stand as the place of the recorded capture, but only if the
// record names one and the folder holds it; otherwise raw_capture_now is left as it was.
void take_capture_given(PackageMadeWith& made,
                        const Manifest& record,
                        const std::optional<fs::path>& raw_given) {
  if (!raw_given || !made.recorded.options.raw_dir) return;
  if (made.raw_capture_now && same_folder(*raw_given, *made.raw_capture_now)) return;
  if (holds_capture_made_with(record, *raw_given)) made.raw_capture_now = raw_given;
}

PackageMadeWith package_made_with(const Manifest& record,
                                  const fs::path& package,
                                  const std::optional<fs::path>& raw_given) {
  PackageMadeWith made{recorded_options(record),
                       std::nullopt,
                       made_without_raw(record),
                       ellipsoidal_heights_text(record)};
  // The given folder is tried before the search, so it wins where copies of the capture lie in
  // more than one place; raw_capture_place runs only when it did not match.
  take_capture_given(made, record, raw_given);
  if (!made.raw_capture_now) made.raw_capture_now = raw_capture_place(record, package);
  return made;
}

// The order of the calls is the order in which the warning lists the choices.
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

// Returns nullopt only when no choice differs and not_replayed is empty. Otherwise each difference
// becomes an item such as "surface package (this run: link)", the not_replayed texts follow, and
// the sentence ends with the way to make the old package again.
std::optional<ReplacedChoices> replaced_choices(const PrepOptions& run,
                                                const PackageMadeWith& made,
                                                std::string_view program) {
  const std::vector<PackageChoice> differ = package_choices_that_differ(run, made);
  if (differ.empty() && made.recorded.not_replayed.empty()) return std::nullopt;
  // The raw capture where a folder holds it now is the one that makes the package again.
  PrepOptions package = made.recorded.options;
  // A capture was recorded but no folder is known to hold it now. RawCapture is then in `differ`
  // whatever the run's --raw, since same_raw_capture needs either a known folder or no capture on
  // both sides.
  const bool raw_gone = package.raw_dir && !made.raw_capture_now;
  if (made.raw_capture_now) package.raw_dir = made.raw_capture_now;
  // Starts as this run and takes over only what differs, so the output folder stays this run's.
  PrepOptions again = run;
  std::vector<std::string> items;
  for (const PackageChoice choice : differ) {
    // The package's margin may be unknown; the run's own, worded further down, is known and uses
    // the default.
    std::string value = value_text(choice, package, !made.recorded.ground_margin_unknown);
    if (choice == PackageChoice::RawCapture && raw_gone) {
      value += ", which is gone from there";
    } else if (choice == PackageChoice::RawCapture && made.raw_capture_now &&
               !same_folder(*made.raw_capture_now, *made.recorded.options.raw_dir)) {
      // A raw capture that lies elsewhere now is named there, and where it was read.
      value += fmt::format(" (read at {})", display_path(*made.recorded.options.raw_dir));
    }
    items.push_back(
        fmt::format("{} {} (this run: {})", choice_name(choice), value, value_text(choice, run)));
    // A folder that is not there is no way to make anything: the run's own --raw stays.
    if (choice != PackageChoice::RawCapture || !raw_gone) take_choice(again, choice, package);
  }
  // Each says that no option asks for it again.
  items.insert(items.end(), made.recorded.not_replayed.begin(), made.recorded.not_replayed.end());
  const auto differs = [&](PackageChoice choice) {
    return std::find(differ.begin(), differ.end(), choice) != differ.end();
  };
  // What this run does to the heights, in the words the re-check says it with.
  std::string effect;
  // Differing with no --raw in this run means that the package had one: two missing captures
  // compare equal.
  const bool without_raw = differs(PackageChoice::RawCapture) && !run.raw_dir;
  if (without_raw && !made.without_raw.empty()) {
    effect = fmt::format("; a run without --raw makes another package: {}",
                         fmt::join(made.without_raw, "; and "));
  }
  // Left out when the missing raw capture already has its effect stated, so at most one effect is
  // told.
  if (differs(PackageChoice::Heights) && run.alt_ellipsoidal && made.ellipsoidal &&
      !(without_raw && !made.without_raw.empty())) {
    effect =
        fmt::format("; a run with --alt ellipsoidal makes another package: {}", *made.ellipsoidal);
  }
  std::string way;
  const std::string command = one_line_shell_command(prep_command_words(again, program));
  // As RawCapture is in `differ` whenever the capture is gone, a size of 1 means that nothing else
  // differs. The advice then asks for the folder without spelling out the command.
  const bool only_raw = raw_gone && differ.size() == 1;
  if (raw_gone) {
    way = fmt::format(
        "; the raw capture it was made with is gone from {}: to make that package again, name "
        "the folder that holds that capture now with --raw{}",
        display_path(*made.recorded.options.raw_dir),
        only_raw ? std::string() : fmt::format(" in {}", command));
  } else {
    way = fmt::format("; to make that package again, run {}", command);
  }
  const std::string body =
      fmt::format("the package of this export in {}, which was made with other choices: {}{}{}",
                  display_path(run.out_dir),
                  fmt::join(items, "; "),
                  effect,
                  way);
  return ReplacedChoices{"  warning: this run replaces " + body, "This run replaced " + body};
}

}  // namespace kestry
