/*
 * Turns a loaded project, its georeference and the run stamp into a filled Manifest, and writes no
 * file. build_manifest refuses a project without frames, then fills the sections one after
 * another; what it cannot confirm, such as an unreadable LiDAR header or a Metashape.txt row that
 * differs, goes into one shared warning list whose order is the order of the steps. The helpers
 * before it compare parts of the export with each other and return plain values, so they can be
 * called alone. record_export_from_package comes second, because it reads the absolute export path
 * that build_manifest has stored.
 */
#include "run/manifest_assembly.h"

#include "base/las.h"
#include "base/number_text.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "base/version.h"
#include "manifest/calibration_section.h"
#include "project/capture_checks.h"
#include "project/finite_number.h"
#include "project/raw_capture.h"
#include "project/rotation.h"
#include "project/wkt_unit.h"

#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>

#ifndef KESTRY_GIT_COMMIT
// Taken when the build defines no revision of its own. It keeps the layout of a real one, 12
// digits, " src:" and 16 digits, so the text is 33 bytes long either way.
#define KESTRY_GIT_COMMIT "000000000000 src:0000000000000000"
#endif

namespace kestry {

namespace {

constexpr double DEG_TO_RAD = 0.017453292519943295;
constexpr double RAD_TO_DEG = 57.29577951308232;
// A frame under this radius is counted as disabled. By the formula in usable_radius_m the floor is
// crossed at a heading rate of about 231.5 deg/s.
constexpr double USABLE_RADIUS_FLOOR_M = 0.5;

// Goes into every manifest word for word, whatever the project's unit, so the text has to hold for
// metre projects as well.
constexpr std::string_view KML_ALTITUDE_NOTE =
    "DOCUMENTED CoPre quirk: CoPre's own <prj>_CameraN.kml writes the numeric value of H_Ell in "
    "the project's native linear unit, unconverted, into the <coordinates> altitude field, which "
    "both Google's KML reference and OGC KML 2.3 define as metres. On a us-survey-foot project "
    "that overstates every camera's altitude by the 1200/3937 ratio - MEASURED 3690.29878408583 "
    "written where 1124.805318973838 m was meant, a 2565 m error. Kestry converts altitude "
    "through the exact 1200/3937 rational before it reaches any KML file and writes the Height "
    "column, not H_Ell; a customer comparing the two files is looking at CoPre's bug, not ours.";

constexpr std::string_view ATTITUDE_CONVENTION =
    "Rx(omega) Ry(phi) Rz(kappa) = R_cam_to_ENU * diag(1,-1,-1), with omega = Omega - 180 "
    "(wrapped into [-180,180]), phi = -Phi, kappa = -Kappa, from the .PosC Phi/Omega/Kappa "
    "columns. The Roll/Pitch/Heading columns are never an orientation source: they sit 180 deg "
    "about the image x axis away as an algebraic identity (R9).";

// .PosC column indices (Name first).
constexpr std::size_t COL_EASTING = 2;
constexpr std::size_t COL_NORTHING = 3;
constexpr std::size_t COL_HEIGHT = 4;
constexpr std::size_t COL_PHI = 11;
constexpr std::size_t COL_OMEGA = 12;
constexpr std::size_t COL_KAPPA = 13;

// A column that does not parse becomes NaN rather than 0, so it cannot pass for a real coordinate
// or angle, and arithmetic on it, such as a sign change or adding 180, stays NaN.
double column_value(const Frame& frame, std::size_t column) {
  auto value = parse_finite_number(frame.columns[column]);
  return value ? *value : std::nan("");
}

bool ends_with(std::string_view text, std::string_view suffix) {
  // The length is tested first because the subtraction is unsigned: for a text shorter than the
  // suffix it would wrap to a huge position and substr would throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

using Mat = std::array<std::array<double, 3>, 3>;  // rows

// The product a * b, with b acting first on a column vector. Swapping the arguments gives a
// different rotation, so the nesting order in attitude_copy_gap_deg matters.
Mat multiply(const Mat& a, const Mat& b) {
  Mat c{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += a[i][k] * b[k][j];
      c[i][j] = s;
    }
  }
  return c;
}

// The three rotations take radians and turn anticlockwise seen from the tip of their axis: at a
// quarter turn rot_x carries y to z, rot_y carries z to x and rot_z carries x to y.
Mat rot_x(double a) {
  return {{{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}}};
}
Mat rot_y(double a) {
  return {{{std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}}};
}
Mat rot_z(double a) {
  return {{{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}}};
}

// Does the Metashape.txt row agree with the frame, digit for digit?
bool row_agrees(const MetashapeTxtRow& row, const Frame& frame) {
  const double omega = column_value(frame, COL_OMEGA);
  // A NaN Omega takes the plus branch.
  const double omega_derived = omega >= 0.0 ? omega - 180.0 : omega + 180.0;
  // The row's own text is compared with the derived values, so the row agrees only if all six
  // fields do. Phi and Kappa change sign and Omega is turned by half a circle: 170.5 becomes -9.5,
  // and -170 becomes 10, which keeps an angle from [-180,180] inside that range.
  return digits_match_value(row.x, column_value(frame, COL_EASTING)) &&
         digits_match_value(row.y, column_value(frame, COL_NORTHING)) &&
         digits_match_value(row.z, column_value(frame, COL_HEIGHT)) &&
         digits_match_value(row.omega, omega_derived) &&
         digits_match_value(row.phi, -column_value(frame, COL_PHI)) &&
         digits_match_value(row.kappa, -column_value(frame, COL_KAPPA));
}

// True only if each row finds a frame of its name with the same values. A missing file gives false
// with a warning too, so false means "not proved", not always "disagrees".
bool metashape_proof(const Project& project, std::vector<std::string>& warnings) {
  if (project.metashape_rows.empty()) {
    warnings.emplace_back(
        "no Metashape.txt was read from the export, so the cheapest total proof - re-deriving "
        "CoPre's own file from the .PosC - did not run");
    return false;
  }
  // Several frames may carry one name, so each name keeps a list. The pointers refer into
  // project.frames, which stays unchanged for the whole call.
  std::map<std::string, std::vector<const Frame*>> by_name;
  for (const Frame& frame : project.frames) by_name[frame.name()].push_back(&frame);
  std::uint64_t disagreeing = 0;
  std::uint64_t unknown = 0;
  for (const MetashapeTxtRow& row : project.metashape_rows) {
    // Only the row's name loses its suffix; frame names are used as they stand. A suffix in mixed
    // case, such as ".Jpg", is kept and so usually finds no frame.
    auto it = by_name.find(manifest_assembly::strip_jpeg_suffix(row.image_name));
    if (it == by_name.end()) {
      ++unknown;
      continue;
    }
    bool agreed = false;
    // One agreeing frame among those of the same name is enough; the row counts as disagreeing
    // only when none of them matches, and then once, however many were tried.
    for (const Frame* frame : it->second) {
      if (row_agrees(row, *frame)) {
        agreed = true;
        break;
      }
    }
    if (!agreed) ++disagreeing;
  }
  if (disagreeing == 0 && unknown == 0) return true;
  warnings.push_back(fmt::format(
      "CoPre's own Metashape.txt disagrees with the .PosC on {} row(s) and names {} image(s) no "
      ".PosC row carries; the derived file is not bit-equal and the attitude convention is not "
      "proved by it (6.5)",
      disagreeing,
      unknown));
  return false;
}

// Finds the name to quote in the manifest: the first file read whose extension is .PosC in any
// letter case. The name is returned in its own case, and the generic pattern at the end stands in
// when no such file was read.
std::string posc_name(const Project& project) {
  for (const auto& [path, digest] : project.files_read) {
    auto name = last_component(path);
    if (!name) continue;
    const std::string& text = name->native();
    // ".posc" is five bytes, so the full stop must sit five from the end. Shorter names are ruled
    // out before the subtraction can wrap, and position 0 is ruled out because nothing but an
    // extension would be left.
    const std::size_t dot = text.size() >= 5 ? text.size() - 5 : std::string::npos;
    if (dot == std::string::npos || dot == 0 || text[dot] != '.') continue;
    std::string ext = text.substr(dot + 1);
    for (char& c : ext) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (ext == "posc") return decode_utf8_lossy(text);
  }
  return "<prj>_Camera1.PosC";
}

// A frame's usable radius in metres at its heading rate; none without a rate.
std::optional<double> usable_radius_m(std::optional<double> rate) {
  if (!rate) return std::nullopt;
  // A rate that is there but not finite gives NaN, which differs from no rate at all. Both leave
  // the frame enabled in build_manifest, since NaN < 0.5 is false.
  if (!std::isfinite(*rate)) return std::nan("");
  const double w = std::fabs(*rate) * DEG_TO_RAD;
  if (w == 0.0) return 12.0;
  // The radius falls as the rate rises, and the sign of the turn does not matter. At 90 deg/s,
  // 1.571 rad/s, it is 1.286 m; below about 9.65 deg/s the cap of 12 m takes over, which is also
  // the answer for a rate of 0.
  return std::min(0.02 / (w * 0.0099), 12.0);
}

std::string guard_suffix(const GuardVerdict& verdict) {
  // A NaN or infinite value has no number worth setting against the threshold, so the text says so
  // instead of printing one.
  if (!std::isfinite(verdict.value)) {
    return " (no measurable value, so the threshold does not apply)";
  }
  return fmt::format(" ({} {} against {} {})",
                     format_float_text(verdict.value),
                     verdict.unit_label,
                     format_float_text(verdict.threshold),
                     verdict.unit_label);
}

}  // namespace

namespace manifest_assembly {

// Removes one suffix at most, and only in all-lower or all-upper case. A name that is nothing but
// ".jpg" becomes empty.
std::string strip_jpeg_suffix(const std::string& name) {
  for (std::string_view suffix : {".jpg", ".JPG"}) {
    if (ends_with(name, suffix)) return name.substr(0, name.size() - 4);
  }
  for (std::string_view suffix : {".jpeg", ".JPEG"}) {
    if (ends_with(name, suffix)) return name.substr(0, name.size() - 5);
  }
  return name;
}

// Each count is the number of names minus the number of distinct keys, so three names with one key
// count 2, not 3. The classes are, in order: the exact name, the name in lower case, the name cut
// after its extension's third byte, and the name without its JPEG suffix.
std::array<std::uint64_t, 4> collision_counts(const std::vector<std::string>& names) {
  std::array<std::set<std::string>, 4> keys;
  for (const std::string& name : names) {
    keys[0].insert(name);
    std::string lowered = name;
    for (char& c : lowered) {
      // Only ASCII letters are folded; other bytes stay as they are, so accented letters that
      // differ in case remain distinct here.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    keys[1].insert(lowered);
    // The first full stop decides, not the last: "a.b.jpg" is cut to "a.b.j". "P.JPG" and "P.JPGX"
    // both become "P.JPG" and collide.
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos) {
      keys[2].insert(name);
    } else {
      // At most three bytes after the full stop, cut back to a character boundary.
      std::size_t end = std::min(name.size(), dot + 4);
      while (end > dot + 1 && end < name.size() &&
             (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
        --end;
      }
      keys[2].insert(name.substr(0, end));
    }
    keys[3].insert(strip_jpeg_suffix(name));
  }
  std::array<std::uint64_t, 4> counts{};
  for (std::size_t k = 0; k < 4; ++k) counts[k] = names.size() - keys[k].size();
  return counts;
}

double attitude_copy_gap_deg(const std::vector<Frame>& frames) {
  double gap = 0.0;
  for (const Frame& frame : frames) {
    const double h = frame.heading * DEG_TO_RAD;
    const double p = frame.pitch * DEG_TO_RAD;
    const double r = frame.roll * DEG_TO_RAD;
    // The heading enters negated because rot_z turns anticlockwise about the up axis. The roll
    // acts first, then the pitch, then the heading.
    const Mat b = multiply(multiply(rot_z(-h), rot_x(p)), rot_y(r));
    double sum = 0.0;
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 3; ++col) {
        // cam_to_enu holds columns: triple c is column c.
        const double d = frame.cam_to_enu[col][row] - b[row][col];
        sum += d * d;
      }
    }
    const double n = std::sqrt(sum);
    // For two rotations an angle t apart, the root of the summed squares is 2 * sqrt(2) * sin(t /
    // 2), which is solved for t here. Rounding can lift the ratio just above 1, where asin would
    // give NaN, hence the cap. The ratio must stay the first argument of std::min: that way a NaN
    // passes through, while the other order would turn it into 1 and report 180 degrees.
    const double angle = 2.0 * std::asin(std::min(n / 2.8284271247461903, 1.0)) * RAD_TO_DEG;
    if (angle > gap) gap = angle;  // a NaN angle leaves the gap unchanged
  }
  return gap;
}

std::expected<std::optional<std::string>, std::string> las_wkt_linear_unit(
    const std::filesystem::path& cloud) {
  auto reader = LasReader::open(cloud);
  if (!reader) return std::unexpected(reader.error());
  for (const LasVlr& vlr : reader->vlrs()) {
    // The user id and record number together mark the OGC WKT record of a LAS file. One that names
    // no linear unit does not end the search, so the first record with a unit wins.
    if (vlr.user_id != "LASF_Projection" || vlr.record_id != 2112) continue;
    // Read as the guards read it: bytes that are not UTF-8 become U+FFFD, so the claim and
    // its warning are text the manifest can carry.
    if (auto unit = wkt_linear_unit_name(decode_utf8_lossy(vlr.data))) return unit;
  }
  // The file was readable but names no unit. Callers must keep this apart from the error text,
  // which means the file could not be read.
  return std::optional<std::string>{};
}

}  // namespace manifest_assembly

