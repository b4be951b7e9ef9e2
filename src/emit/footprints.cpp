/*
 * Draws the patch of ground each photo covers as a KML polygon, and reads such a file back to
 * check it. For each frame the writer finds how far the lens cut reaches in each direction, turns
 * those offsets from grid to true north, and converts them to degrees around the station. The
 * placemarks are built in parallel and joined in frame order before the single file is written.
 * The re-read matches placemarks to expected frames and tests that each ring is closed and near
 * its station. Both directions use radii_at, so metres and degrees convert alike.
 */
#include "emit/footprints.h"

#include "base/number_text.h"
#include "base/pool.h"
#include "base/utf8.h"
#include "emit/frame_rows.h"
#include "emit/kml.h"
#include "emit/package_file.h"
#include "emit/refusals.h"
#include "emit/registry.h"
#include "emit/reread_numbers.h"
#include "georef/frame_values.h"
#include "mask/mask_design.h"

#include <cmath>
#include <fmt/format.h>
#include <numbers>

namespace kestry {

namespace {

constexpr std::string_view LABEL = "footprints.kml";
constexpr double OUTER_RADIUS_M = 12.0;
constexpr double GROUND_BELOW_M = 1.303;
// Halving 12 m 24 times leaves an interval of about 0.0000007 m, far below what the polygon needs.
constexpr int HALVINGS = 24;
constexpr double FALLBACK_CUT_DEG = 89.0;
// Wider than the 12 m the writer clips at, because the re-read measures from the .PosC latitude
// and longitude, while the writer centres the ring on the station position it derives.
constexpr double REREAD_LIMIT_M = 20.0;
constexpr double DEG_PER_RAD = 57.29577951308232;

// GRS80 meridian and prime-vertical radii at a latitude.
struct Radii {
  double meridian = 0.0;
  double prime_vertical = 0.0;
};

// Takes radians. The meridian radius turns metres north into an angle; the prime-vertical one,
// times the cosine of the latitude, does so for metres east. At the equator w is 1 and the two
// numerators are the radii.
Radii radii_at(double latitude_rad) {
  const double s = std::sin(latitude_rad);
  const double w = 1.0 - 0.006694380022900787 * s * s;
  return {6335439.327083875 / (w * std::sqrt(w)), 6378137.0 / std::sqrt(w)};
}

// Angle from the optical axis of the ground point r metres out at azimuth a. The rotation's
// triples are its columns, so dotting each with the offset takes it into the camera's axes.
double off_axis(const Mat3& m, double r, double a) {
  // Azimuth runs clockwise from north, so east takes the sine and north the cosine; the ground
  // lies below the camera, hence the minus.
  const std::array<double, 3> p{r * std::sin(a), r * std::cos(a), -GROUND_BELOW_M};
  std::array<double, 3> d{};
  for (std::size_t c = 0; c < 3; ++c) d[c] = m[c][0] * p[0] + m[c][1] * p[1] + m[c][2] * p[2];
  // atan2 stays valid past 90 degrees, where d[2] is negative and the point lies behind the
  // camera. For a camera looking straight down, 12 m out gives atan(12 / 1.303), about 83.8
  // degrees.
  return std::atan2(std::hypot(d[0], d[1]), d[2]);
}

bool inside_cut(double theta, double theta_max) { return theta <= theta_max; }  // NaN: outside

// The camera's mask comes first, then the option, then the fallback. A mask angle that is not
// finite or not above zero counts as absent, so the search moves on. Angles are held in degrees
// and returned in radians.
double cut_angle_rad(const EmitContext& context, CameraId camera) {
  if (context.masks != nullptr) {
    if (const CameraMask* mask = find_camera_mask(*context.masks, camera)) {
      if (std::isfinite(mask->theta_max_deg) && mask->theta_max_deg > 0.0) {
        return mask->theta_max_deg / DEG_PER_RAD;
      }
    }
  }
  if (context.options.theta_max) return *context.options.theta_max / DEG_PER_RAD;
  return FALLBACK_CUT_DEG / DEG_PER_RAD;
}

std::string tuple_text(const std::array<double, 3>& t) {
  return fmt::format("[{}, {}, {}]", format_float_text(t[0]), format_float_text(t[1]),
                     format_float_text(t[2]));
}

}  // namespace

// Finds by bisection, for each azimuth, how far out the ground stays inside the cut. Looking
// straight down with a cut of 60 degrees, each radius comes to 1.303 * tan(60), about 2.257 m;
// with 89 degrees the cone reaches past 12 m and each is clipped to exactly 12. If the angles are
// NaN, every radius is 0.
std::array<double, FOOTPRINT_VERTICES> footprint_radii(const Mat3& cam_to_enu,
                                                      double theta_max_rad) {
  std::array<double, FOOTPRINT_VERTICES> radii{};
  for (std::size_t i = 0; i < FOOTPRINT_VERTICES; ++i) {
    // Steps of 10 degrees, so i = 9 points east. The writer repeats this expression, and the two
    // must agree for r[i] to belong to its direction.
    const double a = static_cast<double>(i) * 2.0 * std::numbers::pi / 36.0;
    // Testing the outer end first settles unclipped directions without a search, and leaves hi
    // outside the cut when the search does start.
    if (inside_cut(off_axis(cam_to_enu, OUTER_RADIUS_M, a), theta_max_rad)) {
      radii[i] = OUTER_RADIUS_M;
      continue;
    }
    // lo moves only to a point found inside and hi only to one found outside. The start at 0 is
    // not tested: if no midpoint is inside, lo stays 0 and the vertex falls directly below the
    // station.
    double lo = 0.0;
    double hi = OUTER_RADIUS_M;
    for (int k = 0; k < HALVINGS; ++k) {
      const double mid = (lo + hi) * 0.5;
      if (inside_cut(off_axis(cam_to_enu, mid, a), theta_max_rad)) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    radii[i] = lo;
  }
  return radii;
}

// The refusals come before any frame is worked on and the file is written last, so an error from a
// check or a frame leaves no new file. On success the list holds that one path.
Result<std::vector<std::filesystem::path>> write_footprints_kml(
    const EmitContext& context, const std::filesystem::path& package_root) {
  if (auto ok = check_guards(context.project); !ok) return std::unexpected(std::move(ok.error()));
  const Georeference& georeference = context.georeference;
  if (georeference.georef_class == GeorefClass::C) {
    return fail(ToolError::Refused{class_c_refusal(LABEL)});
  }
  if (auto ok = check_markup_frame_names(context.project.frames, LABEL); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  // Only class A has its grid convergence applied; otherwise gamma is 0 and the turn below changes
  // nothing.
  const double gamma = georeference.georef_class == GeorefClass::A
                           ? georeference.convergence_deg / DEG_PER_RAD
                           : 0.0;
  const double cos_g = std::cos(gamma);
  const double sin_g = std::sin(gamma);

  // Each frame's placemark is its own work, done side by side and joined in frame order; the
  // first frame that fails in that order gives the error.
  const std::vector<Frame>& frames = context.project.frames;
  // The workers share the context, the frames and the sine and cosine of gamma by reference, so
  // this body must only read them. Each call returns its own string.
  auto built = parallel_map(frames.size(), [&](std::size_t f) -> Result<std::string> {
    const Frame& frame = frames[f];
    std::string placemark;
    const double theta_max = cut_angle_rad(context, frame.camera);
    auto station = frame_geodetic_position(
        context.project, georeference, context.options.alt_ellipsoidal, frame);
    if (!station) return std::unexpected(std::move(station.error()));
    const double phi = station->latitude / DEG_PER_RAD;
    // One pair of radii, taken at the station, serves the whole ring, since no vertex is more than
    // 12 m away.
    const Radii radii = radii_at(phi);
    const auto r = footprint_radii(frame.cam_to_enu, theta_max);
    // On the digits, as the station's own altitude is: 250.4242 less 1.303 is 249.1212, not the
    // doubles' 249.12120000000002.
    std::string altitude = format_shortest_difference(GROUND_BELOW_M, station->altitude);
    // A whole number gets a decimal point: a station at 251.303 gives 250, written as 250.0.
    if (altitude.find('.') == std::string::npos) altitude += ".0";

    std::string ring;
    std::string first;
    for (std::size_t i = 0; i < FOOTPRINT_VERTICES; ++i) {
      const double a = static_cast<double>(i) * 2.0 * std::numbers::pi / 36.0;
      const double e = r[i] * std::sin(a);
      const double n = r[i] * std::cos(a);
      // Turns the grid offset clockwise by gamma. With gamma at 1 degree, a point 12 m along grid
      // north lands about 0.209 m east and 11.998 m north.
      const double east = e * cos_g + n * sin_g;
      const double north = n * cos_g - e * sin_g;
      // A degree of longitude shrinks with the cosine of the latitude. At 39.7 degrees, 12 m east
      // is about 0.00014 degrees.
      const double lon = station->longitude + east / (radii.prime_vertical * std::cos(phi)) * DEG_PER_RAD;
      const double lat = station->latitude + north / radii.meridian * DEG_PER_RAD;
      // KML orders a tuple longitude, latitude, altitude.
      const std::string vertex =
          fmt::format("{},{},{}", format_float_text(lon), format_float_text(lat), altitude);
      if (i == 0) first = vertex;
      ring += vertex;
      ring += ' ';
    }
    // Repeats the first vertex as text, not as a new calculation, so both ends parse to the same
    // numbers and pass the exact comparison in the re-read.
    ring += first;

    placemark += "    <Placemark>\n";
    // The name is the frame's key without an extension, which find_expected_frame looks up
    // directly. A name that cannot be escaped fails the whole write.
    auto name = xml_escape(expected_key(frame.camera, frame.name()));
    if (!name) return std::unexpected(std::move(name.error()));
    placemark += fmt::format("      <name>{}</name>\n", *name);
    placemark += "      <Polygon>\n";
    placemark += "        <altitudeMode>absolute</altitudeMode>\n";
    placemark += fmt::format(
        "        <outerBoundaryIs><LinearRing><coordinates>{}</coordinates></LinearRing>"
        "</outerBoundaryIs>\n",
        ring);
    placemark += "      </Polygon>\n";
    placemark += "    </Placemark>\n";
    return placemark;
  });
  if (!built) return std::unexpected(std::move(built.error()));
  // Adding up the sizes first lets the joined text be reserved in one go.
  std::size_t size = 0;
  for (const std::string& placemark : *built) size += placemark.size();
  std::string placemarks;
  placemarks.reserve(size);
  for (const std::string& placemark : *built) placemarks += placemark;
  const std::string document =
      kml_document(georeference,
                   context.options,
                   resolve_geoid_separation(
                       context.project, georeference.georef_class, context.options.alt_ellipsoidal),
                   "Kestry footprints.kml",
                   placemarks);
  auto written = write_package_file(package_root / "footprints.kml", document);
  if (!written) return std::unexpected(std::move(written.error()));
  return std::vector<std::filesystem::path>{std::move(*written)};
}

// Only a file that cannot be read returns an error. Whatever is wrong in its contents is collected
// in the check, so one pass reports all of it.
Result<CarrierCheck> reread_footprints_kml(const ExpectedFrames& expected,
                                           const std::filesystem::path& path) {
  CarrierCheck check;
  check.carrier = std::string(LABEL);
  check.files.push_back(path);
  check.us_survey_foot = expected.us_survey_foot;
  auto document = read_kml_placemarks(path);
  if (!document) return std::unexpected(std::move(document.error()));
  if (auto failure = kml_namespace_failure(*document)) push_failure(check, std::move(*failure));
  if (!discloses_datum(document->description)) {
    push_failure(check, std::string(NO_DATUM_DISCLOSURE));
  }
  FrameRowTally tally(expected, EVERY_FRAME);
  for (const KmlPlacemark& placemark : document->placemarks) {
    const std::string name = quote_text(placemark.name);
    const ExpectedFrame* frame = find_expected_frame(expected, placemark.name);
    if (frame == nullptr) {
      push_failure(check, fmt::format("placemark {} names no frame", name));
      continue;
    }
    // Counted before the ring is looked at, so a frame with a bad polygon still counts as having a
    // placemark.
    tally.count(frame);
    if (placemark.altitude_mode.empty()) {
      push_failure(check,
                   fmt::format("placemark {} states no <altitudeMode>; the choice is never left "
                               "implicit (6.6)",
                               name));
    }
    const auto& ring = placemark.coordinates;
    // This also guards front() and back() below, which need a ring that is not empty. A ring this
    // short is not counted in records_checked.
    if (ring.size() <= 3) {
      push_failure(check,
                   fmt::format("placemark {} has {} vertices; a LinearRing needs at least four, "
                               "the last repeating the first",
                               name,
                               ring.size()));
      continue;
    }
    ++check.records_checked;
    const auto& head = ring.front();
    const auto& tail = ring.back();
    bool closed = true;
    for (std::size_t i = 0; i < 3; ++i) {
      if (!(head[i] == tail[i])) closed = false;  // NaN never closes a ring
    }
    if (!closed) {
      push_failure(check,
                   fmt::format("placemark {}: the ring does not close - Some({}) against Some({})",
                               name,
                               tuple_text(head),
                               tuple_text(tail)));
    }
    // Measured from the .PosC position of the frame, which is there even when no geodetic position
    // was derived.
    const double phi = frame->latitude / DEG_PER_RAD;
    const Radii radii = radii_at(phi);
    double farthest = 0.0;
    for (const auto& vertex : ring) {
      // Tested explicitly because std::max would keep the old distance when given NaN, and the bad
      // vertex would pass unnoticed. The break gives one such failure per placemark and leaves
      // later vertices unmeasured.
      if (!std::isfinite(vertex[0]) || !std::isfinite(vertex[1]) || !std::isfinite(vertex[2])) {
        push_failure(check, fmt::format("placemark {}: a vertex is not a finite coordinate", name));
        break;
      }
      // The writer's conversion run backwards, from degrees to metres. Convergence is not needed,
      // as only the distance counts and a turn does not change it.
      const double north = (vertex[1] - frame->latitude) / DEG_PER_RAD * radii.meridian;
      const double east =
          (vertex[0] - frame->longitude) / DEG_PER_RAD * radii.prime_vertical * std::cos(phi);
      farthest = std::max(farthest, std::hypot(north, east));
    }
    if (farthest > REREAD_LIMIT_M) {
      push_failure(check,
                   fmt::format("placemark {}: a vertex is {:.1f} m from its own station, past the "
                               "{:.0f} m the cone is clipped at (6.6)",
                               name,
                               farthest,
                               REREAD_LIMIT_M));
    }
  }
  tally.report(check, path, "placemark");
  // Catches a file with no placemarks, and one where none both names a known frame and has at
  // least four vertices.
  if (check.records_checked == 0) {
    push_failure(check, "the KML holds no polygon this package's frames can be matched to");
  }
  finish_check(check);
  return check;
}

namespace {

// Holds no state: both methods forward to the free functions, and the re-read builds its expected
// frames afresh from the context, not from anything the write left behind.
class FootprintsKml final : public Carrier {
 public:
  std::string_view path() const override { return LABEL; }
  Result<std::vector<std::filesystem::path>> write(
      const EmitContext& context, const std::filesystem::path& package_root) const override {
    return write_footprints_kml(context, package_root);
  }
  Result<CarrierCheck> reread(const EmitContext& context,
                              const std::filesystem::path& package_root) const override {
    const ExpectedFrames expected =
        build_expected_frames(context.project, context.options, &context.georeference);
    return reread_footprints_kml(expected, package_root / LABEL);
  }
};

}  // namespace

std::unique_ptr<Carrier> make_footprints_kml_carrier() { return std::make_unique<FootprintsKml>(); }

}  // namespace kestry
