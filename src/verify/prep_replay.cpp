#include "verify/prep_replay.h"

#include "base/number_text.h"
#include "base/platform.h"
#include "base/shell_word.h"
#include "base/utf8.h"
#include "base/word_list.h"
#include "emit/pix4d.h"
#include "emit/registry.h"
#include "job/prep_words.h"
#include "manifest/recorded_options.h"
#include "verify/capture_made_with.h"
#include "verify/capture_of_scan.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace kestry {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view EXPORT_WORD = "EXPORT";
constexpr std::string_view RAW_WORD = "RAW";
constexpr std::string_view DEGREES_WORD = "DEGREES";

// The files the run read from the raw capture, as below its folder.
std::vector<fs::path> raw_files_read(const Manifest& manifest, const fs::path& raw) {
  std::vector<fs::path> below;
  for (const auto& [recorded, sha256] : manifest.export_.sha256_of_every_file_read) {
    const fs::path relative = recorded.lexically_relative(raw);
    if (relative.empty() || *relative.begin() == ".." || relative == ".") continue;
    below.push_back(relative);
  }
  return below;
}

bool holds_raw_capture(const fs::path& folder, const std::vector<fs::path>& below) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return false;
  if (below.empty()) return true;
  return std::any_of(below.begin(), below.end(), [&](const fs::path& name) {
    std::error_code ignored;
    return fs::is_regular_file(folder / name, ignored);
  });
}

std::optional<fs::path> raw_beside(const Manifest& manifest, const fs::path& package) {
  const std::optional<fs::path>& relative = manifest.export_.raw_path_from_package;
  if (!relative || relative->empty() || relative->is_absolute()) return std::nullopt;
  return absolute_lexically(*relative, absolute_lexically(package));
}

}  // namespace

std::optional<std::string> ellipsoidal_heights_text(const Manifest& manifest) {
  const auto& applied = manifest.height.geoid_applied;
  if (!applied || !std::isfinite(applied->separation_m) || applied->separation_m == 0.0) {
    return std::nullopt;
  }
  const double n = applied->separation_m;
  return fmt::format(
      "its heights would be ellipsoidal where this package's are orthometric, {} m {} than "
      "this package's: the first run took off them the {} m geoid separation of the raw "
      "capture's rtk.gga",
      format_fixed(std::abs(n), 3),
      n < 0.0 ? "lower" : "higher",
      format_fixed(n, 3));
}

std::vector<std::string> made_without_raw(const Manifest& manifest) {
  std::vector<std::string> changes;
  if (auto heights = ellipsoidal_heights_text(manifest)) changes.push_back(std::move(*heights));
  // The Pix4D camera files are named after the device's serial, which the raw capture's
  // info.json gives; without it they take the export's project name.
  std::vector<std::string> renamed;
  for (const CarrierRecord& record : manifest.carriers) {
    for (const fs::path& file : record.files) {
      const std::string name = file.filename().native();
      for (const CameraId camera : {CameraId::Camera1, CameraId::Camera2}) {
        const std::string_view suffix = camera == CameraId::Camera1 ? "_C1.cam" : "_C2.cam";
        if (!name.starts_with("ZO7_") || !name.ends_with(suffix)) continue;
        const std::string without = pix4d_cam_file_name(manifest.export_.project_name, camera);
        if (without != name) {
          renamed.push_back(fmt::format("{} would be {}", display_path(file), without));
        }
      }
    }
  }
  if (!renamed.empty()) {
    changes.push_back(
        fmt::format("the Pix4D camera files, named after the device's serial in the raw capture's "
                    "info.json, would take the export's project name instead: {}",
                    word_list(renamed)));
  }
  return changes;
}

void add_not_as_read(std::vector<CopyDiffers>& list,
                     const fs::path& folder,
                     const fs::path& relative,
                     const std::optional<fs::path>& intact) {
  for (const CopyDiffers& entry : list) {
    if (entry.copy != folder) continue;
    // The folder as a whole is listed already, or this file of it.
    if (entry.files.empty() ||
        std::find(entry.files.begin(), entry.files.end(), relative) != entry.files.end()) {
      return;
    }
  }
  const auto same = std::find_if(list.begin(), list.end(), [&](const CopyDiffers& entry) {
    return entry.copy == folder && entry.original == intact && !entry.files.empty();
  });
  if (same != list.end()) {
    same->files.push_back(relative);
  } else {
    list.push_back(CopyDiffers{folder, intact, {relative}});
  }
}

