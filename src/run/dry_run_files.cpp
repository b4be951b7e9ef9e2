/*
 * Snapshots the check points file in memory before a dry run writes, and restores it from that
 * snapshot afterwards. The snapshot and the journal must both come before the check points are
 * written. The snapshot lives only in the DryRunBefore value, so the caller has to hold it until
 * the run's outcome is known.
 */
#include "run/dry_run_files.h"

#include "base/platform.h"
#include "base/utf8.h"
#include "project/export_files.h"
#include "verify/check_points.h"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

namespace kestry {

namespace fs = std::filesystem;

DryRunBefore keep_before_dry_run(const fs::path& out) {
  DryRunBefore before;
  before.check_points = out / CHECK_POINTS_FILE;
  std::error_code ec;
  // The link itself is looked at, so even a dangling link named verify counts as there.
  before.verify_folder_there = fs::exists(fs::symlink_status(out / "verify", ec));
  if (fs::is_regular_file(fs::symlink_status(before.check_points, ec))) {
    if (auto bytes = read_file_bytes(before.check_points)) before.bytes = std::move(*bytes);
  }
  return before;
}

bool put_back_after_dry_run(const DryRunBefore& before) {
  // An empty file still has bytes to restore: the test is whether the optional is set, not its
  // length.
  if (before.bytes) return !write_file_atomic(before.check_points, std::string_view(*before.bytes));
  // ENOENT counts as success, since the run may have stopped before writing the file.
  const bool removed = ::unlink(before.check_points.c_str()) == 0 || errno == ENOENT;
  // rmdir removes only an empty folder, and its failure does not change the answer.
  if (!before.verify_folder_there) (void)::rmdir(before.check_points.parent_path().c_str());
  return removed;
}

Result<WriteJournal> start_dry_run_journal(const fs::path& out,
                                           const std::vector<fs::path>& carried) {
  auto started = WriteJournal::start(out, new_journal_id(), {}, carried, true);
  if (started) return std::move(*started);
  const fs::path path = out / WRITE_JOURNAL_FILE_NAME;
  // No room for it is no fault of the file's: the error says the disk is full, and the run's
  // last line what to do.
  if (is_disk_full(started.error())) return fail(ToolError::Io{path, started.error()});
  return fail(ToolError::Refused{fmt::format(
      "{} could not be written ({}): Kestry keeps its journal there before it writes its check "
      "points into {}, so that a check cut short can be told from yours. Make {} a file this "
      "run may replace (one made immutable: chattr -i it; a folder or a link of that name: move "
      "it away), or choose another --out folder",
      display_path(path),
      os_error_text(started.error()),
      display_path(out),
      WRITE_JOURNAL_FILE_NAME)});
}

}  // namespace kestry
