#pragma once

// The raw capture folder named with --raw: the capture's info.json and the receiver's NMEA log.

#include "geo/tool_error.h"
#include "project/project.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

inline constexpr std::array<std::string_view, 3> INFO_FILE_CANDIDATES = {
    "INFO/info.json", "info.json", "INFO\\info.json"};
inline constexpr std::array<std::string_view, 3> RTK_FILE_CANDIDATES = {
    "GPS/Rtk/rtk.gga", "rtk.gga", "GPS\\Rtk\\rtk.gga"};

// The first candidate below the folder that is a regular file (links followed).
[[nodiscard]] std::optional<std::filesystem::path> find_raw_file(
    const std::filesystem::path& raw_folder, std::span<const std::string_view> candidates);

[[nodiscard]] Result<CaptureInfo> parse_capture_info(std::string_view text);
[[nodiscard]] Result<CaptureInfo> read_capture_info(const std::filesystem::path& path);

struct RtkGga {
  std::vector<RtkFix> fixes;
  std::uint64_t lines = 0;          // lines not empty after trimming
  std::uint64_t bad_checksums = 0;  // of those, the ones that are not a checksummed sentence
  std::uint64_t rejected = 0;       // checksummed sentences that gave no fix
};

[[nodiscard]] Result<RtkGga> parse_rtk_gga(std::string_view text,
                                           const std::filesystem::path& path);
[[nodiscard]] Result<RtkGga> read_rtk_gga(const std::filesystem::path& path);

// An NMEA ddmm.mmmm (k = 2) or dddmm.mmmm (k = 3) angle with its hemisphere letter, degrees.
[[nodiscard]] std::optional<double> parse_nmea_angle(std::string_view number,
                                                     std::string_view hemisphere,
                                                     std::size_t degree_digits);

struct NearestFix {
  double hdop = 0.0;
  double dt_s = 0.0;  // time-of-day distance to the fix
  std::uint8_t quality = 0;
  std::uint8_t satellites = 0;
};

// A stretch of the day: from `start_s` (seconds after midnight) on for `length_s` seconds,
// running on past midnight when it ends after 86400 s.
struct DaySpan {
  double start_s = 0.0;
  double length_s = 0.0;
};

// The shortest stretch of the day that holds every time of `times` (each taken as its time of
// day, as nearest_gga_fix takes an epoch): the whole day less the longest gap between two of
// them, so that a capture across midnight is one stretch. None when no time is finite.
[[nodiscard]] std::optional<DaySpan> day_span(std::span<const double> times);

// Whether two stretches of the day share a moment once `margin_s` is added at each end of `a`.
[[nodiscard]] bool day_spans_meet(DaySpan a, DaySpan b, double margin_s);

// How far in time a photo and a fix may lie apart and still be paired.
inline constexpr double FIX_PAIRING_WINDOW_S = 0.5;

struct FixInTime {
  std::size_t index = 0;  // into the fixes as given
  double dt_s = 0.0;      // time-of-day distance to the fix
};

// The fix nearest in time of day to a GPSTime epoch, however far: the fixes in file order, a
// log that runs on past midnight included. None only when there are no fixes.
[[nodiscard]] std::optional<FixInTime> nearest_fix_in_time(std::span<const RtkFix> fixes,
                                                           double epoch_s);

// The fix nearest in time of day to a GPSTime epoch, when it is within the pairing window.
[[nodiscard]] std::optional<NearestFix> nearest_gga_fix(std::span<const RtkFix> fixes,
                                                        double epoch_s);

// The straight-line distance in metres between two points on the ellipsoid, in degrees: for
// points metres to tens of kilometres apart, as good as the distance along the ground.
[[nodiscard]] double ground_distance_m(double lat_a, double lon_a, double lat_b, double lon_b);

// A capture's start time as its info.json writes it ("2025-03-15 10:30:15"; "/" between the
// date's parts or a "T" before the time are read too), as seconds since 1970-01-01 read as if
// the clock were UTC's. None when the text is no such date and time.
[[nodiscard]] std::optional<double> civil_time_seconds(std::string_view text);

// One line when the capture's info.json names another project than this export's (the export
// records no device serial to compare): a capture that came through the checks of its day and
// its place is taken all the same, and the line says so. None when the names agree or either
// is missing.
[[nodiscard]] std::optional<std::string> capture_project_note(const Project& project);

// Seconds since 1970-01-01 as "yyyy-mm-dd hh:mm:ss", the fraction cut.
[[nodiscard]] std::string civil_time_text(double seconds);

}  // namespace kestry
