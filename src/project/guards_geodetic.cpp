/*
 * Tests whether the planar Easting/Northing and the geodetic Latitude/Longitude describe the same
 * journey, and words the outcome as guard verdicts. cross_camera_discriminator compares the
 * separation of paired Camera1 and Camera2 frames in both column groups to decide which point the
 * geodetic columns describe. geodetic_column_verdict runs it and adds a KML cross-check.
 * arc_length_verdict does not run it: the caller passes in a ColumnMeaning, which chooses the
 * planar path that is divided by the geodesic one. vincenty_distance supplies the geodesic metres
 * on both routes, and no state is kept between calls.
 */
#include "project/guards_geodetic.h"

#include "base/number_text.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "project/errors.h"
#include "project/export_files.h"
#include "project/imu_point.h"
#include "project/median.h"

#include <cmath>
#include <limits>
#include <optional>

#include <fmt/format.h>

namespace kestry {

namespace {

namespace fs = std::filesystem;

constexpr double DEG_TO_RAD = 0.017453292519943295;
constexpr double GRS80_A = 6378137.0;
constexpr double GRS80_F = 1.0 / 298.257222101;
constexpr double GRS80_B = GRS80_A * (1.0 - GRS80_F);
// Largest allowed difference from 1 of planar length over geodesic length, in either direction:
// 1000.9 m against 1000 m gives 0.0009 and is inside, 1001.5 m gives 0.0015 and is outside.
// ARC_TOLERANCE_TEXT repeats the value for messages, so the two must change together.
constexpr double ARC_TOLERANCE = 0.001;
constexpr std::string_view ARC_TOLERANCE_TEXT = "1e-3";  // 0.001 in exponent form
constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();

std::string mm3(double metres) { return format_fixed(metres * 1000.0, 3); }

}  // namespace

// Solves for the longitude difference on an auxiliary sphere by repeated substitution, then turns
// the angular distance sigma into metres with two series in u_sq. Inputs are degrees and become
// radians here.
double vincenty_distance(double lat1_deg, double lon1_deg, double lat2_deg, double lon2_deg) {
  const double f = GRS80_F;
  const double L = (lon2_deg - lon1_deg) * DEG_TO_RAD;
  // Reduced latitudes map the ellipsoid onto the sphere on which the loop works; the equator stays
  // at 0.
  const double u1 = std::atan((1.0 - f) * std::tan(lat1_deg * DEG_TO_RAD));
  const double u2 = std::atan((1.0 - f) * std::tan(lat2_deg * DEG_TO_RAD));
  const double sin_u1 = std::sin(u1), cos_u1 = std::cos(u1);
  const double sin_u2 = std::sin(u2), cos_u2 = std::cos(u2);
  double lambda = L;
  // Declared outside the loop because the series after it need the values of the last pass.
  double sin_sigma = 0, cos_sigma = 0, sigma = 0, cos2_alpha = 0, cos_2sigma_m = 0;
  for (int pass = 0; pass < 200; ++pass) {
    const double sin_lambda = std::sin(lambda), cos_lambda = std::cos(lambda);
    sin_sigma = std::hypot(cos_u2 * sin_lambda, cos_u1 * sin_u2 - sin_u1 * cos_u2 * cos_lambda);
    // Coincident points give exactly zero here, and the division for sin_alpha below would then be
    // 0/0.
    if (sin_sigma == 0.0) return 0.0;
    cos_sigma = sin_u1 * sin_u2 + cos_u1 * cos_u2 * cos_lambda;
    sigma = std::atan2(sin_sigma, cos_sigma);
    const double sin_alpha = cos_u1 * cos_u2 * sin_lambda / sin_sigma;
    cos2_alpha = 1.0 - sin_alpha * sin_alpha;
    // When both points lie on the equator, sin_alpha is 1 or -1 and cos2_alpha is 0, so the
    // quotient would be 0/0. Zero is the right substitute because the terms that use it vanish
    // there too: q, u_sq and B are all 0.
    cos_2sigma_m = cos2_alpha > 0.0 ? cos_sigma - 2.0 * sin_u1 * sin_u2 / cos2_alpha : 0.0;
    const double q = f / 16.0 * cos2_alpha * (4.0 + f * (4.0 - 3.0 * cos2_alpha));
    const double next =
        L + (1.0 - q) * f * sin_alpha *
                (sigma +
                 q * sin_sigma *
                     (cos_2sigma_m + q * cos_sigma * (2.0 * cos_2sigma_m * cos_2sigma_m - 1.0)));
    // The test compares against the old lambda, so it must come before the assignment. The limit
    // is in radians, far below a micrometre on the ground.
    const bool done = std::abs(next - lambda) < 1e-14;
    lambda = next;
    if (done) break;
  }
  const double u_sq = cos2_alpha * (GRS80_A * GRS80_A - GRS80_B * GRS80_B) / (GRS80_B * GRS80_B);
  const double A =
      1.0 + u_sq / 16384.0 * (4096.0 + u_sq * (-768.0 + u_sq * (320.0 - 175.0 * u_sq)));
  const double B = u_sq / 1024.0 * (256.0 + u_sq * (-128.0 + u_sq * (74.0 - 47.0 * u_sq)));
  const double delta_sigma =
      B * sin_sigma *
      (cos_2sigma_m + B / 4.0 *
                          (cos_sigma * (2.0 * cos_2sigma_m * cos_2sigma_m - 1.0) -
                           B / 6.0 * cos_2sigma_m * (4.0 * sin_sigma * sin_sigma - 3.0) *
                               (4.0 * cos_2sigma_m * cos_2sigma_m - 3.0)));
  // On the equator A is 1 and delta_sigma is 0, leaving GRS80_B * sigma. One degree of longitude
  // then gives about 111319.49 m, the same as GRS80_A times the angle, because the loop has
  // stretched lambda to L / (1 - f).
  return GRS80_B * A * (sigma - delta_sigma);
}

// Medians rather than means decide, so a few badly matched pairs do not swing the answer. Pairing
// is by position in the list, and the surplus frames of the longer camera are ignored.
CrossCameraDiscrimination cross_camera_discriminator(std::span<const Frame> frames) {
  std::vector<const Frame*> a, b;
  for (const Frame& f : frames) (f.camera == CameraId::Camera1 ? a : b).push_back(&f);
  CrossCameraDiscrimination d;
  if (a.empty() || b.empty()) {
    d.columns = ColumnMeaning::NoPair;
    // NaN keeps an absent measurement from being read as a separation of zero, which would look
    // like perfect agreement.
    d.geodesic_median_m = d.planar_median_m = NAN_VALUE;
    return d;
  }
  const std::size_t n = std::min(a.size(), b.size());
  std::vector<double> geodesic, planar;
  geodesic.reserve(n);
  planar.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    geodesic.push_back(
        vincenty_distance(a[k]->latitude, a[k]->longitude, b[k]->latitude, b[k]->longitude));
    planar.push_back(std::hypot(to_metres(a[k]->easting) - to_metres(b[k]->easting),
                                to_metres(a[k]->northing) - to_metres(b[k]->northing)));
  }
  d.geodesic_median_m = median_total_order(std::move(geodesic));
  d.planar_median_m = median_total_order(std::move(planar));
  // ImuPoint needs both signs at once: the geodetic positions nearly coincide while the planar
  // ones stay 80 to 90 mm apart. Medians of 0.002 m and 0.085 m qualify; 0.002 m and 0.120 m do
  // not, and every other combination falls back to TrackCamera.
  d.columns = d.geodesic_median_m < 0.01 && d.planar_median_m >= 0.08 && d.planar_median_m <= 0.09
                  ? ColumnMeaning::ImuPoint
                  : ColumnMeaning::TrackCamera;
  return d;
}

