#pragma once

// The session log, kestry-gui.log in the program's configuration folder, where every run of
// the user and a fatal error are appended, and the UTC time stamps its records carry.

#include "base/platform.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace kestry {

// kestry-gui.log in the configuration folder; none when no folder is known. Creates nothing.
[[nodiscard]] std::optional<std::filesystem::path> session_log_path(const EnvLookup& env);

// "YYYY-MM-DDTHH:MM:SSZ", truncated to the whole second; "(clock before 1970)" for a moment
// before the epoch.
[[nodiscard]] std::string format_utc_timestamp(std::chrono::system_clock::time_point time);

// The time stamp of now.
[[nodiscard]] std::string utc_timestamp();

}  // namespace kestry
