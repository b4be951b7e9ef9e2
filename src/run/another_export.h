#pragma once

// A folder out that holds what a run of another scan's export wrote there. A crew that copies
// each day's export to one working folder runs the same command every day: the folder out of
// yesterday's command holds yesterday's package, which may be its only copy. A run of another
// export keeps off a finished package there (it replaces only its own export's), and what an
// unfinished run of another export left is named as that when this run replaces it.

#include "geo/tool_error.h"
#include "project/project.h"
#include "run/earlier_package.h"

#include <optional>
#include <string>

namespace kestry {

// Refused, naming the export that package was made from (its path and project) and the ways
// on, when --out holds the finished package of another scan's export than `project`'s, as
// another_scan_of judges it, and the user has not said it may be replaced (`replace_allowed`);
// nothing when it holds no package, a package of this export, or a record that does not say
// which export it was made from.
[[nodiscard]] Result<void> check_not_another_exports_package(const EarlierPackage& earlier,
                                                             const Project& project,
                                                             bool replace_allowed);

// Whether --out holds a package, finished or not, of another scan's export than `project`'s, as
// another_scan_of judges it; false where its record does not say which export it was made from.
[[nodiscard]] bool is_another_scans_package(const EarlierPackage& earlier, const Project& project);

// The line that says the export this run read holds the photos of the package it replaced in
// --out under another project name (this scan exported again with its name put right); none
// for any other folder.
[[nodiscard]] std::optional<std::string> renamed_scan_line(const EarlierPackage& earlier,
                                                           const Project& project);

// The line that says this run replaced the files of an unfinished run of another export in
// --out, naming that export; none for any other folder.
[[nodiscard]] std::optional<std::string> another_exports_run_line(const EarlierPackage& earlier,
                                                                  const Project& project);

}  // namespace kestry