// Searches for the literal tags instead of parsing XML, so an opening tag with attributes is not
// matched. A text without the element yields an empty list, not an error, while an empty element
// still adds an empty string.
Result<std::vector<std::string>> parse_kml_coordinates(std::string_view text,
                                                       const fs::path& path) {
  constexpr std::string_view OPEN = "<coordinates>";
  constexpr std::string_view CLOSE = "</coordinates>";
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = text.find(OPEN, pos);
    if (open == std::string_view::npos) return out;
    const std::size_t start = open + OPEN.size();
    const std::size_t close = text.find(CLOSE, start);
    // One unclosed element fails the whole call, and the texts gathered before it are dropped.
    if (close == std::string_view::npos) {
      return std::unexpected(project_errors::parse(path, 1, "an unclosed <coordinates> element"));
    }
    out.emplace_back(trim_white_space(text.substr(start, close - start)));
    // Resuming after the closing tag guarantees progress and keeps the texts in document order.
    pos = close + CLOSE.size();
  }
}

Result<std::vector<std::string>> read_kml_coordinates(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_kml_coordinates(*text, path);
}

// Sums the steps between consecutive frames of each camera three ways: planar at the camera
// centre, planar at the IMU point and geodesic. The camera whose selected ratio is furthest from 1
// decides the verdict, and the ratio at the other point then separates a wrong choice of point
// from a wrong scale.
GuardVerdict arc_length_verdict(const Project& project, ColumnMeaning columns) {
  GuardVerdict v;
  v.id = Guard::G4ArcLengthRatio;
  v.threshold = ARC_TOLERANCE;
  v.unit_label = "ratio";

  struct Measured {
    CameraId camera;
    double planar_cam, planar_imu, geo, dev;
  };
  std::optional<Measured> worst;
  // These two flags record how far any camera got, so that the Warn below can name the first
  // obstacle that stopped them all.
  bool any_two = false;
  bool any_record = false;
  for (CameraId camera : {CameraId::Camera1, CameraId::Camera2}) {
    std::vector<const Frame*> frames;
    for (const Frame& f : project.frames) {
      if (f.camera == camera) frames.push_back(&f);
    }
    // The cameras are walked separately, since a step from one camera to the other would add their
    // separation to the path.
    if (frames.size() < 2) continue;
    any_two = true;
    const auto lever = camera_lever_m(project, camera);
    if (!lever) continue;
    any_record = true;
    auto imu = [&lever](const Frame& f) { return imu_point_grid_m(f, *lever); };
    double planar_cam = 0.0, planar_imu = 0.0, geo = 0.0;
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
      const Frame& p = *frames[i];
      const Frame& q = *frames[i + 1];
      planar_cam += std::hypot(to_metres(q.easting) - to_metres(p.easting),
                               to_metres(q.northing) - to_metres(p.northing));
      const auto ip = imu(p), iq = imu(q);
      planar_imu += std::hypot(iq[0] - ip[0], iq[1] - ip[1]);
      geo += vincenty_distance(p.latitude, p.longitude, q.latitude, q.longitude);
    }
    // Written as a negation so that a NaN length is skipped along with a zero one; neither can
    // serve as divisor.
    if (!(geo > 0.0)) continue;
    // NoPair selects the camera centre too, in line with geodetic_column_verdict, which assumes
    // the columns track the camera when only one is present.
    const double sel = columns == ColumnMeaning::ImuPoint ? planar_imu : planar_cam;
    const double dev = std::abs(sel / geo - 1.0);
    // Keeping the largest deviation means a Pass holds for each camera that was measured. On a tie
    // Camera1 stays, as it comes first.
    if (!worst || dev > worst->dev) worst = Measured{camera, planar_cam, planar_imu, geo, dev};
  }
  if (!worst) {
    v.status = GuardStatus::Warn;
    v.value = NAN_VALUE;
    if (!any_two) {
      v.message = "fewer than two frames: there is no arc to measure";
    } else if (!any_record) {
      v.message =
          "no camera with frames publishes a cam_imu_trans, so the planar path cannot be put on "
          "the point the geodetic columns describe and the ratio would not be a scale test. "
          "Every CoPre export carries one in CameraNParam.txt, which kestry reads before it "
          "accepts that camera's frames";
    } else {
      v.message =
          "every Latitude/Longitude row holds the same position: this capture never left one "
          "station, so there is no arc to measure and no scale to check against it";
    }
    return v;
  }
  const Measured& w = *worst;
  const bool imu_sel = columns == ColumnMeaning::ImuPoint;
  const double sel = imu_sel ? w.planar_imu : w.planar_cam;
  const double oth = imu_sel ? w.planar_cam : w.planar_imu;
  const double ratio = sel / w.geo;
  // Deviation at the point that was not selected, for the same camera. It matters only once the
  // selected point has failed.
  const double dev_oth = std::abs(oth / w.geo - 1.0);
  v.value = w.dev;
  const std::string fragment =
      imu_sel
          ? fmt::format(
                ". G8 says the Latitude/Longitude columns are the IMU point, so the planar path "
                "was walked at the IMU as well - C_cam + R_cam_to_ENU t_ci with the lever "
                "CameraNParam.txt publishes. At the camera centre the same file returns {}, "
                "and that gap is the rotating lever rather than a scale error",
                format_fixed(w.planar_cam / w.geo, 6))
          : fmt::format(
                ". G8 says the Latitude/Longitude columns track the camera, so both paths were "
                "walked at the camera centre; at the IMU point the same file returns {}",
                format_fixed(w.planar_imu / w.geo, 6));
  const std::string_view camera = format_camera_id(w.camera);
  // For 100 m of geodesic, a selected path of 100.05 m passes. A selected path of 101 m warns if
  // the other path is 100.02 m, and trips if the other is 101.2 m.
  if (w.dev <= ARC_TOLERANCE) {
    v.status = GuardStatus::Pass;
    v.message = fmt::format(
        "{}: arc-length ratio {} over {} m, inside the {} tolerance, which also confirms the {} "
        "header unit independently of the LAS WKT{}",
        camera,
        format_fixed(ratio, 6),
        format_fixed(sel, 3),
        ARC_TOLERANCE_TEXT,
        linear_unit_symbol(project.unit),
        fragment);
  } else if (dev_oth <= ARC_TOLERANCE) {
    v.status = GuardStatus::Warn;
    v.message = fmt::format(
        "{}: arc-length ratio {} over {} m of planar travel against {} m of geodesic, outside the "
        "{} tolerance at the point G8 selected and inside it at the other one ({}). A scale error "
        "lengthens the planar path wherever it is walked and would be outside at both, so this "
        "is the 70 mm lever between the two points rather than a unit error - which means the "
        "reading turns on G8's verdict and not on this guard's. Check G8 before trusting "
        "either{}",
        camera,
        format_fixed(ratio, 6),
        format_fixed(sel, 3),
        format_fixed(w.geo, 3),
        ARC_TOLERANCE_TEXT,
        format_sci(dev_oth, 1),
        fragment);
  } else {
    v.status = GuardStatus::Trip;
    v.message = fmt::format(
        "{}: {} m of planar Easting/Northing travel against {} m of GRS80 geodesic between the "
        "same Latitude/Longitude rows - a ratio of {}, outside the {} tolerance at the camera "
        "centre AND at the IMU point. The two column groups are not the same journey, so one of "
        "them is scaled wrong: a foot read as a metre is 3.28 or 0.30, and the corpus defect "
        "this refuses is 11.73{}",
        camera,
        format_fixed(sel, 3),
        format_fixed(w.geo, 3),
        format_fixed(ratio, 6),
        ARC_TOLERANCE_TEXT,
        fragment);
  }
  return v;
}

