/*
 * Decides whether a folder holds a package's raw capture by two independent proofs, either of
 * which is enough: the first fix in the folder's log, or one file whose SHA-256 matches the
 * manifest. The log is tried first, which spares the hashing when it matches.
 */
#include "verify/capture_made_with.h"

#include "base/sha256.h"
#include "project/raw_capture.h"

#include <algorithm>
#include <system_error>

namespace kestry {
namespace {

namespace fs = std::filesystem;

bool log_starts_as_read(const Manifest& manifest, const fs::path& folder) {
  const std::optional<std::string>& first_fix = manifest.export_.raw_log_first_fix;
  if (!first_fix) return false;
  const std::optional<fs::path> rtk = find_raw_file(folder, RTK_FILE_CANDIDATES);
  if (!rtk) return false;
  const auto log = read_rtk_gga(*rtk);
  return log && log->first_fix == *first_fix;
}

bool file_as_read(const Manifest& manifest, const fs::path& folder) {
  // The caller has already checked that raw_dir is set.
  const fs::path& raw = *manifest.run_options.raw_dir;
  for (const auto& [recorded, sha256] : manifest.export_.sha256_of_every_file_read) {
    const fs::path below = recorded.lexically_relative(raw);
    // Skips files read from outside the capture: /card/export/x against /card/raw gives
    // ../export/x.
    if (below.empty() || below == "." ||
        std::find(below.begin(), below.end(), fs::path("..")) != below.end()) {
      continue;
    }
    const auto digest = sha256_file(folder / below);
    // A file that gives no digest proves nothing either way, so the search goes on.
    if (!digest) continue;
    if (same_hex_digest(digest_hex(*digest), sha256)) return true;
  }
  return false;
}

}  // namespace

bool holds_capture_made_with(const Manifest& manifest, const fs::path& folder) {
  if (!manifest.run_options.raw_dir || folder.empty()) return false;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return false;
  // A copy that stopped part way holds no file as the run read it: its log's start alone tells.
  return log_starts_as_read(manifest, folder) || file_as_read(manifest, folder);
}

}  // namespace kestry
