#include "verify/recheck.h"

#include "base/platform.h"
#include "base/sha256.h"
#include "base/utf8.h"
#include "base/word_list.h"
#include "emit/carrier_csv.h"
#include "emit/readback.h"
#include "emit/trajectory_readback.h"
#include "geo/finite_number.h"
#include "manifest/manifest_json.h"
#include "project/export_files.h"
#include "project/rotation.h"
#include "surface/surface.h"
#include "verify/capture_of_scan.h"
#include "verify/copre_truth.h"
#include "verify/export_digests.h"
#include "verify/export_photos.h"
#include "verify/export_place.h"
#include "verify/grid_given.h"
#include "verify/image_audit.h"
#include "verify/image_identity.h"
#include "verify/implied_files.h"
#include "verify/las_summary.h"
#include "verify/leftover_files.h"
#include "verify/metashape_txt_proof.h"
#include "verify/package_copies.h"
#include "verify/package_coverage.h"
#include "verify/package_frames.h"
#include "verify/package_given.h"
#include "verify/package_paths.h"
#include "verify/package_readback.h"
#include "verify/package_written.h"
#include "verify/positions_not_checked.h"
#include "verify/prep_replay.h"
#include "verify/recorded_verification.h"
#include "verify/roster.h"
#include "verify/verify_stage.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <system_error>

#include <fmt/format.h>

namespace kestry {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t RECHECK_LAS_SAMPLE = 500000;

bool is_real_folder(const std::filesystem::path& path) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(path, ec);
  return !ec && std::filesystem::is_directory(status);
}

