/*
 * Looks for a file of the package that can restore a changed file of the export, and if one is
 * found adds the copy command to the way on. The digest the run read the file with is the link
 * between the two sides: the manifest's read list gives it, and its written list is searched for
 * the same digest. Nothing is copied here.
 */
#include "verify/package_copies.h"

#include "base/sha256.h"
#include "base/utf8.h"
#include "verify/package_paths.h"

#include <algorithm>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// The digest the run read `relative` with: the manifest records each file read by its path as
// the run reached it, below one of the export's folders.
const std::string* digest_read(const Manifest& manifest, const fs::path& relative) {
  // A recorded /data/export/Scanner1/x.las is cut to Scanner1/x.las before it is compared, so
  // where the export lay during the run does not matter. The result points into the manifest and
  // lives no longer than it.
  for (const auto& [recorded, sha256] : manifest.export_.sha256_of_every_file_read) {
    if (recorded.parent_path().filename() / recorded.filename() == relative) return &sha256;
  }
  return nullptr;
}

}  // namespace

void copy_back_from_package(WayOn& way,
                            const Manifest& manifest,
                            const fs::path& package,
                            const fs::path& export_dir,
                            const fs::path& relative,
                            JudgedFiles& judged) {
  const std::string* read = digest_read(manifest, relative);
  if (read == nullptr || relative.empty()) return;
  const fs::path target = export_dir / relative;
  std::error_code ec;
  if (!fs::is_directory(target.parent_path(), ec)) return;
  for (const WrittenFile& file : manifest.sha256_of_every_file_written) {
    if (!same_hex_digest(file.sha256, *read) || recorded_path_outside(file.path)) continue;
    if (link_out_of_package(package, package / file.path)) continue;
    auto judgement = judged.find(file.path);
    if (judgement == judged.end()) {
      judgement = judged.emplace(file.path, check_file_written(package, file)).first;
    }
    // A copy that was itself changed is no source; a later written file with the same digest may
    // still be one.
    if (judgement->second) continue;
    way.put_back.clear();
    way.put_back_by.push_back(
        PutBackCommand{fmt::format("{} in {} as the run read it, from this package's copy of it",
                                   display_path(relative),
                                   display_path(export_dir)),
                       {"cp", absolute_lexically(package / file.path).native(), target.native()}});
    return;
  }
}

}  // namespace kestry
