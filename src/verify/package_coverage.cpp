#include "verify/package_coverage.h"

#include "base/utf8.h"
#include "base/word_list.h"
#include "manifest/files_written.h"
#include "verify/export_place.h"
#include "verify/implied_files.h"
#include "verify/mask_check.h"
#include "verify/package_paths.h"
#include "verify/report_html.h"

#include <system_error>

#include <fmt/format.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// images/ must be a folder of this package when the manifest records photos delivered into it:
// without one the image checks would see nothing and pass on nothing. The photos of a link-mode
// package are links into the export; the folder that holds them is not.
std::optional<Finding> images_folder_failure(const fs::path& package, const Manifest& manifest) {
  if (!manifest.images || manifest.images->images.empty()) return std::nullopt;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(package / "images", ec);
  std::string_view found;
  if (!fs::exists(status)) {
    found = "the package holds no images/ folder";
  } else if (fs::is_symlink(status)) {
    found = "images/ is a link, not a folder of this package";
  } else if (!fs::is_directory(status)) {
    found = "images/ is a file, not a folder";
  } else {
    return std::nullopt;
  }
  // A package that lies where its run wrote it is no copy of one that lies there.
  const bool written_here = lies_where_written(manifest, package);
  Finding finding = remake_finding(
      fmt::format("images/: the manifest records {} delivered images and {}, so not one of them "
                  "can be checked{}",
                  manifest.images->images.size(),
                  found,
                  written_here ? "" : "; copy the package whole from where the run wrote it"),
      false);
  if (!written_here) finding.way_on->run_if = "where that copy is gone";
  return finding;
}

bool speaks_for_a_finished_package(const fs::path& relative) {
  return relative == "README.txt" || relative == REPORT_HTML_FILE_NAME;
}

}  // namespace

PackageCoverage package_coverage_failures(const fs::path& package,
                                          const Manifest& manifest,
                                          const JudgedFiles& judged) {
  PackageCoverage out;
  std::vector<Finding>& failures = out.failures;
  if (manifest.run_finished == false) {
    // The same run into this folder replaces them.
    failures.push_back(remake_finding(
        fmt::format("{}: the run that wrote this package stopped before it finished (its "
                    "manifest is marked unfinished), so the folder holds only part of a "
                    "package: the files that run wrote and those of an earlier package it had "
                    "not yet replaced, as its manifest lists them",
                    MANIFEST_FILE_NAME),
        false));
  }
  if (auto images = images_folder_failure(package, manifest)) failures.push_back(*images);
  for (Finding& failure : written_list_failures(manifest)) failures.push_back(std::move(failure));
  // A written file reached through a link out of the package is not hashed: a file elsewhere
  // that happens to match proves nothing about this package.
  FileDigests inside;
  for (const WrittenFile& file : manifest.sha256_of_every_file_written) {
    // A run over a finished package stores its record, which lists what is there, and then
    // removes that package's report page and README.txt, which speak of it finished: a record
    // that says its run did not finish vouches for them only while they are there.
    if (manifest.run_finished == false && speaks_for_a_finished_package(file.path)) {
      std::error_code ec;
      if (!fs::exists(fs::symlink_status(package / file.path, ec)) && names_nothing(ec)) continue;
    }
    if (!recorded_path_outside(file.path)) {
      if (auto leads_out = link_out_of_package(package, package / file.path)) {
        failures.push_back(
            Finding{fmt::format("{}: {}", display_path(file.path), *leads_out), link_out_way_on()});
        out.in_the_way = true;
        continue;
      }
    }
    if (auto given = grid_given(package, manifest, file)) {
      // Changed since its run all the same: a run into the package's folder does not write over
      // it.
      out.in_the_way = out.in_the_way || manifest.run_finished != false;
      if (given->failure) failures.push_back(std::move(*given->failure));
      out.grid_given = std::move(given);
      continue;
    }
    inside.push_back(file);
  }
  for (WrittenFileFailure& failure : check_files_written(package, inside, judged)) {
    // A run that stopped before it finished left its files for the same run to replace.
    out.in_the_way = out.in_the_way || (failure.in_the_way && manifest.run_finished != false);
    failures.push_back(remake_finding(std::move(failure.text), false));
  }
  for (Finding& failure : check_mask_files(package, manifest)) {
    failures.push_back(std::move(failure));
  }
  return out;
}

std::optional<ToolError> run_stopped_before_manifest(const fs::path& package,
                                                     const ToolError& missing) {
  const auto* io = std::get_if<ToolError::Io>(&missing.value);
  if (io == nullptr || io->error != std::errc::no_such_file_or_directory) return std::nullopt;
  // What the stages before the manifest write, in the order a listing shows them.
  constexpr std::string_view WRITTEN_BEFORE_THE_MANIFEST[] = {"frames.csv",
                                                              "footprints.kml",
                                                              "images/",
                                                              "masks/",
                                                              "packages/",
                                                              "README.txt",
                                                              "surface/",
                                                              "verify/"};
  std::vector<std::string_view> found;
  for (std::string_view name : WRITTEN_BEFORE_THE_MANIFEST) {
    const std::string_view bare = name.ends_with('/') ? name.substr(0, name.size() - 1) : name;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(package / bare, ec))) found.push_back(name);
  }
  if (found.empty()) return std::nullopt;
  const std::string listed = word_list(std::vector<std::string>(found.begin(), found.end()));
  return ToolError{ToolError::VerificationFailed{fmt::format(
      "{}. The folder holds {}, which kestry prep writes before its manifest: the run that wrote "
      "them stopped before it finished, so nothing records what they are or vouches for them, "
      "and they cannot be re-checked, nor removed by a run into this folder. Run the same "
      "kestry prep again into an empty folder, or delete them and run it again here",
      format_tool_error(missing),
      listed)}};
}

}  // namespace kestry
