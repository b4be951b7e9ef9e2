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

// The log as read: every GGA sentence whose time reads, in file order. A sentence without a fix
// (quality 0, or no position) still carries the receiver's clock.
struct RtkGga {
  std::vector<RtkFix> sentences;
  std::uint64_t lines = 0;          // lines not empty after trimming
  std::uint64_t bad_checksums = 0;  // of those, the ones that are not a checksummed sentence
  std::uint64_t rejected = 0;       // checksummed sentences that are no timed GGA sentence
  // The first sentence that holds a fix, as its line reads, blanks trimmed: it tells this log
  // from another receiver's, whether the log was cut short or grew since.
  std::optional<std::string> first_fix;
};

[[nodiscard]] RtkGga parse_rtk_gga(std::string_view text);
[[nodiscard]] Result<RtkGga> read_rtk_gga(const std::filesystem::path& path);

// Whether a sentence holds a fix: a position and a fix quality other than 0.
[[nodiscard]] bool has_fix(const RtkFix& sentence);

// Whether a sentence's time is the receiver's clock: a receiver that has no time yet writes its
// sentences without a fix at 00:00:00.
[[nodiscard]] bool carries_clock(const RtkFix& sentence);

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
  std::size_t index = 0;  // into the sentences as given
  double dt_s = 0.0;      // time-of-day distance to the fix
};

// The fix a photo taken at a GPSTime epoch pairs with: of the sentences that hold a fix, the
// one nearest in time of day, on either side of 00:00 UTC and in a log that runs on past it,
// when it lies within the pairing window; of two as near, the one earlier in the log.
[[nodiscard]] std::optional<FixInTime> photo_fix(std::span<const RtkFix> sentences, double epoch_s);

// photo_fix's fix as the photo's tags take it.
[[nodiscard]] std::optional<NearestFix> nearest_gga_fix(std::span<const RtkFix> sentences,
                                                        double epoch_s);

// The receiver's log read at the photos' times: the fixes that photo_fix pairs with at least one
// of the photos, in log order. Whatever a run takes from a capture comes from these.
[[nodiscard]] std::vector<RtkFix> fixes_at_photos(std::span<const RtkFix> sentences,
                                                  std::span<const Frame> frames);

// The straight-line distance in metres between two points on the ellipsoid, in degrees: for
// points metres to tens of kilometres apart, as good as the distance along the ground.
[[nodiscard]] double ground_distance_m(double lat_a, double lon_a, double lat_b, double lon_b);

// A capture's start time as its info.json writes it, as seconds since 1970-01-01: "2025-03-15
// 10:30:15" ("/" between the date's parts, a "T" before the time, a fraction of a second and a
// zone such as "Z", "+08:00" or " UTC" after it are read too), "20250315_103015",
// "20250315103015", or seconds since 1970. Without a zone the clock is a local one, read as if it
// were UTC's; `utc` says whether it is UTC's. None when the text is no such time.
struct CaptureStart {
  double seconds = 0.0;
  bool utc = false;
};
[[nodiscard]] std::optional<CaptureStart> capture_start_time(std::string_view text);

// Seconds since 1970-01-01 as "yyyy-mm-dd hh:mm:ss", the fraction cut.
[[nodiscard]] std::string civil_time_text(double seconds);

}  // namespace kestry
