#include "verify/prep_replay.h"

#include "base/platform.h"
#include "base/shell_word.h"
#include "base/utf8.h"
#include "emit/registry.h"
#include "job/prep_words.h"
#include "manifest/recorded_options.h"

#include <algorithm>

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

}  // namespace

std::string PrepReplay::command() const { return shell_command_text(words); }

std::string PrepReplay::advice() const {
  std::string text = command();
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
  if (auto beside = raw_beside(manifest, package); beside && holds_raw_capture(*beside, below)) {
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
      options.raw_dir = fs::path(display_path(*raw));
    } else {
      const std::optional<fs::path> beside = raw_beside(manifest, package);
      out.not_replayed.push_back(fmt::format(
          "the raw capture the first run read with --raw at {}, which is not there{}: add --raw "
          "and the folder that holds it now",
          display_path(*manifest.run_options.raw_dir),
          beside ? fmt::format(" nor beside the package at {}", display_path(*beside))
                 : std::string()));
    }
  }
  out.words = {"kestry", "prep", display_path(export_dir), "--out", display_path(package)};
  const std::vector<Target> default_targets = targets_with_carriers();
  for (std::string& word : package_option_words(options, default_targets)) {
    out.words.push_back(std::move(word));
  }
  return out;
}

}  // namespace kestry
