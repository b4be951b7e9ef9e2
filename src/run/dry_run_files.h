#pragma once

// What a dry run (the window's Check only) writes into --out before its record: the LiDAR check
// points its verification picks. A dry run that then stops or fails leaves no record to vouch
// for them, and a file nothing vouches for would stop the same command, and Make the package,
// in that folder; so what was there before is kept, and put back.

#include <filesystem>
#include <optional>
#include <string>

namespace kestry {

struct DryRunBefore {
  std::filesystem::path check_points;  // --out joined with verify/las_check_points.csv
  std::optional<std::string> bytes;    // what it held; none: nothing was there
  bool verify_folder_there = false;    // whether --out held verify/ already
};

// What --out holds where a dry run's verification writes, kept before it does.
[[nodiscard]] DryRunBefore keep_before_dry_run(const std::filesystem::path& out);

// Puts it back: the earlier check points, or none, and no verify/ folder the dry run made and
// left empty. Best effort: what cannot be put back stays as the dry run left it.
void put_back_after_dry_run(const DryRunBefore& before);

}  // namespace kestry
