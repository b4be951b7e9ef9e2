#include "verify/package_coverage.h"

#include "base/utf8.h"
#include "manifest/files_written.h"
#include "verify/mask_check.h"
#include "verify/package_paths.h"

#include <system_error>

#include <fmt/format.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// images/ must be a folder of this package when the manifest records photos delivered into it:
// without one the image checks would see nothing and pass on nothing. The photos of a link-mode
// package are links into the export; the folder that holds them is not.
std::optional<std::string> images_folder_failure(const fs::path& package,
                                                 const Manifest& manifest) {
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
  return fmt::format(
      "images/: the manifest records {} delivered images and {}, so not one of them can be "
      "checked; copy the package whole from where the run wrote it, or run kestry prep again",
      manifest.images->images.size(),
      found);
}

}  // namespace

std::vector<std::string> package_coverage_failures(const fs::path& package,
                                                   const Manifest& manifest) {
  std::vector<std::string> failures;
  if (manifest.run_finished == false) {
    failures.push_back(fmt::format(
        "{}: the run that wrote this package stopped before it finished (its manifest is marked "
        "unfinished), so files may be missing, cut short or left from an earlier run; run kestry "
        "prep again",
        MANIFEST_FILE_NAME));
  }
  if (auto images = images_folder_failure(package, manifest)) failures.push_back(*images);
  // A written file reached through a link out of the package is not hashed: a file elsewhere
  // that happens to match proves nothing about this package.
  FileDigests inside;
  for (const WrittenFile& file : manifest.sha256_of_every_file_written) {
    if (!recorded_path_outside(file.path)) {
      if (auto out = link_out_of_package(package, package / file.path)) {
        failures.push_back(fmt::format("{}: {}", display_path(file.path), *out));
        continue;
      }
    }
    inside.push_back(file);
  }
  for (std::string& failure : check_files_written(package, inside)) {
    failures.push_back(std::move(failure));
  }
  for (std::string& failure : check_mask_files(package, manifest)) {
    failures.push_back(std::move(failure));
  }
  return failures;
}

}  // namespace kestry
