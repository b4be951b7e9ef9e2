#pragma once

// The folders a prep run writes, held for the whole run: the output folder is made and locked
// against a second run, and so is the export when its photos are tagged in place.

#include "base/platform.h"
#include "geo/tool_error.h"
#include "job/prep_options.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kestry {

// The folders a run holds until the value goes.
struct HeldFolders {
  FolderLock out;
  FolderLock export_folder;  // held by an in-place run only
  // The folders this run made on the way to --out, the deepest first; none when --out was
  // there already.
  std::vector<std::filesystem::path> made;
  std::vector<std::string> warnings;  // a folder that could not be locked
};

// Makes --out (with its missing parents) and locks it; an in-place run also locks the export. A
// folder another run holds is refused, naming that run's process where the system tells it.
[[nodiscard]] Result<HeldFolders> hold_run_folders(const PrepOptions& options);

// Removes the folders hold_run_folders made while they are still empty, the deepest first: a
// run that ends before writing anything leaves nothing behind.
void remove_unused_folders(const HeldFolders& held);

}  // namespace kestry