std::string build_git_commit() { return KESTRY_GIT_COMMIT; }

namespace {

// Folded by the text, as the export's own path is: the record says how the folders stood as
// the operator named them, which is how they stand once copied together.
std::optional<std::filesystem::path> from_package(const std::filesystem::path& folder,
                                                  const std::filesystem::path& out_dir) {
  std::filesystem::path relative =
      absolute_lexically(folder).lexically_relative(absolute_lexically(out_dir));
  // An empty result means there is no relative path between the two; "." means both are the same
  // folder. Both are recorded as none. An export in /a/export with a package in /a/out gives
  // "../export".
  if (relative.empty() || relative == ".") return std::nullopt;
  return relative;
}

}  // namespace

void record_export_from_package(Manifest& manifest,
                                const std::filesystem::path& out_dir,
                                const std::optional<std::filesystem::path>& raw_dir) {
  // Needs the path build_manifest stored, so it must run after it. Both fields are assigned each
  // time, so a second call replaces the earlier record, and a missing raw folder clears that
  // field.
  manifest.export_.path_from_package = from_package(manifest.export_.absolute_path, out_dir);
  manifest.export_.raw_path_from_package = raw_dir ? from_package(*raw_dir, out_dir) : std::nullopt;
}

// Warnings are appended as the steps run: height, LiDAR unit, guards, Metashape proof, capture
// notes. Moving a step changes the order in the manifest, which the tests check by index.
Result<Manifest> build_manifest(const Project& project,
                                const Georeference& georeference,
                                const RunStamp& stamp) {
  if (project.frames.empty()) {
    return fail(ToolError::Refused{"a manifest describes frames; this project has none"});
  }
  Manifest m;
  m.tool.name = "kestry";
  m.tool.version = std::string(KESTRY_VERSION);
  m.tool.git_commit = build_git_commit();
  m.tool.run = stamp;

  // Absolute, so that a re-check started from another folder finds the export; made absolute
  // lexically, because following links here would record a path the operator never named, and
  // without "." or "..", which would tie the record to folders the path merely passed through.
  m.export_.absolute_path = absolute_lexically(project.export_dir);
  m.export_.project_name = project.project_name;
  m.export_.raw_log_first_fix = project.rtk_first_fix;
  for (const auto& [path, digest] : project.files_read) {
    // Made absolute by the same rule as the export folder, so the file paths and the export path
    // in one manifest agree in form.
    m.export_.sha256_of_every_file_read.emplace_back(absolute_lexically(path), digest);
  }
  m.export_.copre_kml_altitude_note = std::string(KML_ALTITUDE_NOTE);

  // Step 2: the geoid separation in the project's unit.
  Length separation = georeference.geoid_separation;
  // Converted by way of metres, and only when the units differ, so a value already in the
  // project's unit is not rounded again. For a foot project -30 m becomes -98.425. The scatter
  // stays in metres throughout.
  if (separation.unit != project.unit) {
    double metres = separation.value;
    if (separation.unit == LinearUnit::UsSurveyFoot) metres = us_survey_feet_to_metres(metres);
    separation.value =
        project.unit == LinearUnit::UsSurveyFoot ? metres_to_us_survey_feet(metres) : metres;
    separation.unit = project.unit;
  }
  m.height.column_used = "Height";
  m.height.geoid_separation = separation;
  m.height.geoid_separation_sd_m = georeference.geoid_separation_sd_m;
  m.height.datum = "ORTHOMETRIC";
  // Tested before the class, so a project outside the table gets this warning alone, even if it is
  // class B.
  if (georeference.grid_kind == GridKind::OutsideTable) {
    m.warnings.push_back(fmt::format(
        "height.geoid_separation is Height - H_Ell as the export gives it, {} {} with a scatter "
        "of {} m: the Easting/Northing are on a projected grid that Kestry's table does not hold, "
        "and Kestry cannot say which height system CoPre wrote in the Height column.",
        format_float_text(separation.value),
        linear_unit_symbol(project.unit),
        format_float_text(georeference.geoid_separation_sd_m)));
  } else if (georeference.georef_class == GeorefClass::B) {
    m.warnings.push_back(fmt::format(
        "height.geoid_separation is NOT a geoid separation on this class-B project (R7b): "
        "Height - H_Ell is the height of the local vertical origin, {} {}, and its scatter of {} "
        "m is the camera lever rather than a geoid model's error.",
        format_float_text(separation.value),
        linear_unit_symbol(project.unit),
        format_float_text(georeference.geoid_separation_sd_m)));
  }

  // Step 3: what the LiDAR file claims about the unit; the claim never changes it.
  m.unit.value = project.unit;
  auto claimed = manifest_assembly::las_wkt_linear_unit(project.cloud);
  if (!claimed) {
    m.warnings.push_back(fmt::format("the LiDAR file {} could not be read for its WKT: {}",
                                     display_path(project.cloud),
                                     claimed.error()));
  } else if (*claimed) {
    m.unit.las_wkt_claimed = **claimed;
    // Looks for the project's unit anywhere in the claim, so extra words around it raise no
    // warning. The claim itself is recorded whether it agrees or not.
    if ((*claimed)->find(format_length_unit(project.unit)) == std::string::npos) {
      m.warnings.push_back(fmt::format(
          "the LAS WKT claims {} while the .PosC header says {}; R3 says the .PosC header wins "
          "and the LAS WKT is never believed",
          **claimed,
          linear_unit_symbol(project.unit)));
    }
  }

  // Step 4: every Warn verdict becomes a warning.
  for (const GuardVerdict& verdict : project.guards) {
    if (verdict.status != GuardStatus::Warn) continue;
    m.warnings.push_back(
        fmt::format("{}: {}{}", format_guard(verdict.id), verdict.message, guard_suffix(verdict)));
  }

  m.georeference = georeference;

  m.attitude.convention = std::string(ATTITUDE_CONVENTION);
  m.attitude.posl_convention =
      std::string(format_posl_euler_convention(project.trajectory.convention));
  m.attitude.posl_residual_median_m = project.trajectory.residual_median_m;
  m.attitude.posl_rejected_residual_median_m = project.trajectory.rejected_residual_median_m;
  // Also appends its own warning to the list, so the call has to stay between the guard warnings
  // and the capture notes.
  m.attitude.metashape_txt_bit_exact = metashape_proof(project, m.warnings);
  for (std::string& note : capture_notes(project)) m.warnings.push_back(std::move(note));
  m.attitude.copre_attitude_copy_gap_deg = manifest_assembly::attitude_copy_gap_deg(project.frames);

  std::uint64_t camera1 = 0;
  std::uint64_t camera2 = 0;
  for (const Frame& frame : project.frames) {
    (frame.camera == CameraId::Camera1 ? camera1 : camera2) += 1;
  }
  m.export_.frame_counts = {camera1, camera2};

  m.unit.read_from = fmt::format(
      "{} header token \"{}\" (R3: the linear unit comes from the .PosC header, never the LAS "
      "WKT)",
      posc_name(project),
      linear_unit_symbol(project.unit));

  for (const Camera& camera : project.cameras) {
    m.calibration.push_back(build_calibration_section(camera));
  }

  // Steps 10 and 11: usable radius and the frame totals, then the name collisions.
  m.frames.total = project.frames.size();
  std::uint64_t below_floor = 0;
  std::vector<std::string> names;
  names.reserve(project.frames.size());
  for (const Frame& frame : project.frames) {
    const auto rate = heading_rate_at(project.trajectory.samples, frame.gps_time);
    // The carriers note such a frame; here it only counts (a NaN radius is no note).
    const auto radius = usable_radius_m(rate);
    // Frames without a heading rate or with a NaN radius are not counted, so a project without a
    // trajectory keeps all its frames enabled.
    if (radius && *radius < USABLE_RADIUS_FLOOR_M) ++below_floor;
    names.push_back(frame.name());
  }
  // Enabled and disabled add up to the total by construction, and the reason is entered only when
  // it has a count, so the map stays empty otherwise.
  m.frames.enabled = m.frames.total - below_floor;
  m.frames.disabled = below_floor;
  if (below_floor > 0) m.frames.disabled_by_reason["usable_radius_below_floor"] = below_floor;
  m.frames.collisions_by_class = manifest_assembly::collision_counts(names);

  // All verdicts are kept, including those that passed; the warnings above repeat only the Warn
  // ones.
  m.guards = project.guards;
  return m;
}

}  // namespace kestry