void mend_copies_first(WayOn& way_on, const std::vector<CopyDiffers>& copies) {
  for (const CopyDiffers& copy : copies) {
    if (copy.original) {
      way_on.copy.push_back(CopyStep{*copy.original, copy.copy, copy.files});
      continue;
    }
    std::vector<std::string> names;
    for (const fs::path& file : copy.files) names.push_back(display_path(file));
    way_on.put_back.push_back(
        names.empty() ? fmt::format("the files of {} as the run read them", display_path(copy.copy))
                      : fmt::format("{} in {} as the run read {}",
                                    word_list(names),
                                    display_path(copy.copy),
                                    names.size() == 1 ? "it" : "them"));
  }
}

namespace {

// Of the places a run would read the first run's raw capture from now, beside the package, then
// the recorded folder, the first that `holds` takes it in.
template <class Holds>
std::optional<fs::path> first_raw_place(const Manifest& manifest,
                                        const fs::path& package,
                                        const Holds& holds) {
  const std::optional<fs::path>& recorded = manifest.run_options.raw_dir;
  if (!recorded) return std::nullopt;
  // Two paths to one folder (the site folder reached through a link) are the recorded one.
  if (auto beside = raw_beside(manifest, package);
      beside && !is_same_file(*beside, *recorded).value_or(false) && holds(*beside)) {
    return beside;
  }
  // A relative folder names one under the folder the first run was started in, not this one.
  if (recorded->is_absolute() && holds(*recorded)) return recorded;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> raw_capture_now(const Manifest& manifest,
                                        const fs::path& package,
                                        const Project* scan_given) {
  const std::optional<fs::path>& recorded = manifest.run_options.raw_dir;
  if (!recorded) return std::nullopt;
  const std::vector<fs::path> below = raw_files_read(manifest, *recorded);
  // Another scan's capture under the same names is not this one: a run given it would take its
  // fixes for this scan's, or refuse it.
  const std::optional<Project> from_package =
      scan_given != nullptr ? std::nullopt : scan_of_package(manifest, package);
  const Project* scan = scan_given != nullptr ? scan_given
                        : from_package        ? &*from_package
                                              : nullptr;
  // A file of it there as the run read it makes it this capture, changed or not; the others are
  // judged as the run judges a capture.
  return first_raw_place(manifest, package, [&](const fs::path& folder) {
    return holds_capture_made_with(manifest, folder) ||
           (holds_raw_capture(folder, below) &&
            (scan == nullptr || !another_scans_capture(*scan, folder)));
  });
}

std::optional<fs::path> raw_capture_place(const Manifest& manifest, const fs::path& package) {
  return first_raw_place(manifest, package, [&](const fs::path& folder) {
    return holds_capture_made_with(manifest, folder);
  });
}

OfferedRun replay_prep(const Manifest& manifest,
                       const fs::path& export_dir,
                       const fs::path& package,
                       const Project* scan) {
  RecordedOptions recorded = recorded_options(manifest);
  OfferedRun out;
  if (export_dir == EXPORT_WORD) {
    const std::optional<fs::path>& relative = manifest.export_.path_from_package;
    const std::optional<fs::path> beside =
        relative && !relative->empty() && relative->is_relative()
            ? std::optional<fs::path>(absolute_lexically(*relative, absolute_lexically(package)))
            : std::nullopt;
    out.placeholders.push_back(Placeholder{
        std::string(EXPORT_WORD),
        fmt::format("EXPORT stands for the folder of the export this package was made from, as "
                    "the first run read it at {}, which is not there{}: name the folder that "
                    "holds it now in its place",
                    display_path(manifest.export_.absolute_path),
                    beside && *beside != absolute_lexically(manifest.export_.absolute_path)
                        ? fmt::format(" nor beside the package at {}", display_path(*beside))
                        : std::string())});
  }
  out.not_replayed = std::move(recorded.not_replayed);
  PrepOptions& options = recorded.options;
  options.raw_dir.reset();
  if (manifest.run_options.raw_dir) {
    if (auto raw = raw_capture_now(manifest, package, scan)) {
      options.raw_dir = *raw;
    } else {
      // Left out, --raw would make another package under a PASS: RAW stops a paste until the
      // user names the folder.
      options.raw_dir = fs::path(RAW_WORD);
      const fs::path& recorded_raw = *manifest.run_options.raw_dir;
      // The place beside the package is named only where it is another folder than the recorded
      // one: a package that lies where it was written reaches its capture by the recorded path.
      // Neither may be there: the folders they lie in tell, links and all.
      std::optional<fs::path> beside = raw_beside(manifest, package);
      std::error_code beside_ec;
      std::error_code recorded_ec;
      if (beside && (*beside == absolute_lexically(recorded_raw) ||
                     is_same_file(*beside, recorded_raw).value_or(false) ||
                     (fs::weakly_canonical(*beside, beside_ec) ==
                          fs::weakly_canonical(recorded_raw, recorded_ec) &&
                      !beside_ec && !recorded_ec))) {
        beside.reset();
      }
      const bool another_there =
          recorded_raw.is_absolute() &&
          holds_raw_capture(recorded_raw, raw_files_read(manifest, recorded_raw));
      std::string text = fmt::format(
          "RAW stands for the folder of the raw capture the first run read with --raw at {}, "
          "which {}{}: name the folder that holds it now in its place",
          display_path(recorded_raw),
          another_there ? "holds another scan's raw capture now" : "is not there",
          !beside         ? std::string()
          : another_there ? fmt::format(", and which is not beside the package at {} either",
                                        display_path(*beside))
                          : fmt::format(" nor beside the package at {}", display_path(*beside)));
      const std::vector<std::string> changes = made_without_raw(manifest);
      for (std::size_t i = 0; i < changes.size(); ++i) {
        text += i == 0 ? "; a run without --raw would make another package: " : "; and ";
        text += changes[i];
      }
      out.placeholders.push_back(Placeholder{std::string(RAW_WORD), std::move(text)});
    }
  }
  // The paths by their own bytes, as the run's own command line writes them: the shown form of
  // a name with a tab, a line break or bytes that are not UTF-8 names another folder.
  out.words = {"kestry", "prep", export_dir.native(), "--out", package.native()};
  const std::vector<Target> default_targets = targets_with_carriers();
  std::vector<std::string> option_words = package_option_words(options, default_targets);
  if (recorded.ground_margin_unknown) {
    const auto at = std::find(option_words.begin(), option_words.end(), "--ground-margin");
    if (at != option_words.end() && std::next(at) != option_words.end()) {
      *std::next(at) = DEGREES_WORD;
      out.placeholders.push_back(Placeholder{
          std::string(DEGREES_WORD),
          "DEGREES stands for the margin of the first run's ground masks, in degrees, which its "
          "manifest does not record: put that margin in its place"});
    }
  }
  for (std::string& word : option_words) out.words.push_back(std::move(word));
  options.export_dir = export_dir;
  options.out_dir = package;
  out.options = std::move(options);
  return out;
}

fs::path fresh_folder_beside(const fs::path& package) {
  fs::path whole = absolute_lexically(package);
  if (whole.filename().empty()) whole = whole.parent_path();
  for (int n = 1;; ++n) {
    fs::path candidate = whole;
    candidate += n == 1 ? std::string("-again") : fmt::format("-again-{}", n);
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(candidate, ec);
    if (n >= 1000 || (!fs::exists(status) && (!ec || names_nothing(ec)))) return candidate;
  }
}

OfferedRun into_fresh_folder(OfferedRun run, const fs::path& package) {
  const fs::path fresh = fresh_folder_beside(package);
  run.options.out_dir = fresh;
  if (run.words.size() > 4) run.words[4] = fresh.native();
  run.fresh_out = true;
  return run;
}

}  // namespace kestry
