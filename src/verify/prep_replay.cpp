#include "verify/prep_replay.h"

#include "base/number_text.h"
#include "base/platform.h"
#include "base/shell_word.h"
#include "base/utf8.h"
#include "emit/pix4d.h"
#include "emit/registry.h"
#include "job/prep_words.h"
#include "manifest/recorded_options.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace kestry {

namespace fs = std::filesystem;

namespace {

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

// What a run without --raw makes otherwise than the first run did, as the manifest shows it;
// empty when it shows nothing.
std::vector<std::string> made_without_raw(const Manifest& manifest) {
  std::vector<std::string> changes;
  if (const auto& applied = manifest.height.geoid_applied;
      applied && std::isfinite(applied->separation_m) && applied->separation_m != 0.0) {
    const double n = applied->separation_m;
    changes.push_back(fmt::format(
        "its heights would be ellipsoidal where this package's are orthometric, {} m {} than "
        "this package's: the first run took off them the {} m geoid separation of the raw "
        "capture's rtk.gga",
        format_fixed(std::abs(n), 3),
        n < 0.0 ? "lower" : "higher",
        format_fixed(n, 3)));
  }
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
    std::string listed;
    for (std::size_t i = 0; i < renamed.size(); ++i) {
      listed += i == 0 ? "" : i + 1 == renamed.size() ? " and " : ", ";
      listed += renamed[i];
    }
    changes.push_back(
        fmt::format("the Pix4D camera files, named after the device's serial in the raw capture's "
                    "info.json, would take the export's project name instead: {}",
                    listed));
  }
  return changes;
}

}  // namespace

std::string copy_first_text(const std::vector<CopyDiffers>& copies) {
  std::string text;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    text += i == 0 ? "first " : " and ";
    const CopyDiffers& copy = copies[i];
    text += copy.original ? fmt::format("copy the files named above from {} to {}",
                                        display_path(*copy.original),
                                        display_path(copy.copy))
                          : fmt::format("put back the files of {} named above as the run read them",
                                        display_path(copy.copy));
  }
  return text.empty() ? text : text + ", then ";
}

std::string PrepReplay::command() const { return shell_command_text(words); }

std::string PrepReplay::advice() const {
  std::string text = command();
  for (const std::string& placeholder : placeholders) text += "; " + placeholder;
  if (not_replayed.empty()) return text;
  text +=
      "; that command cannot ask again for everything the first run was given, and the "
      "package it makes differs there: ";
  for (std::size_t i = 0; i < not_replayed.size(); ++i) {
    if (i > 0) text += "; ";
    text += not_replayed[i];
  }
  return text;
}

std::optional<fs::path> raw_capture_now(const Manifest& manifest, const fs::path& package) {
  const std::optional<fs::path>& recorded = manifest.run_options.raw_dir;
  if (!recorded) return std::nullopt;
  const std::vector<fs::path> below = raw_files_read(manifest, *recorded);
  // Two paths to one folder (the site folder reached through a link) are the recorded one.
  if (auto beside = raw_beside(manifest, package);
      beside && !is_same_file(*beside, *recorded).value_or(false) &&
      holds_raw_capture(*beside, below)) {
    return beside;
  }
  // A relative folder names one under the folder the first run was started in, not this one.
  if (recorded->is_absolute() && holds_raw_capture(*recorded, below)) return recorded;
  return std::nullopt;
}

PrepReplay replay_prep(const Manifest& manifest,
                       const fs::path& export_dir,
                       const fs::path& package) {
  RecordedOptions recorded = recorded_options(manifest);
  PrepReplay out;
  out.not_replayed = std::move(recorded.not_replayed);
  PrepOptions& options = recorded.options;
  options.raw_dir.reset();
  if (manifest.run_options.raw_dir) {
    if (auto raw = raw_capture_now(manifest, package)) {
      options.raw_dir = *raw;
    } else {
      // Left out, --raw would make another package under a PASS: RAW stops a paste until the
      // user names the folder.
      options.raw_dir = fs::path("RAW");
      const std::optional<fs::path> beside = raw_beside(manifest, package);
      std::string text = fmt::format(
          "RAW stands for the folder of the raw capture the first run read with --raw at {}, "
          "which is not there{}: name the folder that holds it now in its place",
          display_path(*manifest.run_options.raw_dir),
          beside ? fmt::format(" nor beside the package at {}", display_path(*beside))
                 : std::string());
      const std::vector<std::string> changes = made_without_raw(manifest);
      for (std::size_t i = 0; i < changes.size(); ++i) {
        text += i == 0 ? "; a run without --raw would make another package: " : "; and ";
        text += changes[i];
      }
      out.placeholders.push_back(std::move(text));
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
      *std::next(at) = "DEGREES";
      out.placeholders.push_back(
          "DEGREES stands for the margin of the first run's ground masks, in degrees, which its "
          "manifest does not record: put that margin in its place");
    }
  }
  for (std::string& word : option_words) out.words.push_back(std::move(word));
  return out;
}

}  // namespace kestry
