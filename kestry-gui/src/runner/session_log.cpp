/*
 * Joins the log's name to the configuration folder and turns clock readings into UTC stamps by
 * calendar arithmetic alone, so the local time zone plays no part.
 */
#include "runner/session_log.h"

#include <fmt/format.h>

namespace kestry {

std::optional<std::filesystem::path> session_log_path(const EnvLookup& env) {
  auto folder = config_folder(env);
  if (!folder) return std::nullopt;
  return *folder / "kestry-gui.log";
}

std::string format_utc_timestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor rounds towards the past: 1 ms before the epoch becomes -1 s and the next line catches
  // it, where a cast would give 0.
  const auto seconds = floor<std::chrono::seconds>(time);
  if (seconds.time_since_epoch().count() < 0) return "(clock before 1970)";
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss clock{seconds - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z",
                     static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()),
                     clock.hours().count(),
                     clock.minutes().count(),
                     clock.seconds().count());
}

std::string utc_timestamp() { return format_utc_timestamp(std::chrono::system_clock::now()); }

}  // namespace kestry
