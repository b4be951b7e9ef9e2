#include "run/dry_run_files.h"

#include "base/platform.h"
#include "project/export_files.h"
#include "verify/check_points.h"

#include <system_error>

#include <unistd.h>

namespace kestry {

namespace fs = std::filesystem;

DryRunBefore keep_before_dry_run(const fs::path& out) {
  DryRunBefore before;
  before.check_points = out / CHECK_POINTS_FILE;
  std::error_code ec;
  before.verify_folder_there = fs::exists(fs::symlink_status(out / "verify", ec));
  if (fs::is_regular_file(fs::symlink_status(before.check_points, ec))) {
    if (auto bytes = read_file_bytes(before.check_points)) before.bytes = std::move(*bytes);
  }
  return before;
}

void put_back_after_dry_run(const DryRunBefore& before) {
  if (before.bytes) {
    (void)write_file_atomic(before.check_points, std::string_view(*before.bytes));
    return;
  }
  (void)::unlink(before.check_points.c_str());
  if (!before.verify_folder_there) (void)::rmdir(before.check_points.parent_path().c_str());
}

}  // namespace kestry
