/*
 * Writes one CSV row per project frame and re-reads such a file against the expected frames.
 * `station_figures` derives the trajectory figures, `frames_csv_text` joins them with pose,
 * geodetic, fix and mask values, and `write_frames_csv` runs its checks before any text is built
 * or written. The re-read finds columns by header name, so the order in which a row is appended
 * must match `FRAMES_CSV_HEADER`. `FramesCsv` offers both directions through the `Carrier`
 * interface.
 */
#include "emit/frames_csv.h"

#include "base/number_text.h"
#include "base/utf8.h"
#include "emit/carrier_csv.h"
#include "emit/frame_rows.h"
#include "emit/package_file.h"
#include "emit/position_space.h"
#include "emit/refusals.h"
#include "emit/reread_numbers.h"
#include "georef/frame_values.h"
#include "mask/mask_design.h"
#include "project/raw_capture.h"
#include "project/rotation.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include <fmt/format.h>

namespace kestry {

namespace {

constexpr std::string_view LABEL = "frames.csv";
// Reaches this far to each side of the frame's time, so the window spans one second.
constexpr double PATH_WINDOW_S = 0.5;
constexpr double RADIUS_FLOOR_M = 0.5;

// Each coordinate is converted to metres before subtracting, so the two points may be held in
// different units. Height counts too: this is a distance in space, not on the map.
double distance_m(const Length& e1,
                  const Length& n1,
                  const Length& h1,
                  const Length& e2,
                  const Length& n2,
                  const Length& h2) {
  const double de = to_metres(e1) - to_metres(e2);
  const double dn = to_metres(n1) - to_metres(n2);
  const double dh = to_metres(h1) - to_metres(h2);
  return std::sqrt(de * de + dn * dn + dh * dh);
}

// Distance to the nearest trajectory sample, not to the line between samples. The binary searches
// need the samples sorted by `gps_time`. A frame at 100.0 s is compared with samples from 99.5 to
// 100.5 s, both ends included; with none in that window the result is empty.
std::optional<double> distance_to_path(const std::vector<PoslSample>& samples, const Frame& frame) {
  const double lo = frame.gps_time - PATH_WINDOW_S;
  const double hi = frame.gps_time + PATH_WINDOW_S;
  auto first = std::lower_bound(samples.begin(), samples.end(), lo, [](const PoslSample& s, double t) {
    return s.gps_time < t;
  });
  // Starting at `first` is enough because `hi` lies above `lo`. The comparison takes its arguments
  // the other way round from the one above, as `upper_bound` passes the searched value first.
  auto last = std::upper_bound(first, samples.end(), hi, [](double t, const PoslSample& s) {
    return t < s.gps_time;
  });
  std::optional<double> best;
  for (auto it = first; it != last; ++it) {
    const double d =
        distance_m(frame.easting, frame.northing, frame.height, it->easting, it->northing, it->height);
    if (!best || d < *best) best = d;
  }
  return best;
}

std::string optional_number(const std::optional<double>& value) {
  return value ? format_float_text(*value) : std::string();
}

// A null pointer, an infinity or a NaN becomes an empty field, so the column holds either a finite
// number or nothing.
std::string finite_number(const double* value) {
  return value != nullptr && std::isfinite(*value) ? format_float_text(*value) : std::string();
}

// Doubles each quote inside the text and wraps the whole in quotes: a "b" c becomes "a ""b"" c".
// Commas in the text then no longer split the field.
std::string quoted_field(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Needs `masks.ground` sorted by key. The result points into `masks`, so it is valid only while
// that list stays unchanged.
const double* ground_mask_figure(const Masks& masks, std::string_view key) {
  auto it = std::lower_bound(masks.ground.begin(),
                             masks.ground.end(),
                             key,
                             [](const GroundFrameMask& g, std::string_view k) { return g.key < k; });
  // The search stops at the first key not below the wanted one, which may be a different frame's,
  // hence the second test.
  if (it == masks.ground.end() || it->key != key) return nullptr;
  return &it->kept_area_fraction;
}

class FramesCsv final : public Carrier {
 public:
  [[nodiscard]] std::string_view path() const override { return LABEL; }

  [[nodiscard]] Result<std::vector<std::filesystem::path>> write(
      const EmitContext& context, const std::filesystem::path& package_root) const override {
    return write_frames_csv(context, package_root);
  }

  [[nodiscard]] Result<CarrierCheck> reread(
      const EmitContext& context, const std::filesystem::path& package_root) const override {
    // The truth is rebuilt from the project and options rather than taken from anything the writer
    // produced.
    const ExpectedFrames expected =
        build_expected_frames(context.project, context.options, &context.georeference);
    return reread_frames_csv(expected, package_root / LABEL);
  }
};

}  // namespace

// Returns one entry per project frame at the same index, which `frames_csv_text` relies on when it
// pairs the two.
std::vector<StationFigures> station_figures(const Project& project) {
  std::vector<StationFigures> figures(project.frames.size());
  const std::vector<PoslSample>& samples = project.trajectory.samples;
  // One slot per camera, so spacing is measured between consecutive frames of the same camera even
  // where the two cameras' frames alternate in the list.
  const Frame* previous[2] = {nullptr, nullptr};
  for (std::size_t i = 0; i < project.frames.size(); ++i) {
    const Frame& frame = project.frames[i];
    StationFigures& f = figures[i];
    f.angular_rate_deg_s = heading_rate_at(samples, frame.gps_time);
    // Without a heading rate there is no radius either, and both columns stay empty.
    if (f.angular_rate_deg_s) f.usable_radius_m = usable_radius_m(*f.angular_rate_deg_s);
    // A reference to the slot itself, so the assignment after the spacing step updates it for the
    // next frame. The first frame of each camera finds null here and gets no spacing.
    const Frame*& before = previous[frame.camera == CameraId::Camera1 ? 0 : 1];
    if (before != nullptr) {
      f.station_spacing_m = distance_m(
          frame.easting, frame.northing, frame.height, before->easting, before->northing, before->height);
    }
    before = &frame;
    f.distance_to_path_m = distance_to_path(samples, frame);
  }
  return figures;
}

std::optional<std::string> usable_radius_note(const StationFigures& figures) {
  // Only a radius strictly below the floor earns a note: 0.49 m does, 0.5 m does not. The negated
  // comparison also gives no note for a NaN.
  if (!figures.usable_radius_m || !(*figures.usable_radius_m < RADIUS_FLOOR_M)) return std::nullopt;
  return fmt::format(
      "usable radius {} m is below the {} m floor: the station was turning at {} deg/s. The "
      "image is still written and still correct; only its far field is smeared (5.3)",
      format_float_text(*figures.usable_radius_m),
      format_float_text(RADIUS_FLOOR_M),
      optional_number(figures.angular_rate_deg_s));
}

// Builds the whole file in memory. An error in any one frame abandons the text, so no partial
// table is returned.
Result<std::string> frames_csv_text(const EmitContext& context) {
  const Project& project = context.project;
  const Georeference& georeference = context.georeference;
  const std::vector<StationFigures> figures = station_figures(project);
  // Class C leaves lat, lon and alt empty in every row.
  const bool geodetic = georeference.georef_class != GeorefClass::C;

  std::string text(FRAMES_CSV_HEADER);
  text += '\n';
  // Reserves about 320 bytes per row to spare repeated growth; a longer row still fits, as the
  // string grows on demand.
  text.reserve(project.frames.size() * 320);
  std::vector<std::string> fields(25);
  for (std::size_t i = 0; i < project.frames.size(); ++i) {
    const Frame& frame = project.frames[i];
    const StationFigures& f = figures[i];
    const std::string_view camera = frame.camera == CameraId::Camera1 ? "C1" : "C2";
    const std::string key = expected_key(frame.camera, frame.name());
    auto angles = exact_angle_text(frame);
    if (!angles) return std::unexpected(std::move(angles.error()));
    std::string lat, lon, alt;
    if (geodetic) {
      auto position =
          frame_geodetic_position(project, georeference, context.options.alt_ellipsoidal, frame);
      if (position) {
        lat = std::move(position->latitude_text);
        lon = std::move(position->longitude_text);
        alt = std::move(position->altitude_text);
      } else if (!std::holds_alternative<ToolError::Refused>(position.error().value)) {
        return std::unexpected(std::move(position.error()));
      }
    }
    // Stays empty when the project has no RTK fixes or no fix is found for the frame's time.
    std::string fix_class;
    if (project.rtk_fixes) {
      if (auto fix = nearest_gga_fix(*project.rtk_fixes, frame.gps_time)) {
        fix_class = format_uint(fix->quality);
      }
    }
    // Null stands for a figure that does not exist and is printed as an empty field. The pointers
    // lead into `context.masks`, so nothing may alter the masks before the row is finished.
    const double* valid_fraction = nullptr;
    const double* saturated = nullptr;
    const double* ground = nullptr;
    if (context.masks != nullptr) {
      if (const CameraMask* cm = find_camera_mask(*context.masks, frame.camera)) {
        valid_fraction = &cm->kept_area_fraction;
      }
      if (auto it = context.masks->saturated_ground.find(key);
          it != context.masks->saturated_ground.end()) {
        saturated = &it->second;
      }
      ground = ground_mask_figure(*context.masks, key);
    }
    const std::optional<std::string> note = usable_radius_note(f);

    text += key;
    text += ".jpg,";
    text += camera;
    // These texts go out as they stand. The grid coordinates in particular must not be parsed and
    // formatted again, because the re-read compares them digit for digit.
    for (const std::string* field : std::initializer_list<const std::string*>{&frame.columns[1],
                                     &frame.columns[2],
                                     &frame.columns[3],
                                     &frame.columns[4],
                                     &angles->omega,
                                     &angles->phi,
                                     &angles->kappa,
                                     &lat,
                                     &lon,
                                     &alt,
                                     &fix_class}) {
      text += ',';
      text += *field;
    }
    text += ',' + optional_number(f.angular_rate_deg_s);
    text += ',' + optional_number(f.usable_radius_m);
    // A bare comma keeps the empty column in place; without it each later value would slide under
    // the wrong header. A row has 25 fields, counting the empty ones.
    text += ',';  // height_above_ground_m
    text += ',' + finite_number(valid_fraction);
    text += ',';  // surface_confidence
    text += ',' + optional_number(f.station_spacing_m);
    text += ',';  // forward_overlap
    text += ',' + optional_number(f.distance_to_path_m);
    text += ',' + finite_number(saturated);
    text += ',' + finite_number(ground);
    // The last two fields go together: 0 with a quoted note when the radius is below the floor,
    // otherwise 1 with an empty note. A frame without a known radius therefore gets 1.
    text += note ? ",0," + quoted_field(*note) : std::string(",1,");
    text += '\n';
  }
  return text;
}

Result<std::vector<std::filesystem::path>> write_frames_csv(
    const EmitContext& context, const std::filesystem::path& package_root) {
  if (auto ok = check_guards(context.project); !ok) return std::unexpected(std::move(ok.error()));
  // The name goes into its row unquoted, so a comma inside it would shift all the fields after it;
  // that is why the comma is handed to this check.
  if (auto ok = check_frame_names(context.project.frames, LABEL, ","); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // The text is complete before the file is touched, so a frame that fails leaves nothing written
  // by this call.
  auto text = frames_csv_text(context);
  if (!text) return std::unexpected(std::move(text.error()));
  auto path = write_package_file(package_root / LABEL, *text);
  if (!path) return std::unexpected(std::move(path.error()));
  return std::vector<std::filesystem::path>{std::move(*path)};
}

// A table that cannot be read is returned as an error. Anything wrong with its contents becomes a
// failure in the returned check, and reading goes on with the next row where it can.
Result<CarrierCheck> reread_frames_csv(const ExpectedFrames& expected,
                                       const std::filesystem::path& path) {
  CarrierCheck check;
  check.carrier = std::string(LABEL);
  check.files = {path};
  check.us_survey_foot = expected.us_survey_foot;
  auto table = read_carrier_csv(path, false);
  if (!table) return std::unexpected(std::move(table.error()));
  if (table->header.empty()) {
    push_failure(check, "frames.csv carries no header row, and its columns are read by name");
    finish_check(check);
    return check;
  }
  const std::vector<std::string>& header = table->header;
  const auto name = find_column(header, "name");
  const auto x = find_column(header, "x");
  const auto y = find_column(header, "y");
  const auto z = find_column(header, "z");
  const std::optional<std::size_t> angle_columns[] = {
      find_column(header, "omega"), find_column(header, "phi"), find_column(header, "kappa")};
  const auto epoch = find_column(header, "epoch");
  const std::optional<std::size_t> geodetic_columns[] = {
      find_column(header, "lat"), find_column(header, "lon"), find_column(header, "alt")};

  // The writer copies the .PosC Easting, Northing and Height texts, so the columns are held to
  // the project's grid digit for digit: a file in metres on a US-survey-foot project, or one
  // carrying latitude and longitude, is not another reading of the same positions.
  const PositionSpace space{HeightKind::HeightProjectUnit, PositionLayout::GridProjectUnit};

  static constexpr std::string_view ANGLES[] = {"omega", "phi", "kappa"};
  static constexpr std::string_view AXES[] = {"X", "Y", "Z"};
  FrameRowTally tally(expected, EVERY_FRAME);
  for (const CarrierRow& row : table->rows) {
    const std::uint32_t n = row.line;
    // True when the header names the column and this row is long enough to reach it, so a row cut
    // short counts as lacking its last columns.
    auto has = [&](const std::optional<std::size_t>& column) {
      return column && *column < row.fields.size();
    };
    if (!has(name)) {
      push_failure(check, fmt::format("line {}: no name column", n));
      continue;
    }
    const ExpectedFrame* frame = find_expected_frame(expected, row.fields[*name]);
    if (frame == nullptr) {
      push_failure(check, fmt::format("line {}: {} names no frame", n, row.fields[*name]));
      continue;
    }
    // Counted before the values are checked, so a row with a wrong position is reported for that
    // and not also as a missing frame. Rows that name no frame reach neither this tally nor
    // `records_checked`.
    tally.count(frame);
    ++check.records_checked;
    if (has(x) && has(y) && has(z)) {
      const std::size_t columns[] = {*x, *y, *z};
      std::array<double, 3> xyz{};
      bool parsed = true;
      for (std::size_t a = 0; a < 3; ++a) {
        auto v = parse_finite_number(row.fields[columns[a]]);
        if (!v) {
          parsed = false;
          break;
        }
        xyz[a] = *v;
      }
      // One unreadable coordinate rules out both comparisons below, since `xyz` is then only
      // partly filled.
      if (!parsed) {
        push_failure(check, fmt::format("line {}: a position column is not a number", n));
      } else {
        check_position(check, "position", space, *frame, xyz);
        // The numeric check above works on parsed values; this one compares the texts, so a
        // rounded or reformatted coordinate shows up too. Adding `a` to `TEXT_EASTING` relies on
        // the easting, northing and height texts lying next to each other in that order.
        for (std::size_t a = 0; a < 3; ++a) {
          note_digit_mismatch(check,
                              fmt::format("line {} {}", n, AXES[a]),
                              row.fields[columns[a]],
                              frame->texts[TEXT_EASTING + a]);
        }
      }
    } else {
      push_failure(check, fmt::format("line {}: no X/Y/Z columns", n));
    }
    const double expected_angles[] = {frame->omega, frame->phi, frame->kappa};
    for (std::size_t a = 0; a < 3; ++a) {
      // Each angle is judged by itself, so a file lacking one of the three columns still has the
      // others compared.
      if (!has(angle_columns[a])) continue;
      auto v = parse_finite_number(trim_white_space(row.fields[*angle_columns[a]]));
      if (!v) continue;
      check_angle(check, fmt::format("line {} {}", n, ANGLES[a]), *v, expected_angles[a]);
    }
    // lat, lon and alt are the position every geodetic file of the package carries, held to
    // the same truth; a frame the writers give no geodetic position leaves them empty.
    if (has(geodetic_columns[0]) && has(geodetic_columns[1]) && has(geodetic_columns[2]) &&
        !trim_white_space(row.fields[*geodetic_columns[2]]).empty()) {
      std::array<double, 3> lat_lon_alt{};
      bool parsed = true;
      for (std::size_t a = 0; a < 3; ++a) {
        auto v = parse_finite_number(row.fields[*geodetic_columns[a]]);
        parsed = parsed && v.has_value();
        if (v) lat_lon_alt[a] = *v;
      }
      if (!parsed) {
        push_failure(check, fmt::format("line {}: a lat/lon/alt column is not a number", n));
      } else {
        // The altitude kind is asked for per frame, so two rows of one file may be held to
        // different kinds.
        const PositionSpace geodetic{written_altitude_kind(expected, *frame),
                                     PositionLayout::LatLon};
        check_position(check, "geodetic", geodetic, *frame, lat_lon_alt);
      }
    }
    if (has(epoch)) {
      auto v = parse_finite_number(row.fields[*epoch]);
      // Compares bit patterns, with no tolerance: an epoch that differs in its last binary digit
      // fails, and so would 0.0 against -0.0.
      if (v && std::bit_cast<std::uint64_t>(*v) != std::bit_cast<std::uint64_t>(frame->epoch)) {
        push_failure(check,
                     fmt::format("line {}: epoch {} is not the frame's own {}",
                                 n,
                                 failure_number(*v),
                                 failure_number(frame->epoch)));
      }
    }
  }
  // Missing frames are known only once all rows are read, so the tally reports after the loop.
  // `finish_check` comes last because it closes the failure list with the count of those beyond
  // the limit.
  tally.report(check, path, "row");
  finish_check(check);
  return check;
}

std::unique_ptr<Carrier> make_frames_csv_carrier() { return std::make_unique<FramesCsv>(); }

}  // namespace kestry
