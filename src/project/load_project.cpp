#include "project/load_project.h"

#include "base/number_text.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "project/auxiliary.h"
#include "project/calibration.h"
#include "project/check_export.h"
#include "project/errors.h"
#include "project/export_files.h"
#include "project/input_digest.h"
#include "project/input_names.h"
#include "project/posc.h"
#include "project/posl.h"
#include "project/posl_fit.h"
#include "project/raw_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kestry {

namespace {

namespace fs = std::filesystem;

class ExportFolderCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "kestry.export"; }
  [[nodiscard]] std::string message(int) const override {
    return "not a directory; kestry prep takes the AUTOSOLVE folder holding Camera1, Camera2 and "
           "Scanner1";
  }
};

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool is_existing_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Whether a file name ends with `suffix`, byte for byte, as find_one_file_ending_in matches.
std::function<bool(const fs::path&)> ends_with(std::string_view suffix) {
  return [suffix = std::string(suffix)](const fs::path& name) {
    return std::string_view(name.native()).ends_with(suffix);
  };
}

template <class T>
void append(std::vector<T>& to, std::vector<T>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Steps 3 to 12 for one camera folder.
Result<void> load_camera(Project& project,
                         bool& unit_set,
                         const fs::path& folder,
                         std::string_view folder_name,
                         CameraId id) {
  const std::string suffix = posc_name_ending(folder_name);
  if (auto ok = refuse_irregular_inputs(
          folder, ends_with(suffix), fmt::format("{}'s .PosC", folder_name));
      !ok) {
    return ok;
  }
  auto posc_path = find_one_file_ending_in(folder, suffix);
  if (!posc_path) return std::unexpected(std::move(posc_path.error()));
  auto posc = read_posc(*posc_path, id);
  if (!posc) return std::unexpected(std::move(posc.error()));
  if (!unit_set) {
    project.unit = posc->unit;
    unit_set = true;
  } else if (posc->unit != project.unit) {
    return fail(ToolError::Refused{
        fmt::format("{} declares {} where Camera1 declares {}. One export has one linear unit (R3)",
                    display_path(*posc_path),
                    linear_unit_symbol(posc->unit),
                    linear_unit_symbol(project.unit))});
  }
  if (project.project_name.empty()) {
    std::string file = posc_path->filename().string();
    project.project_name = file.substr(0, file.size() - suffix.size());
  }
  if (auto r = record_input_file(project.files_read, *posc_path); !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto photo = read_camera_photo_size(folder);
  if (!photo) return std::unexpected(std::move(photo.error()));
  if (photo->photo) {
    if (auto r = record_input_file(project.files_read, *photo->photo); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  const fs::path param = folder / fmt::format("{}Param.txt", folder_name);
  auto camera = read_calibration(param, id, photo->size.width, photo->size.height, photo->photo);
  if (!camera) return std::unexpected(std::move(camera.error()));
  if (auto sized = check_photo_frame_sizes(folder, posc->frames, photo->size); !sized) {
    return std::unexpected(std::move(sized.error()));
  }
  project.cameras.push_back(std::move(*camera));
  if (auto r = record_input_file(project.files_read, param); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto ok = refuse_irregular_input(folder / "Metashape.txt",
                                       fmt::format("{}'s Metashape.txt", folder_name));
      !ok) {
    return ok;
  }
  auto aux = read_camera_auxiliary(folder, folder_name);
  if (!aux) return std::unexpected(std::move(aux.error()));

  std::vector<fs::path> aux_files = {
      folder / "Metashape.txt", folder / "ImgNameMap.csv", folder / "INSPose.dd"};
  if (auto orbit = find_one_file_ending_in(folder, fmt::format("_{}_OrbitPos.txt", folder_name))) {
    aux_files.push_back(*orbit);
  }
  for (auto& p : list_files_with_extension(folder, "kml")) aux_files.push_back(std::move(p));
  for (auto& p : list_files_with_extension(folder, "db")) aux_files.push_back(std::move(p));
  for (const fs::path& p : aux_files) {
    if (!is_existing_file(p)) continue;
    if (auto r = record_input_file(project.files_read, p); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  append(project.metashape_rows, std::move(aux->metashape_rows));
  append(project.orbit_rows, std::move(aux->orbit_rows));
  append(project.img_name_map, std::move(aux->img_name_map));
  append(project.kml_files, std::move(aux->kml_files));
  append(project.db_files, std::move(aux->db_files));
  project.inspose_rows += aux->inspose_rows;
  append(project.frames, std::move(posc->frames));
  return {};
}

Result<void> check_metashape_rows(const Project& project) {
  if (project.metashape_rows.empty()) return {};
  if (project.metashape_rows.size() != project.frames.size()) {
    return fail(ToolError::Refused{fmt::format(
        "Metashape.txt holds {} rows over {} .PosC rows; the bit-equality check in 6.5 compares "
        "them row for row",
        format_uint(project.metashape_rows.size()),
        format_uint(project.frames.size()))});
  }
  for (std::size_t i = 0; i < project.frames.size(); ++i) {
    const std::string& row = project.metashape_rows[i].image_name;
    const std::string& name = project.frames[i].name();
    if (row.size() != name.size() + 4 || row.compare(0, name.size(), name) != 0 ||
        row.compare(name.size(), 4, ".jpg") != 0) {
      return fail(
          ToolError::Refused{fmt::format("Metashape.txt names {} where the .PosC row names {}",
                                         quote_text(row),
                                         quote_text(name))});
    }
  }
  return {};
}

// A time of day as hh:mm:ss, the seconds cut.
std::string clock_text(double seconds_of_day) {
  const auto s = static_cast<std::uint64_t>(std::fmod(std::max(seconds_of_day, 0.0), 86400.0));
  return fmt::format("{:02}:{:02}:{:02}", s / 3600, s % 3600 / 60, s % 60);
}

std::string span_text(DaySpan span) {
  return fmt::format(
      "{} to {}", clock_text(span.start_s), clock_text(span.start_s + span.length_s));
}

// The stretch of the day the capture's fixes span; none without a log.
std::optional<DaySpan> capture_fix_span(const Project& project) {
  if (!project.rtk_fixes) return std::nullopt;
  std::vector<double> fix_times;
  fix_times.reserve(project.rtk_fixes->size());
  for (const RtkFix& fix : *project.rtk_fixes) fix_times.push_back(fix.time_of_day_s);
  return day_span(fix_times);
}

// A receiver's clock and the photos' may disagree by the leap seconds between their time scales
// and a little more: a capture of the scan itself always comes within this of its photos.
constexpr double CAPTURE_CLOCK_MARGIN_S = 60.0;

// Another scan's capture (another day's, another site's) would lend this one its fixes, its geoid
// separation and its receiver: refused before anything is written when not one of its fixes
// comes near the time the photos were taken.
Result<void> check_capture_times(const Project& project, const fs::path& raw, const fs::path& rtk) {
  if (!project.rtk_fixes || project.frames.empty()) return {};
  std::vector<double> photo_times;
  photo_times.reserve(project.frames.size());
  for (const Frame& frame : project.frames) photo_times.push_back(frame.gps_time);
  const std::optional<DaySpan> fixes = capture_fix_span(project);
  const std::optional<DaySpan> photos = day_span(photo_times);
  if (!fixes || !photos || day_spans_meet(*fixes, *photos, CAPTURE_CLOCK_MARGIN_S)) return {};
  return fail(ToolError::Refused{fmt::format(
      "--raw {}: its GNSS log {} holds fixes from {} (time of day), and the photos of this "
      "export were taken from {}: not one fix comes within a minute of the photos, so the "
      "capture is of another scan (another day's, or another site's), and its fixes, its geoid "
      "separation and its receiver would be taken for this scan's. Give the raw capture folder "
      "of this scan, the one whose GPS/Rtk/rtk.gga covers {}, or leave --raw out",
      display_path(raw),
      display_path(rtk),
      span_text(*fixes),
      span_text(*photos),
      span_text(*photos))});
}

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
    parts.push_back(fmt::format("though its info.json names this export's project, {}",
                                quote_text(name)));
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

// A capture's day: its info.json's start time is a local clock's, of a zone between 12 hours
// behind UTC and 14 ahead, and the receiver's log may begin up to two hours from it. Read so,
// the start must still come on the photos' day.
constexpr double ZONE_BEHIND_S = 12.0 * 3600.0;
constexpr double ZONE_AHEAD_S = 14.0 * 3600.0;
constexpr double LOG_FROM_START_S = 2.0 * 3600.0;
// Without a log, how long before its first photo a capture may have been started.
constexpr double CAPTURE_BEFORE_PHOTOS_S = 12.0 * 3600.0;

std::string hours_text(double seconds) { return format_fixed(std::fabs(seconds) / 3600.0, 1); }

// Another day's capture (the same hours, another date) would lend this scan its fixes as
// surely as another site's: refused before anything is written when its start time cannot be
// of the photos' day in any time zone.
Result<void> check_capture_day(const Project& project,
                               const fs::path& raw,
                               const fs::path& info,
                               const std::optional<DaySpan>& fixes) {
  if (!project.capture_info) return {};
  const auto start = civil_time_seconds(project.capture_info->start_time);
  const auto photos = photo_moments(project);
  if (!start || !photos) return {};
  const auto [first, last] = *photos;
  std::string why;
  if (fixes) {
    // The fixes come at the photos' hours (checked before): placed on the photos' day, the
    // first of them is where the capture began, and the start time is that moment on a local
    // clock.
    const double photo_of_day = std::fmod(first, 86400.0);
    double back = std::fmod(photo_of_day - fixes->start_s, 86400.0);
    if (back < 0.0) back += 86400.0;
    const double began =
        back <= fixes->length_s + CAPTURE_CLOCK_MARGIN_S ? first - back : first + (86400.0 - back);
    const double offset = *start - began;
    if (offset >= -ZONE_BEHIND_S - LOG_FROM_START_S && offset <= ZONE_AHEAD_S + LOG_FROM_START_S) {
      return {};
    }
    why = fmt::format(
        "its fixes, at the photos' hours on the photos' day, begin at {} UTC, {} hours {} that "
        "start, and no time zone's clock is that far {} UTC",
        civil_time_text(began),
        hours_text(offset),
        offset > 0 ? "before" : "after",
        offset > 0 ? "ahead of" : "behind");
  } else {
    if (*start >= first - CAPTURE_BEFORE_PHOTOS_S - ZONE_BEHIND_S &&
        *start <= last + ZONE_AHEAD_S + CAPTURE_CLOCK_MARGIN_S) {
      return {};
    }
    why = fmt::format(
        "that start is {} hours {} the photos, more than a time zone's clock and a capture "
        "begun before its photos account for",
        hours_text(*start < first ? first - *start : *start - last),
        *start < first ? "before" : "after");
  }
  return fail(ToolError::Refused{fmt::format(
      "--raw {}: its info.json {} says the capture started {}, and the photos of this export "
      "were taken from {} to {} UTC: {}, so the capture is another day's{}. {}. Give the raw "
      "capture folder of this scan, the one whose info.json starts on {}, or leave --raw out",
      display_path(raw),
      display_path(info),
      quote_text(project.capture_info->start_time),
      civil_time_text(first),
      civil_time_text(last),
      why,
      capture_identity(project),
      CAPTURE_TAKEN_FOR_THIS_SCAN,
      civil_time_text(first).substr(0, 10))});
}

// A receiver on the scanner stays within a couple of metres of its cameras, and a grid's datum
// against the receiver's own moves them apart by at most a few hundred: a capture farther from
// the photos than this, at the photos' own times, was recorded somewhere else.
constexpr double CAPTURE_PLACE_LIMIT_M = 500.0;

std::string distance_text(double metres) {
  return metres >= 1000.0 ? format_fixed(metres / 1000.0, 1) + " km"
                          : format_fixed(metres, 0) + " m";
}

// Another site's capture at the same hours: refused before anything is written when, at every
// photo's time, the receiver was far from where the .PosC puts the photo. An export whose
// geodetic columns are a local frame (all at 0, 0) has no place to compare.
Result<void> check_capture_place(const Project& project, const fs::path& raw, const fs::path& rtk) {
  if (!project.rtk_fixes || project.frames.empty()) return {};
  if (null_island_verdict(project).status == GuardStatus::Trip) return {};
  const std::vector<RtkFix>& fixes = *project.rtk_fixes;
  double nearest = std::numeric_limits<double>::infinity();
  const Frame* at = nullptr;
  for (const Frame& frame : project.frames) {
    if (!std::isfinite(frame.latitude) || !std::isfinite(frame.longitude)) continue;
    const auto found = nearest_fix_in_time(fixes, frame.gps_time);
    if (!found || !(found->dt_s <= FIX_PAIRING_WINDOW_S)) continue;
    const RtkFix& fix = fixes[found->index];
    // A sentence without a fix (quality 0) carries no position.
    if (fix.quality == 0) continue;
    const double d =
        ground_distance_m(frame.latitude, frame.longitude, fix.latitude, fix.longitude);
    if (d < nearest) {
      nearest = d;
      at = &frame;
    }
  }
  if (at == nullptr || nearest <= CAPTURE_PLACE_LIMIT_M) return {};
  return fail(ToolError::Refused{fmt::format(
      "--raw {}: its GNSS log {} puts the receiver {} from where the .PosC puts the photos at the "
      "same times (at its nearest, by the photo {}), farther than the {} that a receiver on the "
      "scanner and a shift between datums account for, so the capture is another site's{}. {}. "
      "Give the raw capture folder of this scan, the one recorded with these photos, or leave "
      "--raw out",
      display_path(raw),
      display_path(rtk),
      distance_text(nearest),
      quote_text(at->name()),
      distance_text(CAPTURE_PLACE_LIMIT_M),
      capture_identity(project),
      CAPTURE_TAKEN_FOR_THIS_SCAN)});
}

Result<void> load_raw_capture(Project& project, const fs::path& raw) {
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
        return ok;
      }
    }
  }
  const auto info = find_raw_file(raw, INFO_FILE_CANDIDATES);
  if (info) {
    if (auto r = record_input_file(project.files_read, *info); !r) {
      return std::unexpected(std::move(r.error()));
    }
    auto capture = read_capture_info(*info);
    if (!capture) return std::unexpected(std::move(capture.error()));
    project.capture_info = std::move(*capture);
  }
  const auto rtk = find_raw_file(raw, RTK_FILE_CANDIDATES);
  if (rtk) {
    if (auto r = record_input_file(project.files_read, *rtk); !r) {
      return std::unexpected(std::move(r.error()));
    }
    auto gga = read_rtk_gga(*rtk);
    if (!gga) return std::unexpected(std::move(gga.error()));
    project.rtk_fixes = std::move(gga->fixes);
    if (auto ok = check_capture_times(project, raw, *rtk); !ok) return ok;
  }
  if (!info && !rtk) {
    return fail(ToolError::Refused{fmt::format(
        "--raw {}: neither INFO/info.json nor GPS/Rtk/rtk.gga is there", display_path(raw))});
  }
  if (info) {
    if (auto ok = check_capture_day(project, raw, *info, capture_fix_span(project)); !ok) {
      return ok;
    }
  }
  if (rtk) {
    if (auto ok = check_capture_place(project, raw, *rtk); !ok) return ok;
  }
  return {};
}

}  // namespace

std::error_code export_not_a_directory_error() {
  static const ExportFolderCategory category;
  return std::error_code(1, category);
}

Result<Project> load_project(const fs::path& export_dir, const std::optional<fs::path>& raw_dir) {
  if (!is_folder(export_dir)) {
    return fail(ToolError::Io{export_dir, export_not_a_directory_error()});
  }
  Project project;
  project.export_dir = export_dir;
  bool unit_set = false;
  bool any_camera = false;
  for (auto [name, id] : {std::pair{std::string_view("Camera1"), CameraId::Camera1},
                          std::pair{std::string_view("Camera2"), CameraId::Camera2}}) {
    const fs::path folder = export_dir / name;
    if (!is_folder(folder)) continue;
    any_camera = true;
    if (auto r = load_camera(project, unit_set, folder, name, id); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  if (!any_camera) {
    return fail(ToolError::Refused{fmt::format(
        "{}: no Camera1 or Camera2 directory. kestry prep takes the AUTOSOLVE folder of a CoPre "
        "export",
        display_path(export_dir))});
  }
  if (auto r = check_metashape_rows(project); !r) return std::unexpected(std::move(r.error()));

  const fs::path scanner = export_dir / "Scanner1";
  if (auto ok =
          refuse_irregular_inputs(scanner, ends_with(POSL_NAME_ENDING), "the body trajectory");
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto posl_path = find_one_file_ending_in(scanner, POSL_NAME_ENDING);
  if (!posl_path) {
    return fail(ToolError::Refused{fmt::format(
        "{}: no <prj>_Scanner1.PosL. The body trajectory is what the camera-centre rebuild (G5) "
        "and the surface package are built from",
        display_path(scanner))});
  }
  if (auto r = record_input_file(project.files_read, *posl_path); !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto posl = read_posl(*posl_path);
  if (!posl) return std::unexpected(std::move(posl.error()));
  if (posl->unit != project.unit) {
    return fail(ToolError::Refused{fmt::format("{} is in {} where the .PosC header says {}",
                                               display_path(*posl_path),
                                               linear_unit_symbol(posl->unit),
                                               linear_unit_symbol(project.unit))});
  }
  auto trajectory =
      choose_posl_convention(std::move(posl->samples), project.cameras, project.frames);
  if (!trajectory) return std::unexpected(std::move(trajectory.error()));
  project.trajectory = std::move(*trajectory);

  if (auto ok = refuse_irregular_inputs(
          scanner,
          [](const fs::path& name) {
            return has_extension(name, "las") || has_extension(name, "laz");
          },
          "the Scanner1 point cloud");
      !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (auto cloud = find_scanner_cloud(scanner)) {
    if (auto r = record_input_file(project.files_read, *cloud); !r) {
      return std::unexpected(std::move(r.error()));
    }
    project.cloud = std::move(*cloud);
  }
  if (raw_dir) {
    if (auto r = load_raw_capture(project, *raw_dir); !r)
      return std::unexpected(std::move(r.error()));
  }
  if (auto r = check_export(project); !r) return std::unexpected(std::move(r.error()));
  return project;
}

}  // namespace kestry
