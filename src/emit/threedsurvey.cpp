/*
 * Writes the position and attitude of each frame as a telemetry table in two spellings, one
 * separated by commas and one by tabs, and reads both back against the expected frames. The writer
 * makes its refusals first, builds the rows once and renders them twice, so the two files hold the
 * same cells. The re-read settles which layout the position columns have for the whole table, then
 * judges it row by row and at last compares the tab twin with the table already parsed. What it
 * finds gathers in one CarrierCheck; an error is returned just when a file cannot be read. The
 * conversion from rotation to angles and its inverse must stay a matching pair, because the
 * re-read rebuilds the rotation from the written angles.
 */
#include "emit/threedsurvey.h"

#include "base/number_text.h"
#include "base/utf8.h"
#include "emit/carrier_csv.h"
#include "emit/frame_rows.h"
#include "emit/package_file.h"
#include "emit/position_space.h"
#include "emit/refusals.h"
#include "emit/registry.h"
#include "emit/reread_numbers.h"
#include "geo/finite_number.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>

#include <fmt/format.h>

namespace kestry {

namespace {

const std::filesystem::path FOLDER = "packages/3dsurvey";
// Held in metres and converted to the project's unit before it is written: on a US survey foot
// project 0.02 m becomes about 0.0656 ft.
constexpr double ACCURACY_M = 0.02;
constexpr double DEG_PER_RAD = 57.29577951308232;
constexpr double RAD_PER_DEG = 0.017453292519943295;

using Matrix = std::array<std::array<double, 3>, 3>;  // [row][column]

// Grid axes east, north, up to north, east, down (its own inverse), and camera axes to body axes.
constexpr Matrix ENU2NED = {{{0, 1, 0}, {1, 0, 0}, {0, 0, -1}}};
// Read by columns: camera x goes to body y, camera y to minus body x, and z stays z.
// telemetry_angles has this matrix and ENU2NED worked into its signs and indices, so a change here
// needs one there.
constexpr Matrix CAM2BODY = {{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};

Matrix multiply(const Matrix& a, const Matrix& b) {
  Matrix out{};
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 3; ++c) {
      // The sum runs from left to right. Another grouping can change the last bit of a rebuilt
      // rotation.
      out[r][c] = (a[r][0] * b[0][c] + a[r][1] * b[1][c]) + a[r][2] * b[2][c];
    }
  }
  return out;
}

std::string list_text(const std::vector<std::string>& fields) {
  std::string out = "[";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ", ";
    out += quote_text(fields[i]);
  }
  return out + "]";
}

std::string header_list() {
  return list_text(std::vector<std::string>(TELEMETRY_HEADER.begin(), TELEMETRY_HEADER.end()));
}

