#pragma once

// Whether a run is writing the package that is to be checked, and how a refusal names whoever
// holds a folder's lock.

#include "base/platform.h"
#include "geo/tool_error.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace kestry {

// What the refusal says right after the folder's name when a Kestry run holds it.
inline constexpr std::string_view PACKAGE_BEING_WRITTEN = " is being written by a Kestry run";
// What it says when a process that is not Kestry holds it.
inline constexpr std::string_view PACKAGE_LOCKED = " holds a lock on it";

// Refuses a package folder whose lock another holds (a prep run holds its --out for as long as
// it writes): a check of it would judge a package half made. The text names the holder's
// process where the system tells it, and says how to go on when that process is stopped.
[[nodiscard]] Result<void> check_package_not_being_written(const std::filesystem::path& package);

// Whether the folder's file system offers locks at all: false only when asking for one is
// answered with ENOLCK (a network share without a lock service), where no run can hold the
// folder or tell a dead run's temporary file from another machine's live one.
[[nodiscard]] bool folder_offers_locks(const std::filesystem::path& folder);

// Who holds a folder, for a refusal: "another Kestry run (process N)" (`another` false: "a
// Kestry run ..."), "a process (N) that is not a Kestry run", or, with no process number, a
// process the system does not name.
[[nodiscard]] std::string lock_holder_text(const LockHolder& holder, bool another);

// What to do about the holder: `wait` for a running one; for a stopped one, that it will not
// end by itself (a stopped Kestry run not on a plain kill either), with the commands that
// resume it or end it.
[[nodiscard]] std::string lock_holder_advice(const LockHolder& holder, std::string_view wait);

}  // namespace kestry
