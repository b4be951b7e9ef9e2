#include "project/capture_checks.h"

#include "base/number_text.h"
#include "base/utf8.h"
#include "project/check_export.h"
#include "project/input_names.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>

#include <fmt/format.h>

namespace kestry {

namespace {

namespace fs = std::filesystem;

constexpr double DAY_S = 86400.0;

// A time of day as hh:mm:ss, the seconds cut.
std::string clock_text(double seconds_of_day) {
  const auto s = static_cast<std::uint64_t>(std::fmod(std::max(seconds_of_day, 0.0), DAY_S));
  return fmt::format("{:02}:{:02}:{:02}", s / 3600, s % 3600 / 60, s % 60);
}

std::string span_text(DaySpan span) {
  return fmt::format(
      "{} to {}", clock_text(span.start_s), clock_text(span.start_s + span.length_s));
}

std::string hours_text(double seconds) { return format_fixed(std::fabs(seconds) / 3600.0, 1); }

// The photos' first and last GPSTime, when they read as seconds since 1970 (not since the
// week's start): only then do the photos carry their day.
std::optional<std::pair<double, double>> photo_moments(const Project& project) {
  // 1980-01-06, the start of GPS time: a seconds-of-week clock never comes near it.
  constexpr double GPS_EPOCH_S = 315964800.0;
  double first = std::numeric_limits<double>::infinity();
  double last = -first;
  for (const Frame& frame : project.frames) {
    if (!std::isfinite(frame.gps_time)) continue;
    first = std::min(first, frame.gps_time);
    last = std::max(last, frame.gps_time);
  }
  if (!(first >= GPS_EPOCH_S)) return std::nullopt;
  return std::pair{first, last};
}

// What the capture's info.json says it is, where it says it, as a clause to follow "another
// day's" or "another site's".
std::string capture_identity(const Project& project) {
  if (!project.capture_info) return {};
  std::vector<std::string> parts;
  const std::string_view name = trim_white_space(project.capture_info->prj_name);
  if (!name.empty() && name != project.project_name) {
    parts.push_back(fmt::format("of another project, {} (this export's is {})",
                                quote_text(name),
                                quote_text(project.project_name)));
  } else if (!name.empty()) {
    parts.push_back(
        fmt::format("though its info.json names this export's project, {}", quote_text(name)));
  }
  const std::string_view serial = trim_white_space(project.capture_info->dev_sn);
  if (!serial.empty()) {
    parts.push_back(fmt::format("recorded by the device {}", quote_text(serial)));
  }
  std::string out;
  for (const std::string& part : parts) out += ", " + part;
  return out;
}

constexpr std::string_view CAPTURE_TAKEN_FOR_THIS_SCAN =
    "Its fixes, its geoid separation and its receiver would be taken for this scan's";

// A receiver's clock and the photos' may disagree by the leap seconds between their time scales
// and a little more: a capture of the scan itself always comes within this of its photos.
constexpr double CAPTURE_CLOCK_MARGIN_S = 60.0;

// A start time without a zone is a local clock's, of a zone between 12 hours behind UTC and 14
// ahead. A capture is started before its first photo, and a scan's first photos come within
// hours of its start even where the export holds a later part of the capture only.
constexpr double ZONE_BEHIND_S = 12.0 * 3600.0;
constexpr double ZONE_AHEAD_S = 14.0 * 3600.0;
constexpr double CAPTURE_BEFORE_PHOTOS_S = 6.0 * 3600.0;
// A clock that reads a year or more before the photos was never set (a device's clock starts
// from a fixed date such as 2000-01-01 until it is).
constexpr double UNSET_CLOCK_BEFORE_S = 366.0 * DAY_S;

// A receiver on the scanner stays within a couple of metres of its cameras; a grid's datum and
// the receiver's own still in use lie up to 852 m apart (TWD67 against WGS 84). A capture farther
// from the photos than this, at the photos' own times, was recorded somewhere else.
constexpr double CAPTURE_PLACE_LIMIT_M = 1500.0;

std::string distance_text(double metres) {
  return metres >= 1000.0 ? format_fixed(metres / 1000.0, 1) + " km"
                          : format_fixed(metres, 0) + " m";
}

// Where the receiver was at the photos' own times against where the .PosC puts the photos: the
// smallest distance and the photo it is found at. None when no photo pairs with a fix, or the
// export's geodetic columns are a local frame (all at 0, 0) with no place to compare.
struct PlaceGap {
  double distance_m = std::numeric_limits<double>::infinity();
  const Frame* at = nullptr;
};

std::optional<PlaceGap> capture_place_gap(const Project& project) {
  if (!project.rtk_fixes || project.frames.empty()) return std::nullopt;
  if (null_island_verdict(project).status == GuardStatus::Trip) return std::nullopt;
  const std::vector<RtkFix>& fixes = *project.rtk_fixes;
  PlaceGap gap;
  for (const Frame& frame : project.frames) {
    if (!std::isfinite(frame.latitude) || !std::isfinite(frame.longitude)) continue;
    const auto found = photo_fix(fixes, frame.gps_time);
    if (!found) continue;
    const RtkFix& fix = fixes[found->index];
    const double d =
        ground_distance_m(frame.latitude, frame.longitude, fix.latitude, fix.longitude);
    if (gap.at == nullptr || d < gap.distance_m) gap = PlaceGap{d, &frame};
  }
  if (gap.at == nullptr) return std::nullopt;
  return gap;
}

// The date of a moment, "yyyy-mm-dd".
std::string date_text(double seconds) { return civil_time_text(seconds).substr(0, 10); }

}  // namespace

CaptureDay capture_day(const Project& project) {
  CaptureDay day;
  if (!project.capture_info) return day;
  const std::string_view text = trim_white_space(project.capture_info->start_time);
  const auto photos = photo_moments(project);
  if (text.empty() || !photos) return day;
  const auto [first, last] = *photos;
  const auto start = capture_start_time(text);
  if (!start) {
    day.kind = CaptureDay::Kind::Unreadable;
    return day;
  }
  if (start->seconds <= first - UNSET_CLOCK_BEFORE_S) {
    day.kind = CaptureDay::Kind::Unset;
    day.why = fmt::format("{} years before the photos of this export (taken on {} UTC)",
                          format_fixed((first - start->seconds) / (365.25 * DAY_S), 1),
                          date_text(first));
    return day;
  }
  // The latest and the earliest a start may read on its own clock.
  const double ahead = start->utc ? 0.0 : ZONE_AHEAD_S;
  const double behind = start->utc ? 0.0 : ZONE_BEHIND_S;
  const double latest = last + ahead + CAPTURE_CLOCK_MARGIN_S;
  const double earliest = first - behind - CAPTURE_BEFORE_PHOTOS_S;
  if (start->seconds >= earliest && start->seconds <= latest) {
    day.kind = CaptureDay::Kind::Same;
    return day;
  }
  day.kind = CaptureDay::Kind::Another;
  const std::string date = date_text(start->seconds);
  day.same_date = date == date_text(first) || date == date_text(last);
  // How far the start, read on the clock nearest the photos, still lies from them.
  const bool late = start->seconds > latest;
  const double apart = late ? start->seconds - ahead - last : first - (start->seconds + behind);
  std::string clock;
  if (start->utc) {
    clock = fmt::format("that start, {} UTC,", civil_time_text(start->seconds));
  } else {
    clock =
        fmt::format("read on a clock as far {} UTC as any time zone's ({} hours), that start still",
                    late ? "ahead of" : "behind",
                    late ? "14" : "12");
  }
  if (late) {
    day.why = fmt::format("{} comes {} hours after the last photo", clock, hours_text(apart));
  } else {
    day.why = fmt::format(
        "{} comes {} hours before the first photo, and a capture is begun at most {} hours "
        "before its photos",
        clock,
        hours_text(apart),
        format_fixed(CAPTURE_BEFORE_PHOTOS_S / 3600.0, 0));
  }
  return day;
}

std::optional<std::string> capture_log_without_fix(const Project& project,
                                                   const RtkGga& log,
                                                   const fs::path& rtk) {
  for (const RtkFix& sentence : log.sentences) {
    if (has_fix(sentence)) return std::nullopt;
  }
  const std::string holds =
      log.sentences.empty()
          ? fmt::format(
                "of its {} lines, {} are no checksummed NMEA sentence and {} no timed GGA sentence",
                format_uint(log.lines),
                format_uint(log.bad_checksums),
                format_uint(log.rejected))
          : fmt::format(
                "its {} GGA sentences carry no position, as a receiver without a fix writes them: "
                "its receiver had no fix",
                format_uint(log.sentences.size()));
  return fmt::format(
      "the raw capture's GNSS log {} holds no fix: {}. It gives the photos no fix class and the "
      "altitudes no geoid separation, and the capture is read as {}",
      display_path(rtk),
      holds,
      project.capture_info ? "its info.json alone would be" : "if --raw had not been given");
}

Result<void> check_capture_log(const Project& project,
                               const RtkGga& log,
                               const fs::path& raw,
                               const fs::path& rtk) {
  std::vector<double> clock_times;
  for (const RtkFix& sentence : log.sentences) {
    if (carries_clock(sentence)) clock_times.push_back(sentence.time_of_day_s);
  }
  std::vector<double> photo_times;
  photo_times.reserve(project.frames.size());
  for (const Frame& frame : project.frames) photo_times.push_back(frame.gps_time);
  const std::optional<DaySpan> sentences = day_span(clock_times);
  const std::optional<DaySpan> photos = day_span(photo_times);
  if (!sentences || !photos || day_spans_meet(*sentences, *photos, CAPTURE_CLOCK_MARGIN_S)) {
    return {};
  }
  return fail(ToolError::Refused{fmt::format(
      "--raw {}: its GNSS log {} runs from {} (time of day, UTC), and the photos of this export "
      "were taken from {}: not one of its sentences comes within a minute of the photos, so the "
      "capture was recorded at other hours than this scan{}. {}. Give the raw capture folder of "
      "this scan, the one whose GPS/Rtk/rtk.gga covers {}, or leave --raw out",
      display_path(raw),
      display_path(rtk),
      span_text(*sentences),
      span_text(*photos),
      capture_identity(project),
      CAPTURE_TAKEN_FOR_THIS_SCAN,
      span_text(*photos))});
}

Result<void> check_capture_day(const Project& project, const fs::path& raw, const fs::path& info) {
  const CaptureDay day = capture_day(project);
  if (day.kind != CaptureDay::Kind::Another) return {};
  const auto [first, last] = *photo_moments(project);
  return fail(ToolError::Refused{fmt::format(
      "--raw {}: its info.json {} says the capture started {}, and the photos of this export "
      "were taken from {} to {} UTC: {}, so the capture is {}{}. {}. Give the raw "
      "capture folder of this scan, the one whose info.json starts on {}, or leave --raw out",
      display_path(raw),
      display_path(info),
      quote_text(project.capture_info->start_time),
      civil_time_text(first),
      civil_time_text(last),
      day.why,
      day.same_date ? "another scan's of the same day" : "another day's",
      capture_identity(project),
      CAPTURE_TAKEN_FOR_THIS_SCAN,
      date_text(first))});
}

Result<void> check_capture_place(const Project& project, const fs::path& raw, const fs::path& rtk) {
  const std::optional<PlaceGap> gap = capture_place_gap(project);
  if (!gap || gap->distance_m <= CAPTURE_PLACE_LIMIT_M) return {};
  return fail(ToolError::Refused{fmt::format(
      "--raw {}: its GNSS log {} puts the receiver {} from where the .PosC puts the photos at the "
      "same times (at its nearest, by the photo {}), farther than the {} that a receiver on the "
      "scanner and a shift between datums (852 m at the most, TWD67's) account for, so the "
      "capture is another site's{}. {}. Give the raw capture folder of this scan, the one "
      "recorded with these photos, or leave --raw out",
      display_path(raw),
      display_path(rtk),
      distance_text(gap->distance_m),
      quote_text(gap->at->name()),
      distance_text(CAPTURE_PLACE_LIMIT_M),
      capture_identity(project),
      CAPTURE_TAKEN_FOR_THIS_SCAN)});
}

std::vector<std::string> capture_notes(const Project& project) {
  std::vector<std::string> notes;
  if (project.rtk_log_without_fix) notes.push_back(*project.rtk_log_without_fix);
  if (!project.capture_info) return notes;
  const CaptureDay day = capture_day(project);
  const std::string start = quote_text(trim_white_space(project.capture_info->start_time));
  if (day.kind == CaptureDay::Kind::Unreadable) {
    notes.push_back(fmt::format(
        "the raw capture's info.json says the capture started {}, which reads as no date and "
        "time, so the capture's day was not checked against the photos'",
        start));
  } else if (day.kind == CaptureDay::Kind::Unset) {
    notes.push_back(fmt::format(
        "the raw capture's info.json says the capture started {}, {}: the device's clock was "
        "not set, so the capture's day was not checked against the photos'",
        start,
        day.why));
  }
  const std::string_view name = trim_white_space(project.capture_info->prj_name);
  if (name.empty() || project.project_name.empty() || name == project.project_name) {
    return notes;
  }
  std::vector<std::string_view> compared;
  if (project.rtk_fixes) compared.push_back("its hours");
  if (day.kind == CaptureDay::Kind::Same) compared.push_back("its day");
  if (capture_place_gap(project)) compared.push_back("its place");
  std::string agree;
  for (std::size_t i = 0; i < compared.size(); ++i) {
    if (i > 0) agree += i + 1 == compared.size() ? " and " : ", ";
    agree += compared[i];
  }
  const bool one = compared.size() == 1 && compared[0] != "its hours";
  agree = compared.empty() ? "nothing else it holds could be compared with this scan's"
                           : agree + (one ? " does" : " do") + " not tell it from this scan's";
  notes.push_back(fmt::format(
      "the raw capture's info.json names the project {} where this export's files are named {}; "
      "{}, so it is used as this scan's. If it is another scan's, run again with this scan's raw "
      "capture folder",
      quote_text(name),
      quote_text(project.project_name),
      agree));
  return notes;
}

namespace {

// What differs in a capture the run refuses as another scan's, without the way on a run gives:
// for a re-check and the window, which offer no run on it.
std::string other_hours_text(const Project& project, const RtkGga& log, const fs::path& rtk) {
  std::vector<double> clock_times;
  for (const RtkFix& sentence : log.sentences) {
    if (carries_clock(sentence)) clock_times.push_back(sentence.time_of_day_s);
  }
  std::vector<double> photo_times;
  for (const Frame& frame : project.frames) photo_times.push_back(frame.gps_time);
  const std::optional<DaySpan> sentences = day_span(clock_times);
  const std::optional<DaySpan> photos = day_span(photo_times);
  if (!sentences || !photos) return {};
  return fmt::format(
      "its GNSS log {} runs from {} (time of day, UTC), and this scan's photos were taken from "
      "{}, so it was recorded at other hours{}",
      display_path(rtk),
      span_text(*sentences),
      span_text(*photos),
      capture_identity(project));
}

std::string other_day_text(const Project& project, const fs::path& info) {
  const CaptureDay day = capture_day(project);
  const auto moments = photo_moments(project);
  if (day.kind != CaptureDay::Kind::Another || !moments) return {};
  return fmt::format(
      "its info.json {} says the capture started {}, and this scan's photos were taken from {} "
      "to {} UTC: {}, so the capture is {}{}",
      display_path(info),
      quote_text(project.capture_info->start_time),
      civil_time_text(moments->first),
      civil_time_text(moments->second),
      day.why,
      day.same_date ? "another scan's of the same day" : "another day's",
      capture_identity(project));
}

std::string other_place_text(const Project& project, const fs::path& rtk) {
  const std::optional<PlaceGap> gap = capture_place_gap(project);
  if (!gap) return {};
  return fmt::format(
      "its GNSS log {} puts the receiver {} from where this scan's photos were at the same times "
      "(at its nearest, by the photo {}), so the capture is another site's{}",
      display_path(rtk),
      distance_text(gap->distance_m),
      quote_text(gap->at->name()),
      capture_identity(project));
}

CaptureJudgement::AnotherScan another_scan(const ToolError& refused, std::string why) {
  const auto* refusal = std::get_if<ToolError::Refused>(&refused.value);
  return CaptureJudgement::AnotherScan{
      refusal != nullptr ? refusal->message : format_tool_error(refused), std::move(why)};
}

}  // namespace

Result<CaptureJudgement> judge_raw_capture(Project& project, const fs::path& raw) {
  std::error_code ec;
  const fs::file_status status = fs::status(raw, ec);
  if (!fs::is_directory(status)) {
    const bool nothing = ec ? names_nothing(ec) : !fs::exists(status);
    const std::string found = nothing ? "there is no folder at that path"
                              : ec    ? "it cannot be looked at: " + os_error_text(ec)
                                      : "it is a file, not a folder";
    return fail(ToolError::Refused{
        fmt::format("--raw {}: {}. Give the raw capture folder of this scan, the one that holds "
                    "INFO/info.json or GPS/Rtk/rtk.gga, or leave --raw out",
                    display_path(raw),
                    found)});
  }
  for (const auto& [candidates, role] :
       {std::pair{std::span(INFO_FILE_CANDIDATES), "the raw capture's info file"},
        std::pair{std::span(RTK_FILE_CANDIDATES), "the raw capture's GNSS log"}}) {
    for (const std::string_view candidate : candidates) {
      if (auto ok = refuse_irregular_input(raw / fs::path(std::string(candidate)), role); !ok) {
        return std::unexpected(std::move(ok.error()));
      }
    }
  }
  CaptureJudgement judgement;
  judgement.info = find_raw_file(raw, INFO_FILE_CANDIDATES);
  judgement.rtk = find_raw_file(raw, RTK_FILE_CANDIDATES);
  if (!judgement.info && !judgement.rtk) {
    return fail(ToolError::Refused{fmt::format(
        "--raw {}: neither INFO/info.json nor GPS/Rtk/rtk.gga is there", display_path(raw))});
  }
  project.capture_info.reset();
  project.rtk_fixes.reset();
  project.rtk_log_without_fix.reset();
  project.rtk_first_fix.reset();
  if (judgement.info) {
    auto capture = read_capture_info(*judgement.info);
    if (!capture) return std::unexpected(std::move(capture.error()));
    project.capture_info = std::move(*capture);
  }
  if (judgement.rtk) {
    auto gga = read_rtk_gga(*judgement.rtk);
    if (!gga) return std::unexpected(std::move(gga.error()));
    project.rtk_first_fix = gga->first_fix;
    // A receiver that never had a fix (indoors, in a tunnel) leaves nothing to take or compare.
    project.rtk_log_without_fix = capture_log_without_fix(project, *gga, *judgement.rtk);
    if (!project.rtk_log_without_fix) {
      if (auto ok = check_capture_log(project, *gga, raw, *judgement.rtk); !ok) {
        judgement.another_scan =
            another_scan(ok.error(), other_hours_text(project, *gga, *judgement.rtk));
        return judgement;
      }
      // Whatever the run takes from the log comes from its fixes at the photos' times: a
      // receiver that ran overnight elsewhere lends nothing of its night.
      project.rtk_fixes = fixes_at_photos(gga->sentences, project.frames);
    }
  }
  if (judgement.info) {
    if (auto ok = check_capture_day(project, raw, *judgement.info); !ok) {
      judgement.another_scan = another_scan(ok.error(), other_day_text(project, *judgement.info));
      return judgement;
    }
  }
  if (judgement.rtk) {
    if (auto ok = check_capture_place(project, raw, *judgement.rtk); !ok) {
      judgement.another_scan = another_scan(ok.error(), other_place_text(project, *judgement.rtk));
      return judgement;
    }
  }
  return judgement;
}

}  // namespace kestry
