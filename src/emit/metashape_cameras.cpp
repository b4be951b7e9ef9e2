/*
 * Writes the reference CSVs of a camera and re-reads them against the expected frames. One row
 * builder serves both files: the grid file carries the exact decimal angles, and the msframe twin
 * carries angles recomputed after a turn by the meridian convergence. Both re-reads pair rows with
 * frames by name, detect which space the positions are in, and tally the rows for a closing
 * report. The grid re-read compares angles with the expected ones, while the msframe re-read
 * compares the twin with the grid file and asks for the same vertical turn throughout. Problems
 * with the content become failures in the check; unreadable input is returned as an error.
 */
#include "base/number_text.h"
#include "base/utf8.h"
#include "emit/carrier_csv.h"
#include "emit/frame_rows.h"
#include "emit/metashape.h"
#include "emit/package_file.h"
#include "emit/refusals.h"
#include "emit/reread_numbers.h"
#include "georef/frame_values.h"
#include "project/rotation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <span>

#include <fmt/format.h>

namespace kestry {

namespace {

constexpr std::string_view LABEL = "metashape/cameras_Cn.csv";
constexpr std::string_view MSFRAME_LABEL = "metashape/cameras_Cn_msframe.csv";
// The column order is relied on by index in the re-reads: 0 is the name, 1 to 3 the position, 4 to
// 6 the angles, 7 to 9 the position accuracies and 10 to 12 the angle accuracies.
constexpr std::string_view HEADER = "n,x,y,z,omega,phi,kappa,accX,accY,accZ,accOm,accPhi,accKap";
constexpr double DEG_PER_RAD = 57.29577951308232;
// Metres in one US survey foot, 1200/3937. The row builder uses the inverse ratio to go from
// metres to feet.
constexpr double US_FOOT_M = 0.3048006096012192;

std::string_view camera_short(CameraId camera) { return camera == CameraId::Camera1 ? "C1" : "C2"; }

std::filesystem::path metashape_folder(const std::filesystem::path& package_root) {
  return package_root / "packages" / "metashape";
}

// The camera's rotation R (camera to ENU) as rows, from the frame's column triples.
std::array<std::array<double, 3>, 3> rows_of(const Mat3& columns) {
  std::array<std::array<double, 3>, 3> r{};
  for (int i = 0; i < 3; ++i) {
    // The first index of Mat3 selects a column, so element (i, j) of the rotation is
    // columns[j][i].
    for (int j = 0; j < 3; ++j) r[i][j] = columns[j][i];
  }
  return r;
}

// omega, phi, kappa of Rz(t) R, t = -gamma, decomposed as Rx Ry Rz of the angle matrix.
std::array<std::string, 3> turned_angles(const Frame& frame, double gamma_deg) {
  // Negative degrees-to-radians factor, which turns gamma into t = -gamma. For gamma = 90, c is 0
  // and s is -1, so an axis pointing east (1, 0) becomes (0, -1), south.
  const double t = gamma_deg * -0.017453292519943295;
  const double c = std::cos(t);
  const double s = std::sin(t);
  auto r = rows_of(frame.cam_to_enu);
  for (int j = 0; j < 3; ++j) {
    // Both old values are saved first, because the new row 1 needs the old row 0. Row 2, the
    // vertical part, is untouched by a turn about the vertical.
    const double r0 = r[0][j];
    const double r1 = r[1][j];
    r[0][j] = c * r0 - s * r1;
    r[1][j] = s * r0 + c * r1;
  }
  // M' = R' diag(1, -1, -1).
  auto m = [&](int i, int j) { return j == 0 ? r[i][j] : -r[i][j]; };
  // In the product Rx Ry Rz this element is sin(phi). The first row is otherwise cos(phi)
  // cos(kappa) and -cos(phi) sin(kappa), and the last column -sin(omega) cos(phi) and cos(omega)
  // cos(phi), which is where the atan2 signs below come from.
  const double m02 = m(0, 2);
  // Rounding can leave m02 a hair outside [-1, 1], where asin would give NaN.
  const double phi = std::asin(std::clamp(m02, -1.0, 1.0));
  double omega = 0.0;
  double kappa = 0.0;
  // Past this limit phi is within about 0.00008 degrees of plus or minus 90 and cos(phi) nearly
  // vanishes, so the atan2 arguments for omega and kappa would be mostly rounding noise.
  if (std::fabs(m02) < 0.999999999999) {
    omega = std::atan2(-m(1, 2), m(2, 2));
    kappa = std::atan2(-m(0, 1), m(0, 0));
  } else {
    // Only omega + kappa (phi = 90) or omega - kappa (phi = -90) is determined here. Kappa stays 0
    // and omega takes the whole turn, which still describes the same rotation.
    omega = m02 > 0.0 ? std::atan2(m(1, 0), m(1, 1)) : std::atan2(-m(1, 0), m(1, 1));
  }
  return {format_float_text(omega * DEG_PER_RAD),
          format_float_text(phi * DEG_PER_RAD),
          format_float_text(kappa * DEG_PER_RAD)};
}

const std::string_view AXES[] = {"x", "y", "z"};
const std::string_view ANGLES[] = {"omega", "phi", "kappa"};

// The digit comparison of x, y and z with the .PosC texts.
void check_position_digits(CarrierCheck& check, const CarrierRow& row, const ExpectedFrame& frame) {
  // Reads fields 1 to 3 without a bounds test, so callers come here only after xyz_at_columns has
  // found those columns. The frame's texts must hold easting and the two values after it at
  // consecutive indexes.
  for (std::size_t a = 0; a < 3; ++a) {
    note_digit_mismatch(check,
                        fmt::format("line {} {}", row.line, AXES[a]),
                        row.fields[1 + a],
                        frame.texts[TEXT_EASTING + a]);
  }
}

// Result r belongs to table.rows[r]. It is null for a row without fields or with a name that
// matches no frame, so a non-null entry also proves that fields[0] exists.
std::vector<const ExpectedFrame*> row_frames(const ExpectedFrames& expected,
                                             const CarrierTable& table) {
  std::vector<const ExpectedFrame*> frames;
  frames.reserve(table.rows.size());
  for (const CarrierRow& row : table.rows) {
    frames.push_back(row.fields.empty() ? nullptr : find_expected_frame(expected, row.fields[0]));
  }
  return frames;
}

std::string row_name(const CarrierRow& row) {
  return quote_text(row.fields.empty() ? std::string_view() : std::string_view(row.fields[0]));
}

// Looks at the three position accuracies and leaves the angle accuracies alone. The first absent
// column ends the check, as later ones are absent too; an unparsable one is reported and the next
// is still read.
void check_accuracies(CarrierCheck& check, const CarrierRow& row, bool us_survey_foot) {
  const double f = us_survey_foot ? US_FOOT_M : 1.0;
  for (std::size_t column = 7; column <= 9; ++column) {
    if (column >= row.fields.size()) {
      push_failure(check,
                   fmt::format("line {}: no accuracy column {}; without one the consumer's own "
                               "default applies and Metashape's is 10 m (standing rule 12)",
                               row.line,
                               column));
      return;
    }
    auto v = parse_finite_number(row.fields[column]);
    if (!v) {
      push_failure(
          check,
          fmt::format(
              "line {}: accuracy {} is not a number", row.line, quote_text(row.fields[column])));
      continue;
    }
    // Accepts values above zero and below one metre once converted. The written 0.0656167 ft is
    // 0.02 m and passes; 3.5 ft is about 1.067 m and fails, as does a plain 10 m.
    if (!(*v > 0.0 && *v * f < 1.0)) {
      push_failure(check,
                   fmt::format("line {}: accuracy {} in the project's unit is not a per-epoch "
                               "figure; a consumer would fall back to its own default (standing "
                               "rule 12)",
                               row.line,
                               failure_number(*v)));
    }
  }
}

using Rows = std::array<std::array<double, 3>, 3>;

}  // namespace

std::string describe_position_space(const PositionSpace& space) {
  // Rows follow the layout enumerators and columns the height enumerators, both by numeric value.
  // Reordering or adding an enumerator requires the same change here, or the text describes
  // another space or the index runs off the table.
  static constexpr std::string_view TABLE[4][3] = {
      {"E/N/H in the project's own unit",
       "E/N in the project's own unit, altitude in metres",
       "E/N with an ellipsoidal height in metres"},
      {"E/N in metres, altitude in the project's own unit",
       "E/N/H in metres",
       "E/N with an ellipsoidal height in metres"},
      {"latitude/longitude, altitude in the project's own unit",
       "latitude/longitude, altitude in metres",
       "latitude/longitude, ellipsoidal height in metres"},
      {"longitude/latitude, altitude in the project's own unit",
       "longitude/latitude, altitude in metres",
       "longitude/latitude, ellipsoidal height in metres"},
  };
  return std::string(
      TABLE[static_cast<std::size_t>(space.layout)][static_cast<std::size_t>(space.height)]);
}

Result<std::string> write_metashape_camera_rows(CameraId camera,
                                                const Project& project,
                                                bool turn,
                                                double gamma_deg) {
  // The position accuracy is 2 cm stated in the project's unit: 0.02 * 3937 / 1200 is about
  // 0.0656167 in US survey feet.
  const double accuracy_m =
      project.unit == LinearUnit::UsSurveyFoot ? 0.02 * 3937.0 / 1200.0 : 0.02;
  const std::string position_accuracy = format_six_digits(accuracy_m);
  const std::string angle_accuracy = format_six_digits(2.0);
  // One string holds the last six columns, since they are the same on each row.
  const std::string accuracies =
      fmt::format("{0},{0},{0},{1},{1},{1}", position_accuracy, angle_accuracy);

  std::string text(HEADER);
  text += '\n';
  const FrameSelection selection = camera_frames(camera);
  for (const Frame& frame : project.frames) {
    if (!selects(selection, frame.camera)) continue;
    std::array<std::string, 3> angles;
    if (turn) {
      angles = turned_angles(frame, gamma_deg);
    } else {
      // The first frame whose exact angles cannot be formed aborts the whole text, so no partial
      // file content is returned.
      auto exact = exact_angle_text(frame);
      if (!exact) return std::unexpected(std::move(exact.error()));
      angles = {std::move(exact->omega), std::move(exact->phi), std::move(exact->kappa)};
    }
    text += camera_short(camera);
    text += '_';
    text += frame.name();
    text += ".jpg";
    // The order must match HEADER. The name, three position columns, three angles and the six
    // values inside accuracies make 13 fields. The positions are the frame's own texts, so both
    // files repeat them digit for digit.
    for (const std::string* field : std::initializer_list<const std::string*>{&frame.columns[2],
                                                                              &frame.columns[3],
                                                                              &frame.columns[4],
                                                                              &angles[0],
                                                                              &angles[1],
                                                                              &angles[2],
                                                                              &accuracies}) {
      text += ',';
      text += *field;
    }
    text += '\n';
  }
  return text;
}

Result<std::vector<std::filesystem::path>> write_metashape_cameras(
    CameraId camera, const EmitContext& context, const std::filesystem::path& package_root) {
  const Project& project = context.project;
  if (auto ok = check_guards(project); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = check_camera_has_frames(project, camera, "reference file"); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Rows are written without quoting, so a comma inside a name would shift the columns after it.
  // The names are therefore checked before anything is written.
  for (const Frame& frame : project.frames) {
    if (!selects(camera_frames(camera), frame.camera)) continue;
    if (auto ok = check_frame_names(std::span(&frame, 1), LABEL, ","); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }
  // Only a class A georeference supplies a convergence; any other class gets 0 and ends up with
  // the grid file alone.
  const double gamma = context.georeference.georef_class == GeorefClass::A
                           ? context.georeference.convergence_deg
                           : 0.0;
  // Text is built in full before its file is written, so a failed row leaves no half file. An
  // error in the twin further down returns after the grid file is already on disk.
  auto plain = write_metashape_camera_rows(camera, project, false, gamma);
  if (!plain) return std::unexpected(std::move(plain.error()));
  const std::filesystem::path folder = metashape_folder(package_root);
  auto plain_path =
      write_package_file(folder / fmt::format("cameras_{}.csv", camera_short(camera)), *plain);
  if (!plain_path) return std::unexpected(std::move(plain_path.error()));
  std::vector<std::filesystem::path> written{std::move(*plain_path)};
  // A NaN convergence is no turn this file could state either.
  if (!(std::fabs(gamma) >= 1e-12)) return written;
  auto turned = write_metashape_camera_rows(camera, project, true, gamma);
  if (!turned) return std::unexpected(std::move(turned.error()));
  auto turned_path = write_package_file(
      folder / fmt::format("cameras_{}_msframe.csv", camera_short(camera)), *turned);
  if (!turned_path) return std::unexpected(std::move(turned_path.error()));
  written.push_back(std::move(*turned_path));
  return written;
}

Result<CarrierCheck> reread_metashape_cameras(const ExpectedFrames& expected,
                                              const std::filesystem::path& path,
                                              CameraId camera) {
  CarrierCheck check;
  check.carrier = std::string(LABEL);
  check.files = {path};
  check.us_survey_foot = expected.us_survey_foot;
  auto table = read_carrier_csv(path, false);
  if (!table) return std::unexpected(std::move(table.error()));

  // Pairing comes first because the space detection needs the rows together with their frames; the
  // space is then decided once for the table and applied to each row.
  const std::vector<const ExpectedFrame*> frames = row_frames(expected, *table);
  const PositionSpace space = detect_position_space(collect_xyz_rows(table->rows, frames, 1, 2, 3),
                                                    expected.us_survey_foot);
  // Comparing digits with the source texts makes sense only in the project's own grid. In another
  // space the one failure below stands for the file, and check_position still runs in the detected
  // space.
  const bool digit_checks = is_project_grid(space);
  if (!digit_checks) {
    push_failure(check,
                 fmt::format("the reference CSV holds {} where 7.2 fixes it to the project's own "
                             "linear unit; Metashape imports it with the CRS in that unit",
                             describe_position_space(space)));
  }
  FrameRowTally tally(expected, camera_frames(camera));
  for (std::size_t r = 0; r < table->rows.size(); ++r) {
    const CarrierRow& row = table->rows[r];
    // A row whose position is missing still stands for its frame; that is its own failure.
    tally.count(frames[r]);
    auto xyz = xyz_at_columns(row.fields, 1, 2, 3);
    if (!xyz) {
      push_failure(check, fmt::format("line {}: x, y or z is missing", row.line));
      continue;
    }
    const ExpectedFrame* frame = frames[r];
    if (frame == nullptr) {
      push_failure(check,
                   fmt::format("line {}: {} names no frame of {}",
                               row.line,
                               row_name(row),
                               format_camera_id(camera)));
      continue;
    }
    ++check.records_checked;
    check_position(check, "position", space, *frame, *xyz);
    if (digit_checks) check_position_digits(check, row, *frame);
    const double expected_angles[] = {frame->omega, frame->phi, frame->kappa};
    for (std::size_t a = 0; a < 3; ++a) {
      const std::string label = fmt::format("line {} {}", row.line, ANGLES[a]);
      // A missing angle column becomes empty text, so it goes through the number check instead of
      // an out-of-range read.
      const std::string_view text =
          4 + a < row.fields.size() ? std::string_view(row.fields[4 + a]) : std::string_view();
      check_json_number(check, label, text, expected_angles[a]);
      // The text is compared above and the parsed value here, where it is also judged as an angle.
      // Unparsable text skips this second step.
      if (auto value = parse_finite_number(trim_white_space(text))) {
        check_angle(check, label, *value, expected_angles[a]);
      }
    }
    check_accuracies(check, row, expected.us_survey_foot);
  }
  tally.report(check, path, "row");
  // Without this, a file with a header and no usable rows would have no record comparison behind
  // its result.
  if (check.records_checked == 0) {
    push_failure(check, "no row of the reference CSV matched a frame");
  }
  finish_check(check);
  return check;
}

Result<CarrierCheck> reread_metashape_msframe(const ExpectedFrames& expected,
                                              const std::filesystem::path& msframe_path,
                                              const std::filesystem::path& grid_twin_path,
                                              CameraId camera) {
  CarrierCheck check;
  check.carrier = std::string(MSFRAME_LABEL);
  check.files = {msframe_path};
  check.us_survey_foot = expected.us_survey_foot;
  auto table = read_carrier_csv(msframe_path, false);
  if (!table) return std::unexpected(std::move(table.error()));
  // The grid file is the reference for the turn, so failing to read it is an error for this check
  // too.
  auto twin = read_carrier_csv(grid_twin_path, false);
  if (!twin) return std::unexpected(std::move(twin.error()));

  // A name on several rows of the twin: its last row counts.
  std::map<std::string_view, const CarrierRow*, std::less<>> twin_rows;
  for (const CarrierRow& row : twin->rows) {
    if (!row.fields.empty()) twin_rows[row.fields[0]] = &row;
  }

  const std::vector<const ExpectedFrame*> frames = row_frames(expected, *table);
  const PositionSpace space = detect_position_space(collect_xyz_rows(table->rows, frames, 1, 2, 3),
                                                    expected.us_survey_foot);
  const bool digit_checks = is_project_grid(space);
  if (!digit_checks) {
    push_failure(check,
                 fmt::format("the msframe twin holds {} where its grid twin is in the project's "
                             "own linear unit; the two files differ in attitude and in nothing "
                             "else",
                             describe_position_space(space)));
  }

  std::vector<double> turns;
  FrameRowTally tally(expected, camera_frames(camera));
  for (std::size_t r = 0; r < table->rows.size(); ++r) {
    const CarrierRow& row = table->rows[r];
    const ExpectedFrame* frame = frames[r];
    tally.count(frame);
    if (frame == nullptr) {
      push_failure(check,
                   fmt::format("line {}: {} names no frame of {}",
                               row.line,
                               row_name(row),
                               format_camera_id(camera)));
      continue;
    }
    auto xyz = xyz_at_columns(row.fields, 1, 2, 3);
    if (!xyz) {
      push_failure(check, fmt::format("line {}: x, y or z is missing", row.line));
      continue;
    }
    ++check.records_checked;
    check_position(check, "position", space, *frame, *xyz);
    if (digit_checks) check_position_digits(check, row, *frame);
    auto angles = xyz_at_columns(row.fields, 4, 5, 6);
    if (!angles) {
      push_failure(check, fmt::format("line {}: omega, phi or kappa is missing", row.line));
      continue;
    }
    // fields[0] exists here because an empty row has a null frame and was skipped above.
    auto found = twin_rows.find(std::string_view(row.fields[0]));
    // Stays empty both when the twin lacks the name and when its row lacks an angle; either way
    // there is nothing to measure against.
    std::optional<std::array<double, 3>> twin_angles;
    if (found != twin_rows.end()) twin_angles = xyz_at_columns(found->second->fields, 4, 5, 6);
    if (!twin_angles) {
      push_failure(check,
                   fmt::format("line {}: {} has no row in the grid twin {}, so the turn between "
                               "the two frames cannot be checked and the file is unverified "
                               "rather than verified",
                               row.line,
                               row_name(row),
                               display_path(grid_twin_path)));
      continue;
    }
    const Rows ra = rows_of(cam_to_enu_from_opk((*angles)[0], (*angles)[1], (*angles)[2]));
    const Rows rb =
        rows_of(cam_to_enu_from_opk((*twin_angles)[0], (*twin_angles)[1], (*twin_angles)[2]));
    Rows d{};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        double sum = 0.0;
        // Computes d = B * transpose(A), with A the msframe rotation and B the grid one. If A =
        // Rz(-gamma) B, the camera's own attitude cancels and d is Rz(gamma), whatever way the
        // camera was facing.
        for (int k = 0; k < 3; ++k) sum += rb[i][k] * ra[j][k];
        d[i][j] = sum;
      }
    }
    // For a pure turn about the vertical the bottom row and last column of d are (0, 0, 1), so
    // these three parts vanish. They are matrix magnitudes, not degrees.
    const double parts[] = {
        std::hypot(d[2][0], d[2][1]), std::hypot(d[0][2], d[1][2]), std::fabs(d[2][2] - 1.0)};
    // A NaN part makes the lean NaN: such a row cannot show a turn about the vertical.
    double lean = 0.0;
    for (double part : parts) {
      // std::max(0.0, NaN) returns 0.0 and would hide the NaN, hence the explicit tests; once lean
      // is NaN, later parts cannot clear it.
      lean = std::isnan(part) ? part : std::isnan(lean) ? lean : std::max(lean, part);
    }
    if (std::isnan(lean) || lean > 1e-9) {
      push_failure(check,
                   fmt::format("line {}: the msframe attitude differs from the grid attitude by a "
                               "rotation that leans {} off the vertical. R9b removes the meridian "
                               "convergence, which is a turn about the vertical and nothing else",
                               row.line,
                               format_fixed(lean, 3)));
      // A leaning row is left out of turns, since its angle would distort the spread measured
      // below.
      continue;
    }
    // The sign is that of the turn applied: for gamma = 2, d[0][1] is -sin(2 deg) and the value is
    // -2.
    turns.push_back(std::atan2(d[0][1], d[0][0]) * DEG_PER_RAD);
  }
  // With no measured row the iterators from minmax_element could not be dereferenced.
  if (!turns.empty()) {
    const auto [lowest, highest] = std::minmax_element(turns.begin(), turns.end());
    const double spread = *highest - *lowest;
    raise_worst(check.worst_angle_deg, spread);
    // Tests that the turns agree with one another, not that they equal a given convergence. Turns
    // of -1.23456 and -1.23458 are 0.00002 degrees apart and fail; the spread is recorded as the
    // worst angle even when it passes.
    if (spread > 1e-5) {
      push_failure(check,
                   fmt::format("the turn between the two frames is {} deg on one row and {} deg "
                               "on another. R9b applies one meridian convergence, taken at the "
                               "track centroid, to every camera of the project",
                               format_fixed(*lowest, 6),
                               format_fixed(*highest, 6)));
    }
  }
  tally.report(check, msframe_path, "row");
  if (check.records_checked == 0) {
    push_failure(check, "no row of the msframe twin matched a frame");
  }
  finish_check(check);
  return check;
}

}  // namespace kestry