// A folder, links followed: a package or an export is named the way the user reaches it.
bool is_folder(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// The truth the export gives, or the failures that say why the export that is there cannot give
// it. Neither: nothing is there, or a folder that holds no camera folder, which is no longer
// this export; the package's frames.csv is then the truth.
struct ExportTruth {
  std::optional<ExpectedFrames> frames;
  std::vector<Finding> failures;
};

Finding cannot_look_at(const std::filesystem::path& path, std::error_code error) {
  return Finding{fmt::format("{}: the export cannot be looked at: {}, so the package cannot be "
                             "checked against the export; {}",
                             display_path(path),
                             os_error_text(error),
                             cannot_look_at_advice(error, "the folders")),
                 std::nullopt};
}

// A file or folder of the export that does not give the truth the run read: `relative` below
// the export, when one file is to blame. Its way on is read_file_finding's.
Finding export_changed(std::string found,
                       const std::filesystem::path& export_dir,
                       std::filesystem::path relative,
                       const std::optional<std::filesystem::path>& original,
                       std::optional<std::filesystem::path> other_form = std::nullopt) {
  ReadFileDifference difference;
  difference.found = std::move(found);
  difference.changed = other_form ? other_form_text(*other_form) : std::string(EXPORT_CHANGED);
  difference.relative = std::move(relative);
  difference.other_form = std::move(other_form);
  return read_file_finding(difference, export_dir, "export", original);
}

// Whether the file's extension is `lower`, ASCII case ignored.
bool has_extension(const std::filesystem::path& file, std::string_view lower) {
  std::string extension = file.extension().string();
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension == lower;
}

bool is_posc(const std::filesystem::path& file) { return has_extension(file, ".posc"); }

// Whether a truth re-read failed at a station table that does not read as one (emptied, cut,
// saved by a spreadsheet in another layout). The export reader holds a .PosC to at least the
// re-read's rules, so a run on the export would refuse that table too.
bool posc_unread(const ToolError& error) {
  const auto* parse = std::get_if<ToolError::Parse>(&error.value);
  return parse != nullptr && is_posc(parse->path);
}

// Whether a truth re-read failed at a file the run read that does not read as one now (a
// Metashape.txt or a .PosL saved by a spreadsheet, cut short): the run would refuse it too.
bool read_file_unread(const Manifest& manifest,
                      const std::filesystem::path& export_dir,
                      const ToolError& error) {
  const auto* parse = std::get_if<ToolError::Parse>(&error.value);
  return parse != nullptr && recorded_as_read(manifest, export_dir, parse->path);
}

// A station table's read error without its path, which the failure names first: "line 1: ...".
std::string table_error_text(const ToolError& error) {
  const auto& parse = std::get<ToolError::Parse>(error.value);
  if (parse.line == 0) return parse.message;
  return fmt::format("line {}: {}", parse.line, parse.message);
}

// This export's own station table damaged: only putting it back mends it, as no run reads it.
// The copy beside the package that lost it is mended from the recorded place, as any file.
Finding table_damaged(std::string found,
                      const std::filesystem::path& export_dir,
                      const std::filesystem::path& relative,
                      const std::optional<std::filesystem::path>& original) {
  Finding finding = export_changed(std::move(found), export_dir, relative, original);
  if (original) return finding;
  WayOn way;
  way.put_back.push_back(fmt::format("{} as the run read it (from a copy or backup of the export)",
                                     display_path(export_dir / relative)));
  finding.way_on = std::move(way);
  return finding;
}

// `original`: where the export read is a copy that differs, the recorded place when it still
// holds the export as the run read it.
ExportTruth export_truth(const Manifest& manifest,
                         const std::filesystem::path& export_dir,
                         const std::optional<std::filesystem::path>& original) {
  namespace fs = std::filesystem;
  ExportTruth out;
  std::error_code ec;
  const fs::file_status status = fs::status(export_dir, ec);
  if (ec && !names_nothing(ec)) {
    out.failures.push_back(cannot_look_at(export_dir, ec));
    return out;
  }
  if (!fs::is_directory(status)) return out;
  bool any_camera = false;
  for (const char* camera : {"Camera1", "Camera2"}) {
    const fs::file_status camera_status = fs::status(export_dir / camera, ec);
    if (ec && !names_nothing(ec)) {
      out.failures.push_back(cannot_look_at(export_dir / camera, ec));
      return out;
    }
    any_camera = any_camera || fs::exists(camera_status);
  }
  if (!any_camera) return out;

  // The files the run read, by the names the manifest records: another .PosC beside the one the
  // run took (a file manager's "- Copy", an earlier solution) is not the truth of this package.
  CopreTruthFiles read;
  read.posc[0] = recorded_file_read(manifest, export_dir, "Camera1", ".posc");
  read.posc[1] = recorded_file_read(manifest, export_dir, "Camera2", ".posc");
  read.posl = recorded_file_read(manifest, export_dir, "Scanner1", ".posl");
  auto files = find_copre_truth_files(export_dir, read);
  if (!files) {
    out.failures.push_back(
        export_changed(format_tool_error(files.error()), export_dir, {}, original));
    return out;
  }
  auto reread = reread_copre_truth(export_dir, *files);
  // A file the run read that does not read now stops the re-read at it: each camera's files are
  // then read alone, so that every one that does not read is named, and a camera whose table
  // reads is not said to give no row. Past the cameras, only the .PosL is read.
  std::array<std::optional<ToolError>, 2> unread;
  std::array<bool, 2> gives_rows{false, false};
  // The files besides the station tables that the run read and that do not read now.
  std::vector<ToolError> damaged;
  const bool stopped_at_read_file =
      !reread &&
      (posc_unread(reread.error()) || read_file_unread(manifest, export_dir, reread.error()));
  const auto* stopped_at =
      stopped_at_read_file ? std::get_if<ToolError::Parse>(&reread.error().value) : nullptr;
  if (stopped_at != nullptr && files->posl && stopped_at->path == *files->posl) {
    damaged.push_back(reread.error());
    CopreTruthFiles cameras = *files;
    cameras.posl.reset();
    auto without = reread_copre_truth(export_dir, cameras);
    for (const ExpectedFrame& frame : without ? without->frames : std::vector<ExpectedFrame>{}) {
      gives_rows[frame.camera == CameraId::Camera1 ? 0 : 1] = true;
    }
  } else if (stopped_at != nullptr) {
    for (std::size_t i = 0; i < files->posc.size(); ++i) {
      if (!files->posc[i]) continue;
      CopreTruthFiles alone;
      alone.posc[i] = files->posc[i];
      auto one = reread_copre_truth(export_dir, alone);
      if (!one && posc_unread(one.error())) {
        unread[i] = std::move(one.error());
      } else if (!one && read_file_unread(manifest, export_dir, one.error())) {
        // Its table read before its Metashape.txt did not: what the table holds is told once
        // that is put back.
        damaged.push_back(std::move(one.error()));
        gives_rows[i] = true;
      } else {
        gives_rows[i] = one && !one->frames.empty();
      }
    }
  } else if (!reread && !std::holds_alternative<ToolError::Refused>(reread.error().value)) {
    out.failures.push_back(
        export_changed(format_tool_error(reread.error()), export_dir, {}, original));
    return out;
  } else if (reread) {
    for (const ExpectedFrame& frame : reread->frames) {
      gives_rows[frame.camera == CameraId::Camera1 ? 0 : 1] = true;
    }
  }
  // A camera the run read frames from and whose .PosC gives none now: missing, emptied, cut to
  // its header, saved by a spreadsheet in another layout, or not a regular file. One failure
  // names it, where checking against the other camera alone would fail every photo and row of
  // this one as naming no frame.
  const std::vector<std::uint64_t>& recorded = manifest.export_.frame_counts;
  for (std::size_t i = 0; i < 2 && i < recorded.size(); ++i) {
    if (recorded[i] == 0 || gives_rows[i]) continue;
    const fs::path posc = files->posc[i].value_or(export_dir / (i == 0 ? "Camera1" : "Camera2"));
    const fs::path relative = posc.lexically_relative(export_dir);
    if (unread[i]) {
      out.failures.push_back(
          table_damaged(fmt::format("{}: the run read {} frames from this .PosC and it does not "
                                    "read as one now ({})",
                                    display_path(posc),
                                    recorded[i],
                                    table_error_text(*unread[i])),
                        export_dir,
                        relative,
                        original));
      continue;
    }
    const fs::file_status posc_status = fs::symlink_status(posc, ec);
    if (fs::is_regular_file(posc_status)) {
      out.failures.push_back(table_damaged(
          fmt::format("{}: the run read {} frames from this .PosC and it holds no frame row",
                      display_path(posc),
                      recorded[i]),
          export_dir,
          relative,
          original));
      continue;
    }
    const std::string_view found =
        !fs::exists(posc_status) ? "it is missing" : "it is not a regular file";
    std::optional<fs::path> other =
        fs::exists(posc_status) ? std::nullopt : same_name_in_other_form(posc);
    out.failures.push_back(export_changed(fmt::format("{}: the run read {} frames from this .PosC "
                                                      "and {}",
                                                      display_path(posc),
                                                      recorded[i],
                                                      found),
                                          export_dir,
                                          relative,
                                          original,
                                          std::move(other)));
  }
  // Another file the run read that does not read now is named, and put back as a station table
  // is: no run reads it.
  for (const ToolError& error : damaged) {
    const fs::path& file = std::get<ToolError::Parse>(error.value).path;
    out.failures.push_back(
        table_damaged(fmt::format("{}: the run read this file and it does not read as one now ({})",
                                  display_path(file),
                                  table_error_text(error)),
                      export_dir,
                      file.lexically_relative(export_dir),
                      original));
  }
  if (!reread && out.failures.empty()) {
    out.failures.push_back(
        export_changed(format_tool_error(reread.error()), export_dir, {}, original));
  }
  if (out.failures.empty()) out.frames = std::move(*reread);
  return out;
}

// The camera a frames.csv "camera" cell names: 1 or 2 (an optional leading '+'); none for a
// cell that is not such a number.
Result<std::optional<CameraId>> camera_cell(std::string_view cell) {
  const std::string_view trimmed = trim_white_space(cell);
  std::string_view digits = trimmed;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint8_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    return std::optional<CameraId>();
  }
  if (n == 1) return std::optional<CameraId>(CameraId::Camera1);
  if (n == 2) return std::optional<CameraId>(CameraId::Camera2);
  return fail(ToolError::Refused{
      fmt::format("camera index {}: a ZO7 export holds Camera1 and Camera2 only", n)});
}

bool is_metashape_txt(const std::filesystem::path& file) {
  std::string name = file.filename().string();
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name == "metashape.txt";
}

// A check with no failure and every worst value within its bar.
bool agrees_with_truth(const CarrierCheck& check, const VerifyThresholds& bars) {
  return check.failures.empty() && check.failures_beyond_limit == 0 &&
         !(check.worst_position_m > bars.horizontal_m) &&
         !(check.worst_altitude_m > bars.vertical_m) && !(check.worst_angle_deg > bars.angle_deg);
}

}  // namespace