std::string_view layout_text(const PositionSpace& space) {
  static constexpr std::string_view TEXTS[4][3] = {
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
  // The layout picks the row and the height kind the column, by enumerator value. Reordering
  // either enum changes the wording, and a new enumerator needs its own row or column here.
  return TEXTS[static_cast<std::size_t>(space.layout)][static_cast<std::size_t>(space.height)];
}

void check_accuracy(CarrierCheck& check,
                    std::uint32_t line,
                    const CarrierRow& row,
                    std::size_t column,
                    bool us_survey_foot) {
  // A row too short to have the column is treated like an empty cell, so it ends in the same
  // failure as a text that does not parse.
  const std::string text = column < row.fields.size() ? row.fields[column] : std::string();
  auto value = parse_finite_number(text);
  if (!value) {
    push_failure(check,
                 fmt::format("line {}: accuracy {} is not a number", line, quote_text(text)));
    return;
  }
  const double metres = us_survey_foot ? us_survey_feet_to_metres_by_factor(*value) : *value;
  // The figure must be above zero and under one metre, whatever unit the file uses. On a foot
  // project 3 is about 0.914 m and passes, while 3.3 is about 1.006 m and fails. The message shows
  // the number as the file has it, not the converted one.
  if (*value > 0.0 && metres < 1.0) return;
  push_failure(check,
               fmt::format("line {}: accuracy {} in the project's unit is not a per-epoch figure; "
                           "a consumer would fall back to its own default (standing rule 12)",
                           line,
                           failure_number(*value)));
}

// The twin beside telemetry.csv must hold the same table cell for cell.
Result<void> check_twin(CarrierCheck& check,
                        const std::filesystem::path& twin,
                        const CarrierTable& table) {
  // With the error code passed in, a failing lookup does not throw and is handled as a missing
  // twin. That is a failure in the check, not an error, so the findings on the comma file are
  // kept.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(twin, ec)) {
    push_failure(check,
                 fmt::format("{} is missing; the delimiter 3Dsurvey's manual documents is "
                             "UNCONFIRMED and both spellings ship together",
                             display_path(twin)));
    return {};
  }
  check.files.push_back(twin);
  auto twin_table = read_carrier_csv(twin, true);
  if (!twin_table) return std::unexpected(std::move(twin_table.error()));
  if (!is_telemetry_header(twin_table->header)) {
    push_failure(check,
                 fmt::format("the tab twin's header is {} where design 7.2 fixes it to {}",
                             list_text(twin_table->header),
                             header_list()));
  }
  // Rows are paired by position, so tables of different length cannot be compared and the check
  // stops here. A wrong header, just above, does not stop it.
  if (twin_table->rows.size() != table.rows.size()) {
    push_failure(check,
                 fmt::format("telemetry.csv holds {} rows and its tab twin {}",
                             table.rows.size(),
                             twin_table->rows.size()));
    return {};
  }
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    const CarrierRow& row = table.rows[i];
    const CarrierRow& twin_row = twin_table->rows[i];
    if (row.fields == twin_row.fields) continue;
    push_failure(
        check,
        fmt::format("line {}: the tab twin holds {} where telemetry.csv holds {}; the two "
                    "files exist because the format is UNCONFIRMED, not so they can differ",
                    row.line,
                    list_text(twin_row.fields),
                    list_text(row.fields)));
    // The first differing row is enough; one shifted cell could otherwise repeat the message for
    // the rest of the table.
    break;
  }
  return {};
}

class ThreeDSurveyTelemetry final : public Carrier {
 public:
  [[nodiscard]] std::string_view path() const override { return THREEDSURVEY_LABEL; }

  [[nodiscard]] Result<std::vector<std::filesystem::path>> write(
      const EmitContext& context, const std::filesystem::path& package_root) const override {
    return write_3dsurvey_telemetry(context, package_root);
  }

  [[nodiscard]] Result<CarrierCheck> reread(
      const EmitContext& context, const std::filesystem::path& package_root) const override {
    // The expected frames are worked out again from the context, so the comparison does not lean
    // on anything the writer kept.
    const ExpectedFrames expected =
        build_expected_frames(context.project, context.options, &context.georeference);
    return reread_3dsurvey_telemetry(expected, package_root / FOLDER / "telemetry.csv");
  }
};

}  // namespace

// Solves cam_to_enu = ENU2NED Rz(yaw) Ry(pitch) Rx(roll) CAM2BODY for the three angles, in
// degrees. Both axis changes only swap and negate entries, so each angle can be read straight from
// the input. For the triples (1,0,0), (0,-1,0), (0,0,-1), yaw is atan2(0, 1), pitch asin(0) and
// roll atan2(0, 1): all zero.
BodyAngles telemetry_angles(const Mat3& cam_to_enu) {
  // Element (row r, column c) of R_cam_to_ENU is triple c, entry r.
  auto r = [&](std::size_t row, std::size_t column) { return cam_to_enu[column][row]; };
  // Rounding can leave an entry of a rotation slightly beyond 1, and asin would then return NaN,
  // which would end up in the file.
  const double sine = std::clamp(-r(2, 1), -1.0, 1.0);
  return {std::atan2(-r(0, 1), -r(1, 1)) * DEG_PER_RAD,
          std::asin(sine) * DEG_PER_RAD,
          std::atan2(-r(2, 0), -r(2, 2)) * DEG_PER_RAD};
}

