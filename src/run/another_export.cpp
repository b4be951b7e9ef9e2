#include "run/another_export.h"

#include "base/desktop_files.h"
#include "base/platform.h"
#include "base/unicode_canonical.h"
#include "base/utf8.h"
#include "base/word_list.h"
#include "base/write_journal.h"
#include "manifest/export_identity.h"
#include "manifest/manifest.h"
#include "run/run_folder_state.h"
#include "verify/export_place.h"

#include <algorithm>
#include <set>
#include <vector>

#include <fmt/format.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// The export a record names: its path, and its project when the record keeps one.
std::string export_named(const ExportIdentity& recorded) {
  const std::string path = display_path(recorded.path);
  if (recorded.project_name.empty()) return path;
  return fmt::format("{} (project {})", path, quote_text(recorded.project_name));
}

// Whether the export now at the place the package's record names is what this run reads: the
// next scan exported to the folder the first lay in.
bool at_the_recorded_place(const ExportIdentity& recorded, const ExportIdentity& now) {
  return absolute_lexically(recorded.path) == absolute_lexically(now.path) ||
         is_same_file(recorded.path, now.path).value_or(false);
}

// What is in --out besides the package there, relative to it in path order: every file that is
// neither one its record vouches for, nor the record itself, its journal, the report files of
// its run, the log the window writes beside it, nor a file a desktop leaves in every folder. A
// user's files (a Metashape project saved beside the package, field notes) that removing the
// folder would take with it.
std::vector<fs::path> files_not_the_packages(const EarlierPackage& earlier) {
  std::set<fs::path> packages;
  for (const EarlierFile& file : earlier.files) {
    packages.insert(file.path.lexically_relative(earlier.out).lexically_normal());
  }
  for (const std::string_view name : {std::string_view(MANIFEST_FILE_NAME),
                                      WRITE_JOURNAL_FILE_NAME,
                                      std::string_view("kestry-gui.log"),
                                      std::string_view("kestry-report.html"),
                                      std::string_view("verify/verify.json"),
                                      std::string_view("verify/roundtrip.txt"),
                                      std::string_view("verify/las_check_points.csv")}) {
    packages.insert(fs::path(name));
  }
  std::vector<fs::path> others;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(earlier.out, ec);
       !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::error_code kind;
    if (it->is_directory(kind) && !it->is_symlink(kind)) continue;
    const fs::path relative = it->path().lexically_relative(earlier.out);
    if (packages.contains(relative) || is_desktop_file(relative.filename().native())) continue;
    others.push_back(relative);
  }
  std::sort(others.begin(), others.end());
  return others;
}

// The way that takes the package away: removing --out, or, where it holds files that are not the
// package's, moving those out first.
std::string remove_way(const EarlierPackage& earlier) {
  const std::string out = display_path(earlier.out);
  const std::vector<fs::path> others = files_not_the_packages(earlier);
  if (others.empty()) return fmt::format("remove {} first and run the same command again", out);
  constexpr std::size_t NAMED = 8;
  std::vector<std::string> named;
  for (std::size_t i = 0; i < others.size() && i < NAMED; ++i) {
    named.push_back(display_path(others[i]));
  }
  if (others.size() > NAMED) named.push_back(fmt::format("{} more", others.size() - NAMED));
  return fmt::format(
      "first move out of {} the {} in it that {} not that package's, which removing the folder "
      "would take with it ({}), then remove {} and run the same command again",
      out,
      others.size() == 1 ? "file" : fmt::format("{} files", others.size()),
      others.size() == 1 ? "is" : "are",
      word_list(named),
      out);
}

// The export this run reads, when it is another scan than the one the package in --out was made
// from, with what tells it from that scan: judged as the re-check judges the folder where the
// package's export lay, so that one export is never this scan to the one and another to the
// other. Photos named alike (another site's, taken at the same moments) are this scan's only
// when their pixels, or the station tables they were read with, are the ones the run read.
std::optional<AnotherScan> another_scan(const EarlierPackage& earlier,
                                        const Project& project,
                                        const ExportIdentity& now) {
  if (earlier.record) return another_scan_of(*earlier.record, project.export_dir, now);
  if (match_export(earlier.export_identity, now) != ExportMatch::Another) return std::nullopt;
  return AnotherScan{now, why_another_scan(earlier.export_identity, now)};
}

}  // namespace

Result<void> check_not_another_exports_package(const EarlierPackage& earlier,
                                               const Project& project,
                                               bool replace_allowed) {
  // A trip's or a check's record is no package; what a run that did not finish left is no
  // package either, and the same command must work again after a stop.
  if (replace_allowed || earlier.unfinished || only_a_trip_record_there(earlier, earlier.out)) {
    return {};
  }
  const ExportIdentity now = identity_of_project(project);
  const std::optional<AnotherScan> another = another_scan(earlier, project, now);
  if (!another) return {};
  const std::string out = display_path(earlier.out);
  const ExportIdentity& recorded = earlier.export_identity;
  // The next scan exported where the first lay: one folder, two scans.
  const std::string which =
      at_the_recorded_place(recorded, now)
          ? fmt::format(
                "the export that lay at {}: the export now at {} is another scan than the "
                "one the package there was made from (that package's: {}; the one there "
                "now: {}, which {})",
                display_path(now.path),
                display_path(now.path),
                scan_text(recorded),
                scan_text(now),
                another->why)
          : fmt::format("another export, {}: this export, {}, {}",
                        export_named(recorded),
                        display_path(now.path),
                        another->why);
  return fail(ToolError::Refused{fmt::format(
      "--out {} holds the package Kestry made from {}. A run replaces only the package of its "
      "own export, so this run has written and removed nothing there. Give this export another "
      "--out folder, or, if that package is no longer wanted, {}",
      out,
      which,
      remove_way(earlier))});
}

bool is_another_scans_package(const EarlierPackage& earlier, const Project& project) {
  return another_scan(earlier, project, identity_of_project(project)).has_value();
}

std::optional<std::string> renamed_scan_line(const EarlierPackage& earlier,
                                             const Project& project) {
  if (earlier.unfinished || earlier.files.empty()) return std::nullopt;
  const ExportIdentity now = identity_of_project(project);
  if (!renamed_scan(earlier.export_identity, now) || another_scan(earlier, project, now)) {
    return std::nullopt;
  }
  return fmt::format(
      "  {} holds the same photos under another project name, {}, as the package in {} was made "
      "from as project {}: it is this scan, and this run replaced that package with its own",
      display_path(project.export_dir),
      quote_text(now.project_name),
      display_path(earlier.out),
      quote_text(earlier.export_identity.project_name));
}

std::optional<std::string> another_exports_run_line(const EarlierPackage& earlier,
                                                    const Project& project) {
  if (!earlier.unfinished || earlier.files.empty()) return std::nullopt;
  if (!another_scan(earlier, project, identity_of_project(project))) return std::nullopt;
  return fmt::format(
      "  replaced the files of a run that did not finish in {}, which read another export, {}: "
      "this run's package, made from {}, is there now",
      display_path(earlier.out),
      export_named(earlier.export_identity),
      display_path(project.export_dir));
}

}  // namespace kestry