Result<ExpectedFrames> frames_csv_truth(const std::filesystem::path& frames_csv, LinearUnit unit) {
  auto table = read_carrier_csv(frames_csv, false);
  if (!table) return std::unexpected(std::move(table.error()));
  const auto& header = table->header;
  const auto col_name = find_column(header, "name");
  const auto col_x = find_column(header, "x");
  const auto col_y = find_column(header, "y");
  const auto col_z = find_column(header, "z");
  const auto col_camera = find_column(header, "camera");
  const auto col_omega = find_column(header, "omega");
  const auto col_phi = find_column(header, "phi");
  const auto col_kappa = find_column(header, "kappa");
  const auto col_epoch = find_column(header, "epoch");
  const auto col_lat = find_column(header, "lat");
  const auto col_lon = find_column(header, "lon");
  const auto col_alt = find_column(header, "alt");

  ExpectedFrames truth;
  truth.truth_origin = truth_origin::PackageFramesCsv{frames_csv};
  truth.us_survey_foot = unit == LinearUnit::UsSurveyFoot;
  for (const CarrierRow& row : table->rows) {
    const auto cell = [&](const std::optional<std::size_t>& column) -> const std::string* {
      if (!column || *column >= row.fields.size()) return nullptr;
      return &row.fields[*column];
    };
    const std::string* name = cell(col_name);
    const std::string* x = cell(col_x);
    const std::string* y = cell(col_y);
    const std::string* z = cell(col_z);
    if (!name || !x || !y || !z) {
      return fail(ToolError::Parse{
          frames_csv, row.line, "frames.csv must carry at least name, X, Y and Z"});
    }
    std::optional<CameraId> camera;
    if (const std::string* c = cell(col_camera)) {
      auto parsed = camera_cell(*c);
      if (!parsed) return std::unexpected(std::move(parsed.error()));
      camera = *parsed;
    }
    if (!camera) camera = camera_of_image_name(*name).value_or(CameraId::Camera1);
    std::string_view frame_name = image_stem(*name);
    const std::string prefix = camera == CameraId::Camera1 ? "C1_" : "C2_";
    if (frame_name.starts_with(prefix)) frame_name.remove_prefix(prefix.size());

    // frames.csv leaves a cell empty for a value it does not have (no geodetic position on a
    // class-C package): that is an absent value, not a malformed number. One that is no number
    // is named with its file, line and column, as a spreadsheet that saved the file shows it.
    const auto number =
        [&](const std::string* text, bool required, std::string_view column) -> Result<double> {
      if (!text || (!required && trim_white_space(*text).empty())) return NaN;
      auto parsed = parse_finite_number(*text);
      if (parsed) return *parsed;
      const auto* refused = std::get_if<ToolError::Refused>(&parsed.error().value);
      return fail(ToolError::Parse{
          frames_csv,
          row.line,
          fmt::format("its {} cell: {}",
                      column,
                      refused != nullptr ? refused->message : format_tool_error(parsed.error()))});
    };
    ExpectedFrame frame;
    std::array<double, 9> v{};
    const std::array<const std::string*, 9> texts{cell(col_omega),
                                                  cell(col_phi),
                                                  cell(col_kappa),
                                                  cell(col_epoch),
                                                  x,
                                                  y,
                                                  z,
                                                  cell(col_lat),
                                                  cell(col_lon)};
    constexpr std::array<std::string_view, 9> columns{
        "omega", "phi", "kappa", "epoch", "x", "y", "z", "lat", "lon"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
      auto parsed = number(texts[i], i >= 4 && i <= 6, columns[i]);
      if (!parsed) return std::unexpected(std::move(parsed.error()));
      v[i] = *parsed;
    }
    const auto text_or_empty = [](const std::string* t) { return t ? *t : std::string(); };
    frame.key = expected_key(*camera, frame_name);
    frame.texts[TEXT_NAME] = std::string(frame_name);
    frame.texts[TEXT_GPS_TIME] = text_or_empty(texts[3]);
    frame.texts[TEXT_EASTING] = *x;
    frame.texts[TEXT_NORTHING] = *y;
    frame.texts[TEXT_HEIGHT] = *z;
    frame.texts[TEXT_LATITUDE] = text_or_empty(texts[7]);
    frame.texts[TEXT_LONGITUDE] = text_or_empty(texts[8]);
    frame.omega = v[0];
    frame.phi = v[1];
    frame.kappa = v[2];
    frame.epoch = v[3];
    frame.easting = v[4];
    frame.northing = v[5];
    frame.height = v[6];
    frame.latitude = v[7];
    frame.longitude = v[8];
    frame.h_ell = NaN;
    // frames.csv carries no H_Ell; its alt column, written with the altitude every geodetic
    // file of the package carries, stands in for it.
    auto alt = number(cell(col_alt), false, "alt");
    if (!alt) return std::unexpected(std::move(alt.error()));
    frame.stated_altitude_m = *alt;
    frame.rotation = cam_to_enu_from_opk(frame.omega, frame.phi, frame.kappa);
    frame.camera = *camera;
    truth.frames.push_back(std::move(frame));
  }
  index_expected_frames(truth);
  return truth;
}