Mat3 cam_to_enu_from_telemetry(double yaw_deg, double pitch_deg, double roll_deg) {
  const double y = yaw_deg * RAD_PER_DEG;
  const double p = pitch_deg * RAD_PER_DEG;
  const double q = roll_deg * RAD_PER_DEG;
  const Matrix rz = {{{std::cos(y), -std::sin(y), 0}, {std::sin(y), std::cos(y), 0}, {0, 0, 1}}};
  const Matrix ry = {{{std::cos(p), 0, std::sin(p)}, {0, 1, 0}, {-std::sin(p), 0, std::cos(p)}}};
  const Matrix rx = {{{1, 0, 0}, {0, std::cos(q), -std::sin(q)}, {0, std::sin(q), std::cos(q)}}};
  // The order matters: roll acts first on the body axes, then pitch, then yaw. With three zero
  // angles the product is ENU2NED times CAM2BODY, the diagonal 1, -1, -1, which is the rotation
  // telemetry_angles turns into zeros.
  const Matrix r = multiply(multiply(multiply(multiply(ENU2NED, rz), ry), rx), CAM2BODY);
  Mat3 out{};
  for (std::size_t row = 0; row < 3; ++row) {
    // A Mat3 holds columns as its triples, while Matrix is indexed by row, so the indices swap
    // here. Without the swap the result would be the inverse rotation.
    for (std::size_t column = 0; column < 3; ++column) out[column][row] = r[row][column];
  }
  return out;
}

// Cells are joined as they are, with no quoting, so none may contain the separator or a line
// break. The last row ends in a newline too, and the reserved 64 bytes a row are an estimate, not
// a limit.
std::string telemetry_text(const std::vector<TelemetryRow>& rows, char separator) {
  std::string text;
  text.reserve(64 * rows.size() + 64);
  for (std::size_t i = 0; i < TELEMETRY_HEADER.size(); ++i) {
    if (i > 0) text += separator;
    text += TELEMETRY_HEADER[i];
  }
  text += '\n';
  for (const TelemetryRow& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) text += separator;
      text += row[i];
    }
    text += '\n';
  }
  return text;
}

bool is_telemetry_header(const std::vector<std::string>& fields) {
  // Names, their order and their number all have to agree; passing both end iterators makes a
  // shorter or longer header unequal.
  return std::equal(fields.begin(), fields.end(), TELEMETRY_HEADER.begin(), TELEMETRY_HEADER.end());
}