// Reports the discriminator's geodesic median as the value. The KML files can lower the status to
// Warn but never change the column meaning, and no path here trips.
GuardVerdict geodetic_column_verdict(const Project& project) {
  GuardVerdict v;
  v.id = Guard::G8GeodeticColumnMeaning;
  v.threshold = 0.01;
  v.unit_label = "m";
  const CrossCameraDiscrimination d = cross_camera_discriminator(project.frames);
  if (d.columns == ColumnMeaning::NoPair) {
    v.status = GuardStatus::Warn;
    v.value = NAN_VALUE;
    v.message =
        "only one camera in this export: the cross-camera discriminator cannot run, so the "
        "geodetic columns are taken to track the camera, which is the corpus majority";
    return v;
  }
  v.value = d.geodesic_median_m;
  // Takes the first match in kml_files order, so that order decides which file stands for a camera
  // holding several.
  auto first_under = [&](std::string_view folder) -> std::optional<fs::path> {
    const fs::path base = project.export_dir / folder;
    for (const fs::path& p : project.kml_files) {
      if (path_starts_with(p, base)) return p;
    }
    return std::nullopt;
  };
  std::string kml_text = "no .kml pair in this export to cross-check against";
  bool agrees = true;
  const auto kml1 = first_under("Camera1");
  const auto kml2 = first_under("Camera2");
  if (kml1 && kml2) {
    auto c1 = read_kml_coordinates(*kml1);
    auto c2 = read_kml_coordinates(*kml2);
    // A file that cannot be read or has no coordinates counts as no evidence: agrees stays true
    // and the default text remains.
    if (c1 && c2 && !c1->empty() && !c2->empty()) {
      const std::size_t n = std::min(c1->size(), c2->size());
      std::size_t equal = 0;
      for (std::size_t k = 0; k < n; ++k) equal += (*c1)[k] == (*c2)[k] ? 1 : 0;
      // A strict majority of equal pairs is required: 3 of 5 counts as the same, 2 of 4 does not.
      // The texts are compared as written, so the same position with other digits counts as
      // different.
      const bool same = 2 * equal > n;
      kml_text = same ? "CoPre's own .kml writes the two cameras the same coordinates"
                      : "CoPre's own .kml writes the two cameras different coordinates";
      // Equal KML positions for two separate cameras fit only the shared IMU point, and different
      // ones fit only TrackCamera; either match counts as agreement.
      agrees = same == (d.columns == ColumnMeaning::ImuPoint);
    }
  }
  v.status = agrees ? GuardStatus::Pass : GuardStatus::Warn;
  v.message = fmt::format(
      "Camera1 against Camera2: the geodetic columns differ by {} mm and the Easting/Northing by "
      "{} mm. The columns {}. {}{}",
      mm3(d.geodesic_median_m),
      mm3(d.planar_median_m),
      d.columns == ColumnMeaning::ImuPoint
          ? "are the IMU point, so every camera's EXIF position must be derived from its own "
            "E/N/H through the identified CRS rather than copied"
          : "track each camera, so they may be copied into EXIF directly",
      kml_text,
      agrees ? ""
             : ", which disagrees with the .PosC columns. The .PosC is authoritative and the "
               "disagreement is on the record");
  return v;
}

}  // namespace kestry