namespace {

// What a re-check holds the package to: where the export lies, the truth, and the failures of
// the export that is there when it could not give the truth.
struct RecheckTruth {
  ExportPlace place;
  ExpectedFrames frames;
  bool is_the_source = false;
  std::vector<Finding> export_failures;
};

// What a re-check found, before the runs its ways on offer are filled in.
struct GatheredFindings {
  VerifyReport report;
  // Every file the first run read that is not as it read it, in the folder a run offered would
  // read it from, with a place that still holds it as read where one is known.
  std::vector<CopyDiffers> not_as_read;
  // The package's folder holds a file changed since its run, which a run does not write over.
  bool in_the_way = false;
};

// The truth a re-check holds the package to: the export where find_export finds it, when it
// gives the truth the run read, else the package's own frames.csv, with the cameras and the
// geodetic positions the manifest records. Errors: neither can be read.
Result<RecheckTruth> find_truth(const Manifest& manifest, const std::filesystem::path& package) {
  // The recorded export, or, when the recorded place does not hold it as the run read it, the
  // one that came with the package as the site folder was copied whole.
  RecheckTruth out;
  out.place = find_export(manifest, package);
  const ExportPlace& place = out.place;
  const std::filesystem::path& export_dir = place.folder;
  // A copy beside the package that differs is mended from the recorded place, when that still
  // holds the export as the run read it.
  const std::optional<std::filesystem::path> original =
      place.capture_beside && place.recorded_holds_export
          ? std::optional<std::filesystem::path>(manifest.export_.absolute_path)
          : std::nullopt;

  // Another scan where the export lay gives no truth of this package: nothing of it is read.
  ExportTruth from_export =
      place.another_scan ? ExportTruth{} : export_truth(manifest, export_dir, original);
  std::optional<ExpectedFrames> truth = std::move(from_export.frames);
  out.is_the_source = truth.has_value();
  if (!truth) {
    const std::filesystem::path frames_csv = package / "frames.csv";
    if (auto link_out = link_out_of_package(package, frames_csv)) {
      return fail(ToolError::VerificationFailed{link_out_refusal(*link_out)});
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(frames_csv, ec)) {
      if (!from_export.failures.empty()) {
        const Finding& first = from_export.failures.front();
        return fail(ToolError::VerificationFailed{
            first.way_on ? finding_text(first.found, *first.way_on) : first.found});
      }
      return fail(ToolError::VerificationFailed{fmt::format(
          "neither the export ({}) nor the package's own frames.csv is readable, so there is "
          "nothing to check this package against",
          display_path(export_dir))});
    }
    auto from_csv = frames_csv_truth(frames_csv, manifest.unit.value);
    if (!from_csv) return std::unexpected(std::move(from_csv.error()));
    truth = std::move(*from_csv);
    truth->truth_origin = truth_origin::PackageFramesCsv{
        frames_csv, !from_export.failures.empty(), place.another_scan.has_value()};
  }
  for (const CalibrationSection& c : manifest.calibration) truth->cameras.push_back(c.as_read);
  if (manifest.georeference) {
    GeoidChoice choice;
    choice.use_h_ell = manifest.height.column_used == "H_Ell";
    if (manifest.height.geoid_applied) {
      choice.applied = manifest.height.geoid_applied->separation_m;
    }
    fill_expected_geodetic(*truth, *manifest.georeference, choice);
  }
  out.frames = std::move(*truth);
  out.export_failures = std::move(from_export.failures);
  return out;
}

// What the check families of one re-check share while they gather: the package, the truth it is
// held to, the findings so far, and what one family learns that a later one words its lines by.
struct Gathering {
  const Manifest& manifest;
  const std::filesystem::path& package;
  RecheckTruth& held;
  GatheredFindings& gathered;
  // A copy beside the package that differs is mended from the recorded place, when that still
  // holds the export as the run read it.
  std::optional<std::filesystem::path> original;
  // The truth itself changed since the run (a .PosC of the export read, or the package's
  // frames.csv saved again): the package's files then disagree with it because it changed.
  bool truth_changed = false;
  // The export's cloud changed since the run: the package's cloud is not copied again from it.
  bool export_cloud_changed = false;
  // The files of the Metashape.txt proof (a .PosC, a Metashape.txt) changed since the run: those
  // given back as read prove it again.
  std::vector<std::filesystem::path> proof_changed;
  // The files that disagree with a truth changed since the run, named once with that change.
  std::vector<std::string> disagreeing;
  // What the photo checks found of the export's photos, which the line that names the export
  // read says with what matched there.
  ExportPhotosSeen seen;
  // The photos of the export the package's frames are, as it records them (package_photos), or
  // the truth's where it records none.
  std::vector<std::string> photos;
  // The package's frames.csv, judged once against the run's record of it.
  JudgedFiles judged;
  // The failure that names the export's .PosL changed since the run, by its index in the
  // report: the trajectory written from it differs from it by that change, said there.
  std::optional<std::size_t> posl_changed;

