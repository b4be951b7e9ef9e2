/*
 * Re-reads a CSV file whose columns are known by position and compares each row with the frame its
 * first field names. Rows are matched to frames first, because an undeclared file needs those
 * pairs to detect its reading before any row can be checked. One pass then checks position, digits
 * and angles of each row, gathering failures and worst values in a single CarrierCheck. A file
 * that cannot be read returns an error instead of a check.
 */
#include "emit/positional_csv.h"

#include "base/utf8.h"
#include "emit/carrier_csv.h"
#include "emit/position_space.h"
#include "emit/reread_numbers.h"

#include <cmath>
#include <fmt/format.h>

namespace kestry {

namespace {

// A declared format fixes the reading and ignores detected. For LatLonAltitude the height kind
// depends on the frame, so this is asked for each row rather than once per file.
PositionSpace space_of(PositionColumns columns,
                       const std::optional<PositionSpace>& detected,
                       const ExpectedFrames& expected,
                       const ExpectedFrame& frame) {
  switch (columns) {
    case PositionColumns::ProjectGrid:
      return {HeightKind::HeightProjectUnit, PositionLayout::GridProjectUnit};
    case PositionColumns::LatLonAltitude:
      return {written_altitude_kind(expected, frame), PositionLayout::LatLon};
    case PositionColumns::Undeclared:
      break;
  }
  return detected.value_or(PositionSpace{});
}

}  // namespace

Result<CarrierCheck> reread_positional_csv(const ExpectedFrames& expected,
                                           const std::filesystem::path& path,
                                           std::string_view label,
                                           PositionColumns columns,
                                           const std::optional<FrameSelection>& written) {
  CarrierCheck check;
  check.carrier = std::string(label);
  check.files = {path};
  check.us_survey_foot = expected.us_survey_foot;
  auto table = read_carrier_csv(path, false);
  if (!table) return std::unexpected(std::move(table.error()));

  // Parallel to table->rows, with null where a row is empty or names no frame; the sampling and
  // the main loop both index it by row.
  std::vector<const ExpectedFrame*> frames;
  frames.reserve(table->rows.size());
  for (const CarrierRow& row : table->rows) {
    frames.push_back(row.fields.empty() ? nullptr : find_expected_frame(expected, row.fields[0]));
  }
  // Only a file whose format says nothing of its columns is read the way its numbers fit.
  std::optional<PositionSpace> detected;
  if (columns == PositionColumns::Undeclared) {
    detected = detect_position_space(collect_xyz_rows(table->rows, frames, 1, 2, 3),
                                     expected.us_survey_foot);
  }
  // Digits can be compared only where the file repeats the project's own grid texts, either by its
  // declared format or because detection found that reading.
  const bool digit_checks =
      columns == PositionColumns::ProjectGrid || (detected && is_project_grid(*detected));

  static constexpr std::string_view AXES[] = {"x", "y", "z"};
  static constexpr std::string_view ANGLES[] = {"omega", "phi", "kappa"};
  std::optional<FrameRowTally> tally;
  // Without a selection there is no tally, and missing or repeated rows go unreported.
  if (written) tally.emplace(expected, *written);
  for (std::size_t r = 0; r < table->rows.size(); ++r) {
    const CarrierRow& row = table->rows[r];
    // A row whose position is missing still stands for its frame; that is its own failure.
    if (tally) tally->count(frames[r]);
    auto xyz = xyz_at_columns(row.fields, 1, 2, 3);
    if (!xyz) {
      push_failure(check, fmt::format("line {}: a position column is missing", row.line));
      continue;
    }
    const ExpectedFrame* frame = frames[r];
    if (frame == nullptr) {
      // Reading fields[0] is valid here because the position was found in columns 1 to 3. A row
      // with both faults reports only the missing position.
      push_failure(check, fmt::format("line {}: {} names no frame", row.line, row.fields[0]));
      continue;
    }
    ++check.records_checked;
    check_position(check, "position", space_of(columns, detected, expected, *frame), *frame, *xyz);
    if (digit_checks) {
      for (std::size_t a = 0; a < 3; ++a) {
        // Column 1 + a pairs with text TEXT_EASTING + a, so the easting, northing and height texts
        // must stay adjacent and in that order.
        note_digit_mismatch(check,
                            fmt::format("line {} {}", row.line, AXES[a]),
                            row.fields[1 + a],
                            frame->texts[TEXT_EASTING + a]);
      }
    }
    const double expected_angles[] = {frame->omega, frame->phi, frame->kappa};
    for (std::size_t a = 0; a < 3; ++a) {
      // The angles are optional: a row that ends after z has four fields, so 4 + 0 >= 4 stops at
      // once, and a row with omega alone has just that one checked.
      if (4 + a >= row.fields.size()) break;
      auto value = parse_finite_number(trim_white_space(row.fields[4 + a]));
      if (!value) continue;
      check_angle(check,
                  fmt::format("line {} {}", row.line, ANGLES[a]),
                  *value,
                  expected_angles[a]);
    }
  }
  if (tally) tally->report(check, path, "row");
  // Keeps a file with no usable rows from passing merely because nothing in it was compared.
  if (check.records_checked == 0) {
    push_failure(check, fmt::format("no row of {} matched a frame", display_path(path)));
  }
  finish_check(check);
  return check;
}

}  // namespace kestry