Result<std::vector<std::filesystem::path>> write_3dsurvey_telemetry(
    const EmitContext& context, const std::filesystem::path& package_root) {
  const Project& project = context.project;
  if (auto ok = check_guards(project); !ok) return std::unexpected(std::move(ok.error()));
  // A class B project is refused unless the run names an EPSG system itself. This and the other
  // refusals come before the first write, so a refused run leaves neither file behind.
  if (context.georeference.georef_class == GeorefClass::B &&
      context.options.crs.kind != CrsChoice::Kind::Epsg) {
    return fail(ToolError::Refused{class_b_refusal(THREEDSURVEY_LABEL, context.georeference)});
  }
  // The twin is read back split at white space, so a blank in a name would move its cells.
  if (auto ok = check_frame_names(project.frames, THREEDSURVEY_LABEL, ", "); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  const std::string accuracy = format_six_digits(
      project.unit == LinearUnit::UsSurveyFoot ? metres_to_us_survey_feet(ACCURACY_M) : ACCURACY_M);
  std::vector<TelemetryRow> rows;
  rows.reserve(project.frames.size());
  for (const Frame& frame : project.frames) {
    const BodyAngles angles = telemetry_angles(frame.cam_to_enu);
    // The cells must follow TELEMETRY_HEADER, and the re-read finds them by number: 1 to 3
    // position, 4 to 6 angles, 7 and 8 accuracy. The coordinates are the source texts, not
    // reformatted numbers, because the re-read compares their digits.
    rows.push_back({expected_key(frame.camera, frame.name()) + ".jpg",
                    frame.columns[2],
                    frame.columns[3],
                    frame.columns[4],
                    format_float_text(angles.yaw_deg),
                    format_float_text(angles.pitch_deg),
                    format_float_text(angles.roll_deg),
                    accuracy,
                    accuracy});
  }
  const std::filesystem::path folder = package_root / FOLDER;
  auto csv = write_package_file(folder / "telemetry.csv", telemetry_text(rows, ','));
  if (!csv) return std::unexpected(std::move(csv.error()));
  auto tab = write_package_file(folder / "telemetry_tab.txt", telemetry_text(rows, '\t'));
  if (!tab) return std::unexpected(std::move(tab.error()));
  return std::vector<std::filesystem::path>{std::move(*csv), std::move(*tab)};
}

Result<CarrierCheck> reread_3dsurvey_telemetry(const ExpectedFrames& expected,
                                               const std::filesystem::path& path) {
  CarrierCheck check;
  check.carrier = std::string(THREEDSURVEY_LABEL);
  check.files = {path};
  check.us_survey_foot = expected.us_survey_foot;
  auto table = read_carrier_csv(path, false);
  if (!table) return std::unexpected(std::move(table.error()));
  // A wrong header is recorded and reading goes on, since the columns below are taken by position
  // and not by name.
  if (!is_telemetry_header(table->header)) {
    push_failure(check,
                 fmt::format("the header is {} where design 7.2 fixes it to {}",
                             list_text(table->header),
                             header_list()));
  }

  std::vector<const ExpectedFrame*> frames;
  frames.reserve(table->rows.size());
  for (const CarrierRow& row : table->rows) {
    // Rows without a frame get a null entry, which keeps this list in step with the rows; the loop
    // below relies on the same index for both.
    frames.push_back(row.fields.empty() ? nullptr : find_expected_frame(expected, row.fields[0]));
  }
  const std::vector<XyzSample> samples = collect_xyz_rows(table->rows, frames, 1, 2, 3);
  const PositionSpace space = detect_position_space(samples, expected.us_survey_foot);
  const bool project_grid = is_project_grid(space);
  if (!project_grid) {
    push_failure(check,
                 fmt::format("telemetry.csv holds {} where 7.2 fixes it to the project's own "
                             "linear unit",
                             layout_text(space)));
  }

  static constexpr std::string_view AXES[] = {"X", "Y", "Z"};
  FrameRowTally tally(expected, EVERY_FRAME);
  for (std::size_t r = 0; r < table->rows.size(); ++r) {
    const CarrierRow& row = table->rows[r];
    const std::uint32_t n = row.line;
    const ExpectedFrame* frame = frames[r];
    // Comes before the rows that are skipped, so a frame whose position cannot be read has still
    // been seen by the tally.
    tally.count(frame);
    if (frame == nullptr) {
      push_failure(check,
                   fmt::format("line {}: {} names no frame",
                               n,
                               quote_text(row.fields.empty() ? std::string() : row.fields[0])));
      continue;
    }
    const auto xyz = xyz_at_columns(row.fields, 1, 2, 3);
    if (!xyz) {
      push_failure(check, fmt::format("line {}: X, Y or Z is missing", n));
      continue;
    }
    ++check.records_checked;
    check_position(check, "position", space, *frame, *xyz);
    // Digits are compared just when the table is in the project's own grid. In another layout each
    // cell would differ from its source text, and the single layout failure above already says
    // why; the distance is measured either way.
    if (project_grid) {
      for (std::size_t a = 0; a < 3; ++a) {
        // The position parsed, so fields 1 to 3 exist. Northing and height must directly follow
        // TEXT_EASTING in the texts for this offset to pick the right one.
        note_digit_mismatch(check,
                            fmt::format("line {} {}", n, AXES[a]),
                            row.fields[1 + a],
                            frame->texts[TEXT_EASTING + a]);
      }
    }
    // Compares rotations and not the angles themselves, so different spellings of one attitude
    // agree: a yaw of 180 and one of -180 give no difference beyond rounding.
    if (const auto angles = xyz_at_columns(row.fields, 4, 5, 6)) {
      const Mat3 rebuilt = cam_to_enu_from_telemetry((*angles)[0], (*angles)[1], (*angles)[2]);
      check_rotation(
          check, fmt::format("line {} attitude", n), flatten(rebuilt), flatten(frame->rotation));
    } else {
      push_failure(check,
                   fmt::format("line {}: Yaw, Pitch or Roll is missing or is not a number", n));
    }
    check_accuracy(check, n, row, 7, expected.us_survey_foot);
    check_accuracy(check, n, row, 8, expected.us_survey_foot);
  }

  const std::filesystem::path twin = path.parent_path() / "telemetry_tab.txt";
  if (auto ok = check_twin(check, twin, *table); !ok) return std::unexpected(std::move(ok.error()));
  tally.report(check, path, "row");
  // Rows with an unknown name or an unreadable position were not counted, so a table made up of
  // such rows, or an empty one, fails here instead of passing with nothing compared.
  if (check.records_checked == 0) push_failure(check, "no row of telemetry.csv matched a frame");
  finish_check(check);
  return check;
}

CarrierList threedsurvey_carriers() {
  CarrierList carriers;
  // The list owns the carrier, which has no state of its own and takes what it needs from the
  // context at each call.
  carriers.push_back(std::make_unique<ThreeDSurveyTelemetry>());
  return carriers;
}

}  // namespace kestry