  VerifyReport& report() { return gathered.report; }
  const std::filesystem::path& export_dir() const { return held.place.folder; }
};

// "Camera1/<name>.jpg": the photo a frame is, as the run records a photo's source.
std::string photo_source(const ExpectedFrame& frame) {
  return fmt::format("{}/{}.jpg", format_camera_id(frame.camera), frame.texts[TEXT_NAME]);
}

// What a .PosC changed since names otherwise than the package's frames (`photos`): the frames
// only it names, which no carrier of the package names, and those of the package it names no
// more, each named by the frame's name; nothing where it names the package's frames.
std::string frames_named_text(const std::filesystem::path& posc,
                              const ExpectedFrames& truth,
                              const std::vector<std::string>& photos) {
  constexpr std::size_t NAMED = 5;
  const std::string camera = posc.begin()->generic_string();
  std::vector<std::string> now;
  for (const ExpectedFrame& frame : truth.frames) {
    if (format_camera_id(frame.camera) == camera) now.push_back(photo_source(frame));
  }
  std::vector<std::string> packaged;
  for (const std::string& photo : photos) {
    if (photo.starts_with(camera + "/")) packaged.push_back(photo);
  }
  // The frames of `these` that `others` does not name, by name, the first few named and the
  // rest counted.
  struct Named {
    std::vector<std::string> names;
    std::size_t count = 0;
  };
  const auto not_in = [&](const std::vector<std::string>& these,
                          const std::vector<std::string>& others) {
    const std::set<std::string> known(others.begin(), others.end());
    Named out;
    for (const std::string& photo : these) {
      if (known.contains(photo)) continue;
      // The frame's name: the photo's file name without ".jpg".
      if (++out.count <= NAMED) {
        out.names.push_back(photo.substr(camera.size() + 1, photo.size() - camera.size() - 5));
      }
    }
    if (out.count > NAMED) out.names.push_back(fmt::format("{} more", out.count - NAMED));
    return out;
  };
  const Named only_now = not_in(now, packaged);
  const Named gone = not_in(packaged, now);
  std::string text;
  if (only_now.count > 0) {
    text += fmt::format(
        "; its rows name {} the run did not read, which no file of this package "
        "names: {}",
        only_now.count == 1 ? std::string("1 frame") : fmt::format("{} frames", only_now.count),
        word_list(only_now.names));
  }
  if (gone.count > 0) {
    text += fmt::format("; {} of this package's frames {} no longer named in it: {}",
                        gone.count,
                        gone.count == 1 ? "is" : "are",
                        word_list(gone.names));
  }
  return text;
}

// Where the export lies and its files the run read: where neither place holds it, why the
// export there gives no truth, and each file read that is not as the run read it.
void gather_export_files(Gathering& g) {
  VerifyReport& report = g.report();
  const Manifest& manifest = g.manifest;
  ExportPlace& place = g.held.place;
  const std::filesystem::path& export_dir = g.export_dir();
  std::vector<CopyDiffers>& not_as_read = g.gathered.not_as_read;
  // Another scan where the export lay is said first, and nothing of it is compared: its files
  // are no files of this package's scan.
  if (auto another = another_scan_finding(manifest, place)) {
    add_finding(report, std::move(*another));
    return;
  }
  // Where neither the recorded place nor the one beside the package holds the export, that
  // comes first: the failures of the files that follow are those of the recorded place.
  if (auto neither = export_place_failure(manifest, place, g.package)) {
    add_finding(report, std::move(*neither));
  }
  const bool export_failed = !g.held.export_failures.empty();
  for (Finding& failure : g.held.export_failures) add_finding(report, std::move(failure));
  // The export beside the package was taken for the export because its files hash as the run
  // read them, and the one read may have been hashed to tell: they are not hashed twice.
  if (g.held.is_the_source && !place.found_beside) {
    const std::vector<ReadFileDifference> changed =
        place.beside_failures     ? std::move(*place.beside_failures)
        : place.recorded_failures ? std::move(*place.recorded_failures)
                                  : export_differences(manifest, export_dir);
    for (ReadFileDifference difference : changed) {
      if (is_posc(difference.relative)) {
        difference.found += frames_named_text(difference.relative, g.held.frames, g.photos);
      }
      if (has_extension(difference.relative, ".posl")) g.posl_changed = report.failures.size();
      Finding finding = read_file_finding(difference, export_dir, "export", g.original);
      if (!g.original && finding.way_on) {
        copy_back_from_package(
            *finding.way_on, manifest, g.package, export_dir, difference.relative, g.judged);
      }
      add_finding(report, std::move(finding));
      g.truth_changed = g.truth_changed || is_posc(difference.relative);
      if (is_posc(difference.relative) || is_metashape_txt(difference.relative)) {
        g.proof_changed.push_back(difference.relative);
      }
      g.export_cloud_changed = g.export_cloud_changed ||
                               (!difference.relative.empty() &&
                                *difference.relative.begin() == std::filesystem::path("Scanner1"));
    }
    // The export read where the run read it, changed: a run offered as the first run's reads it
    // once it is put back.
    if (!place.beside_failures) {
      for (const ReadFileDifference& difference : changed) {
        add_not_as_read(not_as_read, export_dir, difference.relative, std::nullopt);
      }
    }
  } else if (export_failed && !place.found_beside && !place.beside_failures &&
             is_folder(export_dir)) {
    // The export that did not give the truth (a .PosC changed or lost) is still what a run
    // offered as the first run's reads: its files that differ are put back first.
    const std::vector<ReadFileDifference> changed = place.recorded_failures
                                                        ? *place.recorded_failures
                                                        : export_differences(manifest, export_dir);
    for (const ReadFileDifference& difference : changed) {
      add_not_as_read(not_as_read, export_dir, difference.relative, std::nullopt);
    }
  }
}

// The raw capture the run read, where it is still reachable.
void gather_raw_capture(Gathering& g) {
  VerifyReport& report = g.report();
  const Project scan = scan_of_truth(g.manifest, g.held.frames);
  RawCaptureCheck raw = check_raw_capture(g.manifest, g.package, &scan);
  for (Finding& failure : raw.failures) add_finding(report, std::move(failure));
  report.raw_capture_not_checked = std::move(raw.not_reachable);
  report.raw_capture_found_beside = std::move(raw.found_beside);
  // A run offered on the site folder beside the package reads its raw capture too.
  if (raw.copy_differs) g.gathered.not_as_read.push_back(std::move(*raw.copy_differs));
}

// The export's own photos, which the carriers of a package without photos name.
void gather_export_photos(Gathering& g) {
  // Another scan's photos are not this package's: its own line says so.
  if (g.held.place.another_scan) return;
  VerifyReport& report = g.report();
  std::vector<CopyDiffers>& not_as_read = g.gathered.not_as_read;
  ExportPhotosCheck photos =
      check_export_photos(g.manifest, g.photos, g.held.place, not_as_read, g.package);
  for (CopyDiffers& photo : photos.not_as_read) {
    for (const std::filesystem::path& file : photo.files) {
      add_not_as_read(not_as_read, photo.copy, file, photo.original);
    }
  }
  for (Finding& failure : photos.failures) add_finding(report, std::move(failure));
  if (photos.unusable) add_finding(report, std::move(*photos.unusable));
  report.export_photos_not_checked = std::move(photos.not_checked);
  report.export_photos_retagged = std::move(photos.retagged);
  report.export_photos_named_at = std::move(photos.named_at);
  g.seen = ExportPhotosSeen{photos.differ, photos.recorded_read};
}

// A linked package's cloud is the export's own file under a second name: written over in the
// export, it changed here too, and its line says so rather than that the package was edited.
void name_the_shared_cloud(const Gathering& g, std::vector<Finding>& failures) {
  const std::filesystem::path cloud =
      std::filesystem::path("surface") / surface_cloud_file_name(g.manifest.export_.project_name);
  const std::string changed = display_path(cloud) + ": the file is not the one the run wrote:";
  for (Finding& failure : failures) {
    if (!failure.found.starts_with(changed)) continue;
    const auto source = recorded_file_read(g.manifest, g.export_dir(), "Scanner1", ".las");
    if (!source) return;
    const auto same = is_same_file(g.package / cloud, *source);
    if (!same || !*same) return;
    failure.found = fmt::format(
        "{} it is the export's cloud, {}, the same file under a second name (a hard link), and "
        "that was written over after the run",
        changed,
        display_path(*source));
    return;
  }
}

// The files the manifest claims, and those no record of the run names.
void gather_package_files(Gathering& g) {
  VerifyReport& report = g.report();
  const Manifest& manifest = g.manifest;
  const std::filesystem::path& package = g.package;
  for (const CarrierRecord& record : manifest.carriers) {
    for (const std::filesystem::path& file : record.files) {
      // A recorded path that leaves the package is refused as such; probing it would look at
      // whatever the manifest points to.
      if (auto outside = recorded_path_outside(file)) {
        add_finding(
            report,
            Finding{fmt::format("{}: {}", record.carrier, *outside), edited_manifest_way_on()});
        continue;
      }
      const std::filesystem::path at = package / file;
      if (auto out = link_out_of_package(package, at)) {
        add_finding(report,
                    Finding{fmt::format("{}: {}", record.carrier, *out), link_out_way_on()});
        continue;
      }
      std::error_code ec;
      const auto status = std::filesystem::status(at, ec);  // a dangling link holds nothing
      if (ec && !names_nothing(ec)) {
        report.failures.push_back(
            fmt::format("{}: the manifest claims {} and it cannot be looked at: {}; {}",
                        record.carrier,
                        display_path(file),
                        os_error_text(ec),
                        cannot_look_at_advice(ec, "the package's folders")));
      } else if (ec || !std::filesystem::exists(status)) {
        report.failures.push_back(
            fmt::format("{}: the manifest claims {} and the package does not hold it",
                        record.carrier,
                        display_path(file)));
      }
    }
  }

  // Files no record of the run names are an earlier run's, or an interrupted one's; the run's
  // own verification fails them by the same function.
  // A file the run wrote that is there changed stops a run into the package's folder: a run
  // offered then goes into a fresh one. A file left beside the run's says its own way on.
  for (std::string& failure :
       leftover_failures(package, manifest, nullptr, folder_offers_locks(package))) {
    report.failures.push_back(std::move(failure));
  }

  PackageCoverage coverage = package_coverage_failures(package, manifest, g.judged);
  name_the_shared_cloud(g, coverage.failures);
  g.gathered.in_the_way = g.gathered.in_the_way || coverage.in_the_way;
  for (Finding& failure : coverage.failures) add_finding(report, std::move(failure));
  if (coverage.grid_given && coverage.grid_given->holds) {
    report.grid_given_name = coverage.grid_given->grid;
    report.grid_given = coverage.grid_given->holds;
  }
}

// A check whose differences are said once, as their cause, elsewhere: nothing of it fails.
void clear_check(CarrierCheck& check) {
  check.failures.clear();
  check.failures_beyond_limit = 0;
  check.worst_position_m = 0.0;
  check.worst_altitude_m = 0.0;
  check.worst_angle_deg = 0.0;
}

// A check against a truth that changed since the run, by which a file that holds what the run
// wrote differs: the change is named once, as the cause, not each file that carries it. True
// when the check was cleared so.
bool clear_for_changed_truth(Gathering& g, CarrierCheck& check) {
  if (!g.truth_changed || agrees_with_truth(check, g.report().thresholds)) return false;
  g.disagreeing.push_back(check.carrier);
  clear_check(check);
  return true;
}

// The trajectory the run wrote from the export's .PosL, against that .PosL changed since: it
// differs by that change, which the .PosL's own line says is the cause, not line by line.
// True when the check was cleared so.
bool fold_into_changed_posl(Gathering& g, CarrierCheck& check) {
  VerifyReport& report = g.report();
  if (!g.posl_changed || check.carrier != TRAJECTORY_LABEL ||
      agrees_with_truth(check, report.thresholds)) {
    return false;
  }
  clear_check(check);
  const std::string said = fmt::format(
      "; {}, which the run wrote from this .PosL, differs from it by that change alone, not by "
      "a fault of its own",
      TRAJECTORY_LABEL);
  for (FailureWayOn& way : report.ways_on) {
    if (way.failure != *g.posl_changed) continue;
    way.found += said;
    report.failures[way.failure] = finding_text(way.found, way.way_on);
    return true;
  }
  report.failures[*g.posl_changed] += said;
  return true;
}

// Every carrier file read back against the truth.
Result<void> gather_carriers(Gathering& g) {
  VerifyReport& report = g.report();
  auto checks = reread_carrier_files(g.held.frames, g.package);
  if (!checks) return std::unexpected(std::move(checks.error()));
  for (CarrierCheck& check : *checks) {
    if (!fold_into_changed_posl(g, check)) clear_for_changed_truth(g, check);
    const std::size_t own = report.failures.size();
    const std::size_t first = own + check.failures.size();
    const bool led_out = check.led_out;
    merge_carrier_check(report, std::move(check));
    // A file that leads out of the package was not read: the file the run wrote is put back.
    for (std::size_t i = own; led_out && i < first; ++i) {
      report.ways_on.push_back(FailureWayOn{i, report.failures[i], link_out_way_on()});
    }
    // A file past a bar against the truth as the run read it was changed since: the package is
    // made again, into a fresh folder when that file is in the way, as its own line says.
    for (std::size_t i = first; i < report.failures.size(); ++i) {
      Finding finding = remake_finding(report.failures[i], false);
      report.ways_on.push_back(
          FailureWayOn{i, std::move(finding.found), std::move(*finding.way_on)});
    }
  }
  return {};
}

// The package's photos: their tags, and their bytes against the run's record or the export.
Result<void> gather_images(Gathering& g) {
  VerifyReport& report = g.report();
  const Manifest& manifest = g.manifest;
  const std::filesystem::path& export_dir = g.export_dir();
  const std::filesystem::path images = g.package / "images";
  if (!is_real_folder(images)) return {};
  const bool tagged =
      manifest.images ? manifest.images->tagged : manifest.run_options.images == "tag";
  // The photos of a link-mode package may be links into the export the manifest records.
  const bool link_mode = manifest.images && manifest.images->mode == "link";
  const bool this_scan = g.held.place.holds_this_scan();
  auto audit = audit_image_tags(
      g.held.frames, images, tagged, link_mode && this_scan ? &export_dir : nullptr);
  if (!audit) return std::unexpected(std::move(audit.error()));
  report.audit = audit->audit;
  report.images_checked = audit->audit.images_checked;
  // Tags that hold what the run wrote differ from a truth that changed since by that change,
  // as the files above do: the photos are named with them, not blamed.
  if (clear_for_changed_truth(g, audit->check)) audit->ways.clear();
  merge_carrier_check(report, std::move(audit->check), std::move(audit->ways));

  ImageCheckFindings found;
  Result<CarrierCheck> identity =
      manifest.images
          ? check_images_against_manifest(
                images, export_dir, *manifest.images, nullptr, &g.held.place, &manifest, &found)
      : this_scan ? check_jpeg_byte_identity(images, export_dir)
                  : check_sha256sums(images);
  if (!identity) return std::unexpected(std::move(identity.error()));
  report.images_bit_identical = identity->failures.empty();
  merge_carrier_check(report, std::move(*identity), std::move(found.ways));
  g.seen.differ = g.seen.differ || found.export_photos_differ;
  g.gathered.in_the_way = g.gathered.in_the_way || found.package_photo_changed;
  for (const CopyDiffers& photo : found.not_as_read) {
    for (const std::filesystem::path& file : photo.files) {
      add_not_as_read(g.gathered.not_as_read, photo.copy, file, photo.original);
    }
  }
  return {};
}

// The files that disagree with a truth changed since the run, said once with that change as
// the cause, and the way that gives back the file that changed.
void say_truth_changed(Gathering& g) {
  if (g.disagreeing.empty()) return;
  const bool truth_is_the_source = g.held.is_the_source;
  // Against its own frames.csv changed since, frames.csv differs from itself: its other
  // columns from the positions and angles the re-check takes from it.
  bool itself = false;
  for (std::string& name : g.disagreeing) {
    if (truth_is_the_source || name != "frames.csv") continue;
    name = "the other columns of frames.csv";
    itself = true;
  }
  WayOn way;
  if (truth_is_the_source) {
    std::vector<std::filesystem::path> posc;
    for (const std::filesystem::path& file : g.proof_changed) {
      if (is_posc(file)) posc.push_back(file);
    }
    mend_copies_first(way, {CopyDiffers{g.export_dir(), g.original, std::move(posc)}});
  } else {
    way.put_back_instead.push_back(
        "frames.csv as the run wrote it, from a backup or another copy of this package");
    way.run.emplace();
  }
  add_finding(g.report(),
              Finding{fmt::format("{} {} not agree with {}, which changed after this package "
                                  "was written, as its own line says: that change is the "
                                  "cause{}",
                                  word_list(g.disagreeing),
                                  g.disagreeing.size() == 1 && !itself ? "does" : "do",
                                  truth_is_the_source
                                      ? "the export's .PosC"
                                      : "the positions and angles of the package's frames.csv",
                                  itself                      ? std::string()
                                  : g.disagreeing.size() == 1 ? ", not the file"
                                                              : ", not the files"),
                      std::move(way)});
}

// CoPre's own Metashape.txt against the truth, with the files of the proof given back where
// they changed.
void gather_metashape_proof(Gathering& g) {
  std::optional<WayOn> proof_mend;
  if (!g.proof_changed.empty()) {
    proof_mend.emplace();
    mend_copies_first(*proof_mend, {CopyDiffers{g.export_dir(), g.original, g.proof_changed}});
  }
  fold_metashape_txt(
      g.report(), check_metashape_txt(g.held.frames, g.package), std::move(proof_mend));
}

// The LiDAR file: the package's own, else the export's.
void gather_cloud(Gathering& g) {
  VerifyReport& report = g.report();
  const std::filesystem::path& package = g.package;
  const auto first_las = [](const std::filesystem::path& folder, bool laz_too) {
    std::optional<std::filesystem::path> first;
    if (!is_real_folder(folder)) return first;
    std::error_code ec;
    std::filesystem::directory_iterator listing(folder, ec);
    if (ec) return first;
    std::vector<std::filesystem::path> found;
    while (auto next = laz_too ? find_las_or_laz(listing) : find_las(listing)) {
      found.push_back(*next);
    }
    if (found.empty()) return first;
    std::sort(found.begin(), found.end(), PathLess{});
    first = found.front();
    return first;
  };
  std::optional<std::filesystem::path> cloud = first_las(package / "surface", true);
  const bool cloud_in_package = cloud.has_value();
  if (!cloud && g.held.place.holds_this_scan()) {
    cloud = first_las(g.export_dir() / "Scanner1", false);
  }
  if (cloud && cloud_in_package) {
    if (auto out = link_out_of_package(package, *cloud)) {
      add_finding(
          report,
          Finding{fmt::format("{}: {}", display_path(cloud->lexically_relative(package)), *out),
                  link_out_way_on()});
      cloud.reset();
    }
  }
  if (!cloud) return;
  auto las = read_las_summary(*cloud, RECHECK_LAS_SAMPLE);
  if (las) {
    report.las = std::move(*las);
  } else if (cloud_in_package) {
    // The package's own cloud is what a photogrammetry tool is told to load: one whose header
    // does not read is a broken package. The export's cloud is only a stand-in for it.
    // Where this re-check found the export's cloud changed too, only the run, after what
    // puts that cloud back, gives the package's again.
    Finding finding = remake_finding(
        fmt::format("{}: the package's LiDAR file cannot be read back: {}{}",
                    display_path(cloud->lexically_relative(package)),
                    format_tool_error(las.error()),
                    g.export_cloud_changed
                        ? std::string()
                        : std::string("; copy it again from the export's Scanner1 folder")),
        false);
    if (!g.export_cloud_changed) finding.way_on->run_if = "otherwise";
    add_finding(report, std::move(finding));
    g.gathered.in_the_way = true;
  }
}

// Every finding of the re-check, family by family, each with its way on as far as the checks
// know it, and the one list of the files the first run read that are not as it read it, which
// the ways on that offer a run are completed from once every check has been made.
Result<GatheredFindings> gather_findings(const Manifest& manifest,
                                         const std::filesystem::path& package,
                                         RecheckTruth& held) {
  GatheredFindings gathered;
  const ExportPlace& place = held.place;
  Gathering g{manifest,
              package,
              held,
              gathered,
              place.capture_beside && place.recorded_holds_export
                  ? std::optional<std::filesystem::path>(manifest.export_.absolute_path)
                  : std::nullopt};
  VerifyReport& report = gathered.report;
  g.judged = judge_frames_csv(manifest, package);
  if (auto recorded = package_photos(manifest, package, g.judged)) {
    g.photos = std::move(*recorded);
  } else {
    for (const ExpectedFrame& frame : held.frames.frames) g.photos.push_back(photo_source(frame));
  }
  // The copy beside the package that differs, as find_export found it.
  if (place.copy_differs) gathered.not_as_read.push_back(*place.copy_differs);

  report.truth_origin = truth_origin_text(held.frames.truth_origin);
  report.truth_is_the_source = held.is_the_source;
  report.guards = manifest.guards;
  report.dry_run = manifest.run_options.dry_run;
  g.truth_changed = !held.is_the_source && frames_csv_changed(g.judged);

  gather_export_files(g);
  gather_raw_capture(g);
  gather_export_photos(g);
  gather_package_files(g);
  if (auto carriers = gather_carriers(g); !carriers) {
    return std::unexpected(std::move(carriers.error()));
  }
  if (auto images = gather_images(g); !images) return std::unexpected(std::move(images.error()));
  say_truth_changed(g);

  report.export_found_beside = export_place_note(manifest, held.place, g.seen);
  report.positions_not_checked = positions_not_checked_text(report, package);

  gather_metashape_proof(g);
  gather_cloud(g);
  // What the run's own verification failed and the re-check cannot look at again, the
  // re-check fails too.
  for (Finding& failure :
       recorded_verification_failures(manifest, report.failures, held.is_the_source)) {
    add_finding(report, std::move(failure));
  }
  return gathered;
}

}  // namespace

