// packages/odm/geo.txt: the proj4 line of the identified grid, then one camera station per photo,
// always in metres because the line declares +units=m.

#include "base/number_text.h"
#include "base/overload.h"
#include "base/utf8.h"
#include "emit/carrier_csv.h"
#include "emit/frame_rows.h"
#include "emit/odm.h"
#include "emit/package_file.h"
#include "emit/position_space.h"
#include "emit/refusals.h"
#include "emit/reread_numbers.h"
#include "geo/finite_number.h"

#include <fmt/format.h>

namespace kestry {

namespace {

// The path is relative; write_odm_geo joins it to the package root. The label used in messages is
// a separate constant, ODM_GEO_LABEL, so moving the file means changing both.
const std::filesystem::path FILE_PATH = "packages/odm/geo.txt";

// The accuracies written for every photo, metres.
constexpr double ACCURACY_M = 0.02;

// Whole values keep a decimal point in the output, as in +x_0=200000.0, and the tests compare that
// text exactly.
std::string number(double value) { return format_float_text(value); }

// Converts by the unit the length itself carries, so the caller need not know it: 1000 US survey
// feet come out as 304.8006096012192.
std::string metres(const Length& length) { return number(to_metres(length)); }

// The end shared by the three grid forms. The leading space matters because the text is appended
// directly to the last +y_0 value. +units=m holds because the false easting and northing pass
// through metres() and the rows are written in metres; reread_odm_geo looks for exactly that
// token.
std::string tail(const Ellipsoid& ellipsoid) {
  return fmt::format(" +a={} +rf={} +units=m +no_defs",
                     number(ellipsoid.semi_major_axis_m),
                     number(ellipsoid.inverse_flattening));
}

// Wording for a failure message. A layout other than LatLon is described as longitude/latitude, so
// the caller must first make sure that the layout is one of the two geodetic ones.
std::string_view geodetic_layout_text(const PositionSpace& space) {
  const bool lat_lon = space.layout == PositionLayout::LatLon;
  switch (space.height) {
    case HeightKind::HeightProjectUnit:
      return lat_lon ? "latitude/longitude, altitude in the project's own unit"
                     : "longitude/latitude, altitude in the project's own unit";
    case HeightKind::HeightMetres:
      return lat_lon ? "latitude/longitude, altitude in metres"
                     : "longitude/latitude, altitude in metres";
    case HeightKind::Altitude:
      return lat_lon ? "latitude/longitude, ellipsoidal height in metres"
                     : "longitude/latitude, ellipsoidal height in metres";
  }
  // Reached only by a height value outside the three cases above; the message would then have an
  // empty description.
  return {};
}

}  // namespace

// Builds the first line of geo.txt, or refuses when there is no projected grid to name. The
// georeference class appears only in the refusal text: the decision rests on the CRS being present
// and on which projection it holds, so a class A project with a LocalFrame is refused too.
Result<std::string> odm_projection_line(const Georeference& georeference) {
  // Shared by the two ways of having no grid, a missing CRS and a LocalFrame projection, so that
  // both give the same message.
  const auto refuse = [&] {
    return fail(ToolError::Refused{fmt::format(
        "odm/geo.txt: this project is class {} and has no identified projected CRS - its "
        "Easting/Northing are a local frame, and a local frame has no proj4 string (R6, G1). No "
        "geo.txt is written: ODM would attach the coordinate system named on the first line to "
        "coordinates that have none. Run ODM without --geo; it reconstructs in its own arbitrary "
        "frame, and packages/openmvg/sfm_data.json carries the poses for a consumer that wants "
        "them.",
        format_georef_class(georeference.georef_class))});
  };
  // Has to come before the visit, which dereferences the CRS.
  if (!georeference.crs) return refuse();
  // The lambdas spell out their return type because std::visit needs the same one from each
  // alternative, and the grid branches would otherwise return a plain string.
  return std::visit(
      Overload{
          [&](const TmParams& p) -> Result<std::string> {
            // PROJ reads +x_0 and +y_0 in metres whatever +units says, which is why the false
            // origin is converted and not printed in its own unit.
            return fmt::format("+proj=tmerc +lat_0={} +lon_0={} +k_0={} +x_0={} +y_0={}",
                               number(p.latitude_of_origin_deg),
                               number(p.central_meridian_deg),
                               number(p.scale_factor),
                               metres(p.false_easting),
                               metres(p.false_northing)) +
                   tail(p.ellipsoid);
          },
          [&](const Lcc1spParams& p) -> Result<std::string> {
            // The one-parallel form has a single latitude that serves as both the standard
            // parallel and the origin, so it is passed twice: 18.0 gives +lat_1=18.0 +lat_0=18.0.
            // The scale factor goes with it as +k_0.
            return fmt::format("+proj=lcc +lat_1={} +lat_0={} +lon_0={} +k_0={} +x_0={} +y_0={}",
                               number(p.latitude_of_origin_deg),
                               number(p.latitude_of_origin_deg),
                               number(p.central_meridian_deg),
                               number(p.scale_factor),
                               metres(p.false_easting),
                               metres(p.false_northing)) +
                   tail(p.ellipsoid);
          },
          [&](const Lcc2spParams& p) -> Result<std::string> {
            // With two standard parallels the scale follows from the parallels, so this form has
            // no +k_0. A false easting of 2000000 US survey feet is written as
            // +x_0=609601.2192024384.
            return fmt::format("+proj=lcc +lat_1={} +lat_2={} +lat_0={} +lon_0={} +x_0={} +y_0={}",
                               number(p.standard_parallel_1_deg),
                               number(p.standard_parallel_2_deg),
                               number(p.latitude_of_origin_deg),
                               number(p.central_meridian_deg),
                               metres(p.false_easting),
                               metres(p.false_northing)) +
                   tail(p.ellipsoid);
          },
          [&](const LocalFrame&) -> Result<std::string> { return refuse(); },
      },
      georeference.crs->projection);
}

// Returns the refusal text, or nothing when the file may be written. Copy, link and in-place all
// pass, because what counts here is that images/ holds photos under the names in the rows, not
// whether they carry EXIF.
std::optional<std::string> odm_geo_images_refusal(ImagesMode mode) {
  if (mode != ImagesMode::None) return std::nullopt;
  // ODM reads one images folder and applies a row to the photo of that file name. The rows name
  // the delivered photos (C1_<name>.jpg), and with no images/ folder the only photos are the
  // export's, in two folders under their bare names: every row would name no photo ODM is given.
  return fmt::format(
      "{}: this run was built --images none, so no images/ folder holds the C1_<name>.jpg and "
      "C2_<name>.jpg photos this file's rows name; the only photos are the export's own, in its "
      "Camera1 and Camera2 folders under their bare names. ODM applies a row only to the photo of "
      "that file name in the one images folder it is given, so it would apply no position at "
      "all. No geo.txt is written. Rebuild with --images copy, link or in-place, which deliver "
      "images/ under these names, to get this file.",
      ODM_GEO_LABEL);
}

// Builds the whole file in memory and touches no disk. The checks run in a fixed order (class B,
// projection, images mode, frame names) and the first that applies is the one reported, so
// reordering them changes which message a project with several problems gets.
Result<std::string> odm_geo_text(const EmitContext& context) {
  const Project& project = context.project;
  const Georeference& georeference = context.georeference;
  // A class B project goes on only if the user chose an EPSG code. That choice lifts just this
  // refusal: odm_projection_line below still needs a CRS with a projected grid.
  if (georeference.georef_class == GeorefClass::B &&
      context.options.crs.kind != CrsChoice::Kind::Epsg) {
    return fail(ToolError::Refused{class_b_refusal(ODM_GEO_LABEL, georeference)});
  }
  auto projection = odm_projection_line(georeference);
  if (!projection) return std::unexpected(std::move(projection.error()));
  if (auto refusal = odm_geo_images_refusal(context.options.images)) {
    return fail(ToolError::Refused{std::move(*refusal)});
  }
  // Rows are split on white space when they are read back, so a blank inside a name would shift
  // the columns after it. A name holding \"a b\" would turn a nine-field row into ten fields.
  if (auto ok = check_frame_names(project.frames, ODM_GEO_LABEL, " "); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Formatted once, since the same text goes into both accuracy columns of the rows: 0.02.
  const std::string accuracy = format_six_digits(ACCURACY_M);
  const bool feet = project.unit == LinearUnit::UsSurveyFoot;
  // The projection was checked for an error above, so its text can be moved out and the rows
  // appended to it.
  std::string text = std::move(*projection);
  text += '\n';
  // 128 bytes a row is an allowance that saves reallocations; a longer row still fits because the
  // string grows.
  text.reserve(text.size() + 128 * project.frames.size());
  for (const Frame& frame : project.frames) {
    // Forms the delivered photo's name, for example C1_20250315_101500.000000.jpg. ODM matches
    // rows to photos by this name, and reread_odm_geo finds the frame by it.
    text += expected_key(frame.camera, frame.name());
    text += ".jpg ";
    // Feet are converted from the parsed lengths, because the first line declares metres for the
    // columns.
    if (feet) {
      text += metres(frame.easting) + ' ' + metres(frame.northing) + ' ' + metres(frame.height);
    } else {
      // For a metre project the source text is copied as it stands, so 216001.250 keeps its last
      // zero and no digit is lost to rounding. Columns 2, 3 and 4 are easting, northing and
      // height.
      text += frame.columns[2] + ' ' + frame.columns[3] + ' ' + frame.columns[4];
    }
    // The three zeros fill yaw, pitch and roll, which have to be there to keep the accuracies in
    // columns eight and nine. reread_odm_geo reports a value other than zero in them.
    text += " 0 0 0 " + accuracy + ' ' + accuracy + '\n';
  }
  return text;
}

// Runs the project guards, builds the text and only then writes, so a refusal at either of the
// first two steps leaves neither a file nor a folder.
Result<std::vector<std::filesystem::path>> write_odm_geo(
    const EmitContext& context, const std::filesystem::path& package_root) {
  if (auto ok = check_guards(context.project); !ok) return std::unexpected(std::move(ok.error()));
  auto text = odm_geo_text(context);
  if (!text) return std::unexpected(std::move(text.error()));
  auto path = write_package_file(package_root / FILE_PATH, *text);
  if (!path) return std::unexpected(std::move(path.error()));
  return std::vector<std::filesystem::path>{std::move(*path)};
}

// Reads geo.txt back and compares it with the frames. A file that cannot be read is returned as an
// error, while anything wrong in its content becomes an entry in check.failures, so one pass can
// report several problems. It first separates the projection line from the rows, then judges the
// layout over the rows together, then checks them one by one.
Result<CarrierCheck> reread_odm_geo(const ExpectedFrames& expected,
                                    const std::filesystem::path& path) {
  CarrierCheck check;
  check.carrier = std::string(ODM_GEO_LABEL);
  check.files = {path};
  check.us_survey_foot = expected.us_survey_foot;
  auto text = read_text_strip_bom(path);
  if (!text) return std::unexpected(std::move(text.error()));

  std::vector<CarrierRow> rows;
  std::string projection;
  bool have_projection = false;
  std::size_t start = 0;
  std::uint32_t line_number = 0;
  // The bound is inclusive, so text ending in a newline gives one last empty piece, which is
  // skipped as blank. The loop ends because start becomes size + 1 after that.
  while (start <= text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++line_number;
    start = end + 1;
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed.empty()) continue;
    // The first line that is not blank is taken as the projection whatever it holds; its form is
    // judged after the split.
    if (!have_projection) {
      projection = std::string(trimmed);
      have_projection = true;
      continue;
    }
    CarrierRow row;
    row.line = line_number;
    // The row loop below reads fields[0] before it checks the field count, so it depends on blank
    // lines having been dropped above.
    for (std::string_view field : split_white_space(trimmed)) row.fields.emplace_back(field);
    rows.push_back(std::move(row));
  }
  // Returns early with this one failure, so an empty file does not also list its frames as
  // missing.
  if (!have_projection) {
    push_failure(check, "geo.txt is empty; its first line is the projection every row is in");
    finish_check(check);
    return check;
  }

  if (projection.starts_with("+proj=")) {
    bool metres_declared = false;
    for (std::string_view token : split_white_space(projection)) {
      // The whole token is compared, so +units=us-ft does not pass for metres by sharing a prefix.
      if (token == "+units=m") metres_declared = true;
    }
    if (!metres_declared) {
      push_failure(check,
                   fmt::format("the projection {} does not declare +units=m, and this file's "
                               "elevations are metres; ODM transforms x and y through the "
                               "declaration and carries z across unchanged",
                               quote_text(projection)));
    }
  } else if (!projection.starts_with("EPSG:")) {
    push_failure(check,
                 fmt::format("the first line is {}; ODM reads it as a proj4 string, an EPSG:<code> "
                             "or a WGS84 UTM notation, and anything else is a filename it will try "
                             "to parse as a coordinate",
                             quote_text(projection)));
  }

  // The reading the numbers fit best only names what the file holds; every row is compared in
  // metres, as the file declares, so heights left in feet under converted eastings and
  // northings are not read as another layout.
  std::vector<XyzSample> samples;
  RowCursor cursor{rows};
  while (auto sample = next_positional_xyz_row(cursor, expected)) samples.push_back(*sample);
  const PositionSpace space = detect_position_space(samples, expected.us_survey_foot);
  static constexpr PositionSpace IN_METRES{HeightKind::HeightMetres, PositionLayout::GridMetres};
  // Degrees under a projected grid are reported once for the file, from the layout found over the
  // samples.
  if (space.layout == PositionLayout::LatLon || space.layout == PositionLayout::LonLat) {
    push_failure(check,
                 fmt::format("geo.txt holds {} where its own projection line declares a projected "
                             "grid",
                             geodetic_layout_text(space)));
  }
  // For a foot project any layout other than the metre grid counts as unconverted, so a foot file
  // that holds degrees gets this failure as well as the one above.
  if (expected.us_survey_foot && space.layout != PositionLayout::GridMetres) {
    push_failure(check,
                 "this project's .PosC is in US survey feet and geo.txt holds that unit "
                 "unconverted; the file declares metres and every column in it must be metres");
  }

  // Indexed by offset from the first column of the group: angles are fields 4 to 6, accuracies
  // fields 7 and 8.
  static constexpr std::string_view ANGLES[] = {"yaw", "pitch", "roll"};
  static constexpr std::string_view ACCURACIES[] = {"hacc", "vacc"};
  FrameRowTally tally(expected, EVERY_FRAME);
  for (const CarrierRow& row : rows) {
    const std::uint32_t n = row.line;
    // A row of the wrong shape still stands for its frame: the shape is its own failure.
    tally.count(find_expected_frame(expected, row.fields[0]));
    if (row.fields.size() != 9) {
      push_failure(check,
                   fmt::format("line {}: {} fields where geo.txt's row is name x y z yaw pitch "
                               "roll hacc vacc",
                               n,
                               row.fields.size()));
      continue;
    }
    const ExpectedFrame* frame = find_expected_frame(expected, row.fields[0]);
    if (frame == nullptr) {
      push_failure(check, fmt::format("line {}: {} names no frame", n, quote_text(row.fields[0])));
      continue;
    }
    const auto xyz = xyz_at_columns(row.fields, 1, 2, 3);
    if (!xyz) {
      push_failure(check, fmt::format("line {}: a position column is not a number", n));
      continue;
    }
    // Counts rows whose name and position could be used. A bad angle or accuracy further on is
    // reported but does not take the row out of the count.
    ++check.records_checked;
    check_position(check, fmt::format("line {}", n), IN_METRES, *frame, *xyz);
    for (std::size_t a = 0; a < 3; ++a) {
      auto value = parse_finite_number(row.fields[4 + a]);
      // The comparison is numeric, so 0 and 0.0 both pass while 1e-9 is reported.
      if (!value) {
        push_failure(check, fmt::format("line {}: {} is not a number", n, ANGLES[a]));
      } else if (*value != 0.0) {
        push_failure(check,
                     fmt::format("line {}: {} is {}; ODM turns these columns into an "
                                 "orientation prior and publishes no rotation sequence for them, "
                                 "so this carrier writes zeros",
                                 n,
                                 ANGLES[a],
                                 failure_number(*value)));
      }
    }
    for (std::size_t a = 0; a < 2; ++a) {
      auto value = parse_finite_number(row.fields[7 + a]);
      if (!value) {
        // Both ends of the range are excluded: 0.02 and 0.5 pass, 0 and 1 do not. Writing the test
        // as a negated range keeps the two bounds in one condition.
        push_failure(check, fmt::format("line {}: {} is not a number", n, ACCURACIES[a]));
      } else if (!(*value > 0.0 && *value < 1.0)) {
        push_failure(check,
                     fmt::format("line {}: {} is {} m, which is not a per-epoch figure; ODM would "
                                 "fall back to its own default",
                                 n,
                                 ACCURACIES[a],
                                 failure_number(*value)));
      }
    }
  }
  // Has to follow the loop, since a frame is missing only once the last row has been counted.
  tally.report(check, path, "row");
  if (check.records_checked == 0) push_failure(check, "no row of geo.txt matched a frame");
  finish_check(check);
  return check;
}

}  // namespace kestry
