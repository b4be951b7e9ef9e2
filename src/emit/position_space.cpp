/*
 * Works out how far a position written in a file lies from the frame it belongs to, under each way
 * its three numbers can be read. A reading pairs a layout for the first two numbers with a height
 * kind for the third; horizontal() and vertical() turn the pair into two distances in metres.
 * detect_position_space() runs them over sampled rows to find the reading that fits, while
 * check_position() runs them for a reading already chosen and records the result in the caller's
 * CarrierCheck. Truth values that are absent are NaN, so the truth_has_ functions are asked before
 * a comparison counts.
 */
#include "emit/position_space.h"

#include "project/finite_number.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include <fmt/format.h>

namespace kestry {

namespace {

constexpr double DEG = std::numbers::pi / 180.0;

// "In metres": the project-unit value x 1200 / 3937 on a US-survey-foot project.
double in_metres(double value, bool us_survey_foot) {
  return us_survey_foot ? us_survey_feet_to_metres(value) : value;
}

// The GRS80 ground distance of (a, b) read as latitude, longitude from the frame's geodetic
// reference, with the radii of curvature at the frame's .PosC latitude.
double geodetic_distance(const ExpectedFrame& frame, double a, double b) {
  // The geodetic position, where the frame has one, replaces only the point measured from. The
  // radii below still come from frame.latitude, so that must be finite in either case.
  const double ref_lat = frame.geodetic ? frame.geodetic->latitude_deg : frame.latitude;
  const double ref_lon = frame.geodetic ? frame.geodetic->longitude_deg : frame.longitude;
  const double phi = frame.latitude * DEG;
  const double s = std::sin(phi);
  const double w = 1.0 - 0.006694380022900787 * s * s;
  // The meridian radius of curvature, a(1 - e²) / w^1.5, scales the latitude difference; n, the
  // prime vertical radius, scales the longitude difference after cos(phi) shrinks it to the
  // parallel.
  const double m = 6335439.327083875 / (w * std::sqrt(w));
  const double n = 6378137.0 / std::sqrt(w);
  // A small-offset approximation, good for residuals near the reference. At latitude 46.5, m is
  // about 6369 km, so 0.00001 degrees of latitude comes out as about 1.11 m.
  return std::hypot((a - ref_lat) * DEG * m, (b - ref_lon) * DEG * n * std::cos(phi));
}

// Takes the first source the frame has: the geodetic altitude, already in metres, then H_Ell
// converted to metres, then the stated altitude. The result is NaN when none of them holds a
// value, which truth_has_height() relies on.
double altitude_of(const ExpectedFrame& frame, bool us_survey_foot) {
  const double base =
      frame.geodetic ? frame.geodetic->altitude_m : in_metres(frame.h_ell, us_survey_foot);
  // A truth read from the package's frames.csv has no H_Ell: the altitude frames.csv states
  // is then the one the other files were written with.
  if (std::isnan(base)) return frame.stated_altitude_m;
  // The separation comes off only here. The stated altitude above is returned as it stands, since
  // it is already the written altitude and must not be reduced twice.
  return base - frame.geoid_separation_m;
}

// Always gives metres, so that residuals of different layouts can be compared. On a US-survey-foot
// project, GridProjectUnit subtracts in feet and then scales, so 3937 ft off gives 1200 m;
// GridMetres converts the frame's values first, because x and y are metres already.
double horizontal(PositionLayout layout, const ExpectedFrame& f, double x, double y, bool usft) {
  const double s = usft ? US_SURVEY_FOOT_M : 1.0;
  switch (layout) {
    case PositionLayout::GridProjectUnit:
      return std::hypot(x - f.easting, y - f.northing) * s;
    case PositionLayout::GridMetres:
      return std::hypot(x - in_metres(f.easting, usft), y - in_metres(f.northing, usft));
    case PositionLayout::LatLon:
      return geodetic_distance(f, x, y);
    case PositionLayout::LonLat:
      // The file's first column is the longitude here, so the arguments swap to keep latitude
      // first.
      return geodetic_distance(f, y, x);
  }
  // Reached only by a value outside the enum; NaN keeps such a reading from being chosen or
  // passing as a match.
  return std::numeric_limits<double>::quiet_NaN();
}

// The vertical counterpart of horizontal(), also in metres whatever the unit of z, so the two can
// be compared by size.
double vertical(HeightKind kind, const ExpectedFrame& f, double z, bool usft) {
  switch (kind) {
    case HeightKind::HeightProjectUnit:
      return std::fabs(z - f.height) * (usft ? US_SURVEY_FOOT_M : 1.0);
    case HeightKind::HeightMetres:
      return std::fabs(z - in_metres(f.height, usft));
    case HeightKind::Altitude:
      return std::fabs(z - altitude_of(f, usft));
  }
  return std::numeric_limits<double>::quiet_NaN();
}

// The order matters, because detect_position_space() keeps the earlier of two equal candidates. On
// a metre project the first four give identical residuals, and the project grid must come first
// for is_project_grid() to hold and the digit checks to run.
constexpr PositionSpace CANDIDATES[] = {
    {HeightKind::HeightProjectUnit, PositionLayout::GridProjectUnit},
    {HeightKind::HeightMetres, PositionLayout::GridProjectUnit},
    {HeightKind::HeightMetres, PositionLayout::GridMetres},
    {HeightKind::HeightProjectUnit, PositionLayout::GridMetres},
    {HeightKind::HeightProjectUnit, PositionLayout::LatLon},
    {HeightKind::HeightMetres, PositionLayout::LatLon},
    {HeightKind::HeightProjectUnit, PositionLayout::LonLat},
    {HeightKind::HeightMetres, PositionLayout::LonLat},
    {HeightKind::Altitude, PositionLayout::LatLon},
    {HeightKind::Altitude, PositionLayout::LonLat},
};

}  // namespace

bool is_project_grid(const PositionSpace& space) {
  return space == PositionSpace{HeightKind::HeightProjectUnit, PositionLayout::GridProjectUnit};
}

// Either condition alone selects Altitude, as || binds tighter than the conditional operator. The
// answer can differ between frames of one run, so it has to be asked per frame.
HeightKind written_altitude_kind(const ExpectedFrames& expected, const ExpectedFrame& frame) {
  // A derived position carries its altitude as the writer derived it; without one the writer
  // starts from H_Ell exactly when the run chose ellipsoidal heights, and from Height otherwise.
  return expected.alt_is_ellipsoidal || frame.geodetic ? HeightKind::Altitude
                                                       : HeightKind::HeightMetres;
}

std::optional<std::array<double, 3>> xyz_at_columns(const std::vector<std::string>& fields,
                                                    std::size_t i,
                                                    std::size_t j,
                                                    std::size_t k) {
  // All three indices are tested before a field is read, so a short row gives none instead of
  // reading past its end.
  if (i >= fields.size() || j >= fields.size() || k >= fields.size()) return std::nullopt;
  auto x = parse_finite_number(fields[i]);
  auto y = parse_finite_number(fields[j]);
  auto z = parse_finite_number(fields[k]);
  if (!x || !y || !z) return std::nullopt;
  return std::array<double, 3>{*x, *y, *z};
}

std::vector<XyzSample> collect_xyz_rows(std::span<const CarrierRow> rows,
                                        std::span<const ExpectedFrame* const> frames,
                                        std::size_t i,
                                        std::size_t j,
                                        std::size_t k) {
  std::vector<XyzSample> samples;
  // frames runs parallel to rows, entry r belonging to row r, with null for a row that names no
  // frame. The shorter of the two ends the walk.
  for (std::size_t r = 0; r < rows.size() && r < frames.size(); ++r) {
    if (frames[r] == nullptr) continue;
    auto xyz = xyz_at_columns(rows[r].fields, i, j, k);
    if (!xyz) continue;
    samples.push_back(XyzSample{frames[r], (*xyz)[0], (*xyz)[1], (*xyz)[2]});
    // Only accepted samples count towards the limit, so unusable rows at the top of a file do not
    // use it up.
    if (samples.size() == POSITION_SAMPLES) break;
  }
  return samples;
}

// The cursor keeps its place between calls, so each call resumes after the last row it looked at,
// accepted or not. The samples point into expected, which must outlive them.
std::optional<XyzSample> next_positional_xyz_row(RowCursor& cursor,
                                                 const ExpectedFrames& expected) {
  if (cursor.budget == 0) return std::nullopt;
  // Spent before the search, so a call that runs out of rows costs a unit too.
  --cursor.budget;
  while (cursor.next < cursor.rows.size()) {
    const CarrierRow& row = cursor.rows[cursor.next++];
    // Four fields cover the name and the three coordinates, which also makes reading fields[0]
    // below valid.
    if (row.fields.size() < 4) continue;
    const ExpectedFrame* frame = find_expected_frame(expected, row.fields[0]);
    if (frame == nullptr) continue;
    auto xyz = xyz_at_columns(row.fields, 1, 2, 3);
    if (!xyz) continue;
    return XyzSample{frame, (*xyz)[0], (*xyz)[1], (*xyz)[2]};
  }
  return std::nullopt;
}

// Scores each candidate by its worst sample, horizontal or vertical, and keeps the smallest score.
// One row that fits badly therefore rules a reading out, even if the others fit it exactly.
PositionSpace detect_position_space(std::span<const XyzSample> samples, bool us_survey_foot) {
  PositionSpace answer;
  if (samples.empty()) return answer;
  double best = std::numeric_limits<double>::infinity();
  for (const PositionSpace& candidate : CANDIDATES) {
    double residual = 0.0;
    for (const XyzSample& s : samples) {
      const double h = horizontal(candidate.layout, *s.frame, s.x, s.y, us_survey_foot);
      const double v = vertical(candidate.height, *s.frame, s.z, us_survey_foot);
      // A NaN residual must never win, so it poisons the candidate.
      const double r = std::isnan(h) || std::isnan(v) ? std::numeric_limits<double>::quiet_NaN()
                                                      : std::max(h, v);
      // The explicit test is needed because std::max(residual, NaN) returns residual, which would
      // silently drop the bad sample. Once NaN, the residual stays NaN for the rest of the
      // samples.
      if (std::isnan(r) || std::isnan(residual)) {
        residual = std::numeric_limits<double>::quiet_NaN();
      } else {
        residual = std::max(residual, r);
      }
    }
    // Strictly less: ties keep the earlier candidate, and neither NaN nor infinity can beat the
    // starting infinity. If no candidate has a finite residual, the default project grid is
    // returned.
    if (residual < best) {
      best = residual;
      answer = candidate;
    }
  }
  return answer;
}

bool truth_has_horizontal(PositionLayout layout, const ExpectedFrame& frame) {
  switch (layout) {
    case PositionLayout::GridProjectUnit:
    case PositionLayout::GridMetres:
      return std::isfinite(frame.easting) && std::isfinite(frame.northing);
    case PositionLayout::LatLon:
    case PositionLayout::LonLat:
      // Latitude is required even beside a geodetic position, because geodetic_distance() takes
      // its radii of curvature from it.
      return std::isfinite(frame.latitude) &&
             (frame.geodetic ? std::isfinite(frame.geodetic->latitude_deg) &&
                                   std::isfinite(frame.geodetic->longitude_deg)
                             : std::isfinite(frame.longitude));
  }
  return false;
}

bool truth_has_height(HeightKind kind, const ExpectedFrame& frame) {
  switch (kind) {
    case HeightKind::HeightProjectUnit:
    case HeightKind::HeightMetres:
      return std::isfinite(frame.height);
    case HeightKind::Altitude:
      // The unit flag can be false here: converting feet to metres changes the size of the
      // altitude, not whether it is finite.
      return std::isfinite(altitude_of(frame, false));
  }
  return false;
}

void check_position(CarrierCheck& check,
                    std::string_view label,
                    const PositionSpace& space,
                    const ExpectedFrame& frame,
                    const std::array<double, 3>& xyz) {
  // A truth without the value a file is held to (the package's frames.csv carries no H_Ell)
  // leaves that comparison undone and counted: the file's column is not at fault.
  const bool has_horizontal = truth_has_horizontal(space.layout, frame);
  const bool has_height = truth_has_height(space.height, frame);
  if (!has_horizontal) ++check.horizontals_not_checked;
  if (!has_height) ++check.heights_not_checked;
  // The 0.0 only lets a comparison that is not made pass the finite test below; the guards at the
  // end keep it out of the worst values.
  const double h =
      has_horizontal ? horizontal(space.layout, frame, xyz[0], xyz[1], check.us_survey_foot) : 0.0;
  const double v = has_height ? vertical(space.height, frame, xyz[2], check.us_survey_foot) : 0.0;
  // With absent truth values already set aside, a non-finite difference is reported as a failure.
  // It returns before either worst value is raised, so a finite height beside a bad horizontal is
  // not recorded.
  if (!std::isfinite(h) || !std::isfinite(v)) {
    push_failure(check, std::string(label) + ": a position column is not finite");
    return;
  }
  // A line number is worth giving; a bare column label is not, the frame says it all.
  const std::string where =
      label.starts_with("line ") ? fmt::format("{}, {}", label, frame.key) : frame.key;
  if (has_horizontal) raise_worst_at(check.worst_position_m, check.worst_position_at, h, where);
  if (has_height) raise_worst_at(check.worst_altitude_m, check.worst_altitude_at, v, where);
}

}  // namespace kestry