Result<VerifyReport> verify_existing_package(const std::filesystem::path& path,
                                             const PrepRefusal& prep_refusal) {
  // A path naming the manifest itself re-checks the folder that holds it.
  const bool folder_given = is_folder(path);
  const std::filesystem::path manifest_path = folder_given ? path / MANIFEST_FILE_NAME : path;
  std::filesystem::path package = folder_given ? path : path.parent_path();
  if (package.empty()) package = ".";
  if (auto idle = check_package_not_being_written(package); !idle) {
    return std::unexpected(std::move(idle.error()));
  }

  if (auto out = link_out_of_package(package, manifest_path)) {
    return fail(ToolError::VerificationFailed{link_out_refusal(*out)});
  }
  auto text = read_file_bytes(manifest_path);
  if (!text) {
    if (folder_given) {
      if (auto stopped = run_stopped_before_manifest(package, text.error())) {
        return std::unexpected(std::move(*stopped));
      }
    }
    if (auto other = no_manifest_error(path, folder_given, text.error())) {
      return std::unexpected(std::move(*other));
    }
    return std::unexpected(std::move(text.error()));
  }
  auto manifest = read_manifest_json(*text);
  if (!manifest) {
    const std::string unread = format_tool_error(ToolError{ToolError::Json{manifest.error(), {}}});
    if (auto other = not_a_manifest_error(manifest_path, unread)) {
      return std::unexpected(std::move(*other));
    }
    if (auto cut = cut_short_manifest_error(manifest_path, manifest.error())) {
      return std::unexpected(std::move(*cut));
    }
    return fail(ToolError::Json{std::move(manifest.error()), manifest_path});
  }
  auto held = find_truth(*manifest, package);
  if (!held) return std::unexpected(std::move(held.error()));
  auto gathered = gather_findings(*manifest, package, *held);
  if (!gathered) return std::unexpected(std::move(gathered.error()));
  VerifyReport& report = gathered->report;
  // Every run a finding asks for, filled in now that the re-check knows where the export lies,
  // every file the first run read that is not as it read it (copied from where it is intact, or
  // put back, before the first run's command reads it), and whether the package's folder takes
  // a run.
  // A run that stopped before it finished left what it was writing for the same run, which
  // replaces it in that folder.
  const bool in_the_way = gathered->in_the_way && manifest->run_finished != false;
  const Project scan = scan_of_truth(*manifest, held->frames);
  fill_ways_on(report,
               *manifest,
               held->place,
               gathered->not_as_read,
               package,
               in_the_way,
               &scan,
               prep_refusal);
  // The run that has the carriers name the export beside the package goes where the failures'
  // runs go: a package's folder that holds a file changed since its run takes none.
  if (in_the_way && report.export_photos_named_at && report.export_photos_named_at->way_on &&
      report.export_photos_named_at->way_on->run) {
    OfferedRun& run = *report.export_photos_named_at->way_on->run;
    run = into_fresh_folder(std::move(run), absolute_lexically(package));
  }
  if (report.grid_given_name) say_grid_needed_again(report, *report.grid_given_name);
  report.not_covered = files_not_covered(*manifest, report, package);
  return std::move(report);
}

