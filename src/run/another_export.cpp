#include "run/another_export.h"

#include "base/platform.h"
#include "base/unicode_canonical.h"
#include "base/utf8.h"
#include "manifest/export_identity.h"
#include "run/run_folder_state.h"

#include <fmt/format.h>

namespace kestry {
namespace {

// The export a record names: its path, and its project when the record keeps one.
std::string export_named(const ExportIdentity& recorded) {
  const std::string path = display_path(recorded.path);
  if (recorded.project_name.empty()) return path;
  return fmt::format("{} (project {})", path, quote_text(recorded.project_name));
}

// What tells that export from this one.
std::string why_another(const ExportIdentity& recorded, const ExportIdentity& now) {
  if (!recorded.project_name.empty() && !now.project_name.empty() &&
      !canonically_equivalent(recorded.project_name, now.project_name)) {
    return fmt::format(
        "this export, {}, is of project {}", display_path(now.path), quote_text(now.project_name));
  }
  if (!recorded.photos.empty() && !now.photos.empty()) {
    return fmt::format("this export, {}, shares none of its photos, so it is another capture",
                       display_path(now.path));
  }
  return fmt::format("this export, {}, was read from other station tables (.PosC)",
                     display_path(now.path));
}

bool is_another_export(const EarlierPackage& earlier, const ExportIdentity& now) {
  return match_export(earlier.export_identity, now) == ExportMatch::Another;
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
  if (!is_another_export(earlier, now)) return {};
  const std::string out = display_path(earlier.out);
  return fail(ToolError::Refused{fmt::format(
      "--out {} holds the package Kestry made from another export, {}: {}. A run replaces only "
      "the package of its own export, so this run has written and removed nothing there. Give "
      "this export another --out folder, or, if that package is no longer wanted, remove {} "
      "first and run the same command again",
      out,
      export_named(earlier.export_identity),
      why_another(earlier.export_identity, now),
      out)});
}

std::optional<std::string> another_exports_run_line(const EarlierPackage& earlier,
                                                    const Project& project) {
  if (!earlier.unfinished || earlier.files.empty()) return std::nullopt;
  if (!is_another_export(earlier, identity_of_project(project))) return std::nullopt;
  return fmt::format(
      "  replaced the files of a run that did not finish in {}, which read another export, {}: "
      "this run's package, made from {}, is there now",
      display_path(earlier.out),
      export_named(earlier.export_identity),
      display_path(project.export_dir));
}

}  // namespace kestry
