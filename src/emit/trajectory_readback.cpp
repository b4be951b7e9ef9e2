/*
 * Reads a trajectory table back and collects everything that is off in one CarrierCheck. Each row
 * is checked for its columns, a rising time and the source digits, while the earliest and latest
 * time are gathered for the check of the frame epochs that follows the loop. Only a table that
 * cannot be read returns an error; faults in its content become failures, and reading goes on.
 */
#include "emit/trajectory_readback.h"

#include "emit/carrier_csv.h"
#include "emit/reread_numbers.h"
#include "geo/finite_number.h"

#include <limits>

#include <fmt/format.h>

namespace kestry {

Result<CarrierCheck> reread_trajectory_txt(const ExpectedFrames& expected,
                                           const std::filesystem::path& path) {
  CarrierCheck check;
  check.carrier = std::string(TRAJECTORY_LABEL);
  check.files = {path};
  check.us_survey_foot = expected.us_survey_foot;
  auto table = read_carrier_csv(path, true);
  if (!table) return std::unexpected(std::move(table.error()));

  constexpr double INF = std::numeric_limits<double>::infinity();
  // Starting at minus infinity lets any finite first time pass.
  double previous = -INF;
  double earliest = INF;
  double latest = -INF;
  static constexpr std::string_view COLUMNS[] = {"GPSTime", "Easting", "Northing", "Height"};
  const std::vector<CarrierRow>& rows = table->rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CarrierRow& row = rows[i];
    const std::uint32_t n = row.line;
    if (row.fields.size() < 4) {
      push_failure(
          check,
          fmt::format("line {}: expected GPSTime Easting Northing Height, found {} columns",
                      n,
                      row.fields.size()));
      continue;
    }
    ++check.records_checked;
    auto t = parse_finite_number(row.fields[0]);
    if (!t) {
      push_failure(check, fmt::format("line {}: the time column is not a number", n));
      continue;
    }
    // An equal time fails too, so a repeated row is reported.
    if (!(*t > previous)) {
      push_failure(check,
                   fmt::format("line {}: time {} does not advance on {}; importTrajectory needs a "
                               "strictly increasing column",
                               n,
                               failure_number(*t),
                               failure_number(previous)));
    }
    // Moves on even after a step back, so 1, 5, 3, 4 is reported once, at 3.
    previous = *t;
    if (*t < earliest) earliest = *t;
    if (*t > latest) latest = *t;
    // The index counts short rows too, which keeps later rows level with their source lines.
    if (i < expected.trajectory_texts.size()) {
      for (std::size_t c = 0; c < 4; ++c) {
        note_digit_mismatch(check,
                            fmt::format("line {} {}", n, COLUMNS[c]),
                            row.fields[c],
                            expected.trajectory_texts[i][c]);
      }
    }
  }
  if (!expected.trajectory_texts.empty() && expected.trajectory_texts.size() != rows.size()) {
    push_failure(check,
                 fmt::format("the trajectory holds {} rows where the .PosL holds {}",
                             rows.size(),
                             expected.trajectory_texts.size()));
  }
  // With no row counted the span would still be infinity to minus infinity, and any epoch would
  // lie outside it.
  if (check.records_checked > 0) {
    for (const ExpectedFrame& frame : expected.frames) {
      // An epoch equal to either end is inside. Only the first frame outside is reported.
      if (!(frame.epoch < earliest || frame.epoch > latest)) continue;
      push_failure(check,
                   fmt::format("{}: epoch {} lies outside the trajectory span {}..{} (G11)",
                               frame.key,
                               failure_number(frame.epoch),
                               failure_number(earliest),
                               failure_number(latest)));
      break;
    }
  }
  finish_check(check);
  return check;
}

}  // namespace kestry