// Each failure has its own line: joined into the verdict's, a package whose export was made
// again would bury the way on under every trajectory sample that moved.
std::string recheck_failure_text(const VerifyReport& report) {
  if (report.failures.empty()) return failure_text(report);
  std::size_t lead = report.failures.size();
  for (const FailureWayOn& way : report.ways_on) lead = std::min(lead, way.failure);
  if (lead >= report.failures.size()) lead = 0;
  const std::size_t more = report.failures.size() - 1;
  if (more == 0) return report.failures[lead];
  // The commands a way on gives one to a line stay below the line, the count with its words.
  const std::string& text = report.failures[lead];
  const std::size_t below = std::min(text.find('\n'), text.size());
  return fmt::format(
      "{}; and {} more {}{}",
      text.substr(0, below),
      more,
      more == 1 ? "failure, on a line of its own" : "failures, each on a line of its own",
      text.substr(below));
}

std::string format_recheck_summary(const VerifyReport& report) {
  return format_verify_summary(report, recheck_verdict_text(recheck_verdict(report)));
}

Result<void> recheck_result(const VerifyReport& report) {
  switch (recheck_verdict(report)) {
    case RecheckVerdict::Pass:
    case RecheckVerdict::Checked:
      return {};
    case RecheckVerdict::Fail:
      return fail(ToolError::VerificationFailed{failure_text(report)});
    case RecheckVerdict::GuardTripped: {
      const GuardVerdict& trip = *first_tripped_guard(report);
      return fail(ToolError::GuardTrip{trip.id, trip.message, trip.value, trip.threshold});
    }
    case RecheckVerdict::NothingToCheck:
      break;
  }
  return fail(ToolError::VerificationFailed{std::string(NOTHING_TO_CHECK_TEXT)});
}

}  // namespace kestry
