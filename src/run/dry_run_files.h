#pragma once

// What a dry run (the window's Check only) writes into --out before its record: the LiDAR check
// points its verification picks. A dry run that then stops or fails leaves no record to vouch
// for them, and a file nothing vouches for would stop the same command, and Make the package,
// in that folder; so what was there before is kept, and put back. A dry run killed outright
// puts nothing back: its journal names the check points, and the next run takes them as that
// run's.

#include "base/write_journal.h"
#include "geo/tool_error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestry {

struct DryRunBefore {
  std::filesystem::path check_points;  // --out joined with verify/las_check_points.csv
  std::optional<std::string> bytes;    // what it held; none: nothing was there
  bool verify_folder_there = false;    // whether --out held verify/ already
};

// What --out holds where a dry run's verification writes, kept before it does.
[[nodiscard]] DryRunBefore keep_before_dry_run(const std::filesystem::path& out);

// Puts it back: the earlier check points, or none, and no verify/ folder the dry run made and
// left empty. Best effort: what cannot be put back stays as the dry run left it, and the
// answer is false.
bool put_back_after_dry_run(const DryRunBefore& before);

// The journal of a dry run into `out`, started before it writes its check points, carrying on
// `carried` (the files an earlier run's journal names that are still there). Refused, naming
// the journal, when it cannot be written.
[[nodiscard]] Result<WriteJournal> start_dry_run_journal(
    const std::filesystem::path& out, const std::vector<std::filesystem::path>& carried);

}  // namespace kestry
