#pragma once

// The folders a prep run writes, held for the whole run: what the paths alone rule out is
// refused before anything is written, the output folder is made, checked and locked against a
// second run (and the export too when its photos are tagged in place), and the temporary files
// that killed runs left in the package are removed.

#include "base/platform.h"
#include "geo/tool_error.h"
#include "job/prep_options.h"
#include "project/project.h"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace kestry {

// The folders of a package that its stages write into, below the package root.
inline constexpr std::array<std::string_view, 5> PACKAGE_FOLDERS = {
    "images", "masks", "packages", "surface", "verify"};

// Refuses, reading but writing nothing: an --out that is a file or lies below one, and an
// export that lies in --out.
[[nodiscard]] Result<void> check_out_folder(const PrepOptions& options);

// The folders a run holds until the value goes.
struct HeldFolders {
  FolderLock out;
  FolderLock export_folder;  // held by an in-place run only
  // The folders this run made on the way to --out, the deepest first; none when --out was
  // there already.
  std::vector<std::filesystem::path> made;
  std::vector<std::string> warnings;  // a folder that could not be locked
};

// How a folder is locked: lock_folder, or a stand-in for it in tests.
using LockFolder =
    std::function<std::expected<FolderLock, std::error_code>(const std::filesystem::path&)>;

// Makes --out (with its missing parents), refuses it when this process may not write into it,
// and locks it; an in-place run also locks the export. A folder another holds is refused,
// naming the holder where the system tells it. A folder that cannot be locked is not refused:
// a warning says so (where the file system offers no locks at all, that another machine's run
// may be writing it).
[[nodiscard]] Result<HeldFolders> hold_run_folders(const PrepOptions& options,
                                                   const LockFolder& lock = lock_folder);

// Removes the folders hold_run_folders made while they are still empty, the deepest first: a
// run that ends before writing anything leaves nothing behind.
void remove_unused_folders(const HeldFolders& held);

// Removes, in the package root and anywhere below its folders, each temporary file of an
// atomic write (".<name>.kestry-<pid>-<n>.tmp", a regular file): while this run holds --out no
// other run writes there, so every one is the remains of a run that was killed before its
// rename, whatever process now has the number in its name. Without the lock nothing is
// removed. Returns how many were removed.
[[nodiscard]] Result<std::uint64_t> remove_dead_temp_files(const HeldFolders& held,
                                                           const std::filesystem::path& out);

// An in-place run killed while it rewrote a photo leaves the photo's temporary copy beside it in
// the export. Every run reads the export, so every run removes them, holding the export's lock
// while it does (an in-place run holds it already): no in-place run is writing one meanwhile.
// An export another run holds, or that offers no lock, is left as it is. Returns the line to
// show: how many went, or why those found could not go; none when there were none.
[[nodiscard]] std::optional<std::string> remove_dead_photo_temp_files(
    const HeldFolders& held, const Project& project, const LockFolder& lock = lock_folder);

// The line that tells how many remove_dead_temp_files removed from --out.
[[nodiscard]] std::string dead_temp_files_line(std::uint64_t removed,
                                               const std::filesystem::path& out);

}  // namespace kestry
