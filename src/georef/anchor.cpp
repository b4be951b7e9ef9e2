/*
 * Decides how a project's grid columns relate to its geodetic ones by laying an east-north-up
 * plane at one station and fitting the translation from that plane to the grid. fit_anchor picks
 * the tangent station, runs the fit with and without the camera lever, keeps the better one and
 * classes it. A free similarity measured on the same points separates a projection, which has
 * scale or rotation of its own, from a plain tangent plane. anchor_verdict then turns the class
 * into a guard status and text without computing anything again.
 */
#include "georef/anchor.h"

#include "base/number_text.h"
#include "geo/grs80.h"
#include "project/project.h"

#include <cmath>
#include <limits>
#include <vector>

namespace kestry {
namespace {

using Vec3 = std::array<double, 3>;

// The tangent point in earth-centred metres, with the sines and cosines of its latitude (phi) and
// longitude (lambda). They are worked out once per fit and reused for each station.
struct EnuBasis {
  Vec3 origin;
  double sin_phi, cos_phi, sin_lambda, cos_lambda;
};

EnuBasis enu_basis(const TangentPoint& tangent) {
  const double phi = tangent.lat_deg * grs80::RAD_PER_DEG;
  const double lambda = tangent.lon_deg * grs80::RAD_PER_DEG;
  return {grs80::to_ecef(phi, lambda, tangent.h_ell_m),
          std::sin(phi),
          std::cos(phi),
          std::sin(lambda),
          std::cos(lambda)};
}

// Takes the station's earth-centred offset from the tangent point and turns it into east, north
// and up, in metres. At latitude 0 and longitude 0 this reduces to east = dy, north = dz, up = dx,
// a quick check on the signs.
Vec3 to_enu(const EnuBasis& b, const Frame& frame) {
  const Vec3 p = grs80::to_ecef(frame.latitude * grs80::RAD_PER_DEG,
                                frame.longitude * grs80::RAD_PER_DEG,
                                to_metres(frame.h_ell));
  const double dx = p[0] - b.origin[0];
  const double dy = p[1] - b.origin[1];
  const double dz = p[2] - b.origin[2];
  return {-b.sin_lambda * dx + b.cos_lambda * dy,
          -b.sin_phi * b.cos_lambda * dx - b.sin_phi * b.sin_lambda * dy + b.cos_phi * dz,
          b.cos_phi * b.cos_lambda * dx + b.cos_phi * b.sin_lambda * dy + b.sin_phi * dz};
}

// Null when the project lists no camera with this id; the caller then leaves the station where it
// is.
const Camera* camera_of(const Project& project, CameraId id) {
  for (const Camera& camera : project.cameras) {
    if (camera.index == id) return &camera;
  }
  return nullptr;
}

// The order of the tests matters. Scale and rotation come first, so a grid 300 ppm off is ClassA
// whatever its residual, and Refused is left for grids that look unscaled and unturned yet still
// do not fit.
AnchorClass classify(const EnuFit& fit) {
  if (std::fabs(fit.scale_ppm) > 10.0 || fit.rotation_from_identity_deg > 0.01) {
    return AnchorClass::ClassA;
  }
  // A small residual alone is not enough: 5 ppm of scale over a short track may leave very little,
  // but it fails the 1 ppm bound and drops to ClassBDegraded.
  if (fit.residual_max_mm <= 0.01 && std::fabs(fit.scale_ppm) <= 1.0 &&
      fit.rotation_from_identity_deg <= 0.001) {
    return AnchorClass::ClassB;
  }
  if (fit.residual_max_mm <= 1.0) return AnchorClass::ClassBDegraded;
  return AnchorClass::Refused;
}

}  // namespace

std::string_view anchor_class_name(AnchorClass anchor_class) {
  switch (anchor_class) {
    case AnchorClass::ClassA:
      return "ClassA";
    case AnchorClass::ClassB:
      return "ClassB";
    case AnchorClass::ClassBDegraded:
      return "ClassBDegraded";
    case AnchorClass::Refused:
      return "Refused";
  }
  // Reached only by a value outside the enumeration; the switch has no default.
  return "Refused";
}

// Works in metres throughout, whatever units the project's lengths carry, and reports residuals in
// millimetres. The mean divides by the number of stations, hence the refusal of an empty project.
Result<EnuFit> fit_enu_translation(const Project& project,
                                   const TangentPoint& tangent,
                                   bool lever) {
  if (project.frames.empty()) {
    return fail(ToolError::Refused{"G13: the project has no camera stations to anchor"});
  }
  const EnuBasis basis = enu_basis(tangent);
  const std::size_t n = project.frames.size();
  std::vector<Vec3> plane(n);
  std::vector<Vec3> grid(n);
  for (std::size_t k = 0; k < n; ++k) {
    const Frame& frame = project.frames[k];
    Vec3 p = to_enu(basis, frame);
    if (lever) {
      if (const Camera* camera = camera_of(project, frame.camera)) {
        for (int i = 0; i < 3; ++i) {
          const double l = to_metres(camera->cam_imu_trans_m[i]);
          // Row i of cam_to_enu serves as the east-north-up direction of the lever's component i.
          // Subtracting the turned lever moves the point from the IMU to the camera, using each
          // frame's own attitude.
          for (int axis = 0; axis < 3; ++axis) p[axis] -= l * frame.cam_to_enu[i][axis];
        }
      }
    }
    plane[k] = p;
    grid[k] = {to_metres(frame.easting), to_metres(frame.northing), to_metres(frame.height)};
  }

  Vec3 mean_plane{};
  Vec3 mean_grid{};
  for (std::size_t k = 0; k < n; ++k) {
    for (int axis = 0; axis < 3; ++axis) {
      mean_plane[axis] += plane[k][axis];
      mean_grid[axis] += grid[k][axis];
    }
  }
  const double count = static_cast<double>(n);
  EnuFit fit;
  for (int axis = 0; axis < 3; ++axis) {
    mean_plane[axis] /= count;
    mean_grid[axis] /= count;
    // The difference of the two centroids is the translation with the least sum of squared
    // residuals, so no iteration is needed.
    fit.translation_m[axis] = mean_grid[axis] - mean_plane[axis];
  }

  double largest = 0.0;
  double sum_squares = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const double r = std::hypot(grid[k][0] - (plane[k][0] + fit.translation_m[0]),
                                grid[k][1] - (plane[k][1] + fit.translation_m[1]),
                                grid[k][2] - (plane[k][2] + fit.translation_m[2]));
    if (r > largest) largest = r;  // NaN residuals are passed over
    sum_squares += r * r;
  }
  fit.residual_max_mm = 1000.0 * largest;
  fit.residual_rms_mm = 1000.0 * std::sqrt(sum_squares / count);

  // Free similarity on the centred point sets: its scale is the trace over Saa, and the
  // antisymmetric part of the cross sums over Saa is the sine of the rotation angle.
  double s[3][3] = {};
  // Spread of the plane points about their centroid, the common divisor of the scale and rotation
  // below.
  double saa = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    Vec3 a, b;
    for (int axis = 0; axis < 3; ++axis) {
      a[axis] = plane[k][axis] - mean_plane[axis];
      b[axis] = grid[k][axis] - mean_grid[axis];
    }
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) s[i][j] += a[i] * b[j];
    }
    saa += a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
  }
  // With a single station the spread is zero; the division is skipped and scale and rotation keep
  // their defaults of 0, meaning identity.
  if (saa > 0.0) {
    // For a level track turned by t and scaled by k this comes to k·cos t, so a pure turn also
    // shows as a slight shrinkage: 0.176 deg gives about -4.7 ppm.
    const double scale = (s[0][0] + s[1][1] + s[2][2]) / saa;
    fit.scale_ppm = (scale - 1.0) * 1e6;
    const double wx = (s[1][2] - s[2][1]) / saa;
    const double wy = (s[2][0] - s[0][2]) / saa;
    const double wz = (s[0][1] - s[1][0]) / saa;
    // The length of the three components drops the axis and the direction of turn, leaving only
    // the size of the angle.
    fit.rotation_from_identity_deg =
        std::atan(std::sqrt(wx * wx + wy * wy + wz * wz)) * grs80::DEG_PER_RAD;
  }
  fit.n_rows = n;
  fit.lever_applied = lever;
  return fit;
}

Result<std::optional<Anchor>> fit_anchor(const Project& project) {
  if (project.frames.empty()) return std::optional<Anchor>{};
  // The tangent point is the first Camera1 station, or simply the first station when no frame
  // belongs to Camera1.
  const Frame* first = &project.frames.front();
  for (const Frame& frame : project.frames) {
    if (frame.camera == CameraId::Camera1) {
      first = &frame;
      break;
    }
  }
  const TangentPoint tangent{first->latitude, first->longitude, to_metres(first->h_ell)};
  auto without_lever = fit_enu_translation(project, tangent, false);
  // The fit fails only on a project without frames, which has already returned above, so these
  // checks just pass on any error added later.
  if (!without_lever) return std::unexpected(std::move(without_lever.error()));
  auto with_lever = fit_enu_translation(project, tangent, true);
  if (!with_lever) return std::unexpected(std::move(with_lever.error()));
  // The lever has to make the largest residual strictly smaller to be kept. On a tie, as when no
  // camera is listed, the fit without it stands.
  const EnuFit& kept =
      without_lever->residual_max_mm > with_lever->residual_max_mm ? *with_lever : *without_lever;

  Anchor anchor;
  anchor.anchor_class = classify(kept);
  anchor.tangent_lat_deg = tangent.lat_deg;
  anchor.tangent_lon_deg = tangent.lon_deg;
  anchor.tangent_h_ell_m = tangent.h_ell_m;
  anchor.translation_m = kept.translation_m;
  anchor.residual_max_mm = kept.residual_max_mm;
  anchor.residual_rms_mm = kept.residual_rms_mm;
  anchor.scale_ppm = kept.scale_ppm;
  anchor.rotation_from_identity_deg = kept.rotation_from_identity_deg;
  anchor.n_rows = kept.n_rows;
  anchor.lever_applied = kept.lever_applied;
  return std::optional<Anchor>(std::move(anchor));
}

// Only the ClassA text uses `kind` and `identified`; the status depends on the anchor alone.
GuardVerdict anchor_verdict(const std::optional<Anchor>& anchor, GridKind kind, bool identified) {
  GuardVerdict v;
  v.id = Guard::G13GeoreferencingAnchor;
  // Set for each outcome, the refusal included, although that one is decided at 1 mm, which only
  // its message mentions.
  v.threshold = 0.01;
  v.unit_label = "mm";
  if (!anchor) {
    v.status = GuardStatus::Warn;
    // There is no residual to report, and a 0 here would read as a perfect fit.
    v.value = std::numeric_limits<double>::quiet_NaN();
    v.message =
        "no anchor was fitted: this project has no geodetic columns to anchor to, which is "
        "class C. The package carries no coordinate and needs none";
    return v;
  }
  const Anchor& a = *anchor;
  v.value = a.residual_max_mm;
  switch (a.anchor_class) {
    case AnchorClass::ClassA:
      v.status = GuardStatus::Pass;
      v.message =
          "the Easting/Northing are a PROJECTION, not a tangent plane: a free similarity from the "
          "GRS80 ENU frame at the first .PosC epoch returns " +
          format_signed_fixed(a.scale_ppm, 3) + " ppm of scale and " +
          format_fixed(a.rotation_from_identity_deg, 6) +
          " deg of rotation, which are this grid's own point scale and meridian convergence. ";
      // The text so far ends in ". ", so each branch adds a sentence of its own.
      if (kind == GridKind::TableGrid) {
        v.message += identified ? "G2 identifies it"
                                : "It is a grid of Kestry's table, though not the one --crs named "
                                  "(G2)";
      } else {
        v.message += "No grid of Kestry's table reproduces it (G2)";
        if (kind == GridKind::OutsideTable) {
          v.message += ": it is a projected grid the table does not hold";
        }
      }
      break;
    case AnchorClass::ClassB:
      v.status = GuardStatus::Pass;
      v.message =
          "the Easting/Northing are a GRS80 ENU tangent plane at the first .PosC epoch: a pure "
          "translation reproduces all " +
          format_uint(a.n_rows) + " rows to " + format_fixed(a.residual_max_mm, 6) +
          " mm max and " + format_fixed(a.residual_rms_mm, 6) +
          " mm RMS, with a free similarity returning " + format_signed_fixed(a.scale_ppm, 3) +
          " ppm and " + format_fixed(a.rotation_from_identity_deg, 6) + " deg. The lever " +
          (a.lever_applied
               ? "was applied: the geodetic columns are the IMU point and the grid columns the "
                 "camera"
               : "was not applied: both column groups describe the same point") +
          ". Geodetic output is derived through this anchor";
      break;
    case AnchorClass::ClassBDegraded:
      v.status = GuardStatus::Warn;
      v.message = "the anchor fits all " + format_uint(a.n_rows) + " rows to " +
                  format_fixed(a.residual_max_mm, 6) + " mm max, outside the " +
                  format_shortest(0.01) + " mm a plain class-B anchor holds to but inside the " +
                  format_shortest(1.0) + " mm refusal. The geodetic output is written and " +
                  format_fixed(a.residual_max_mm, 6) +
                  " mm is the fidelity figure it carries, not the sub-millimetre promise";
      break;
    case AnchorClass::Refused:
      v.status = GuardStatus::Trip;
      v.message =
          "no local-to-geodetic anchor fits: the best three-parameter ENU tangent translation "
          "leaves " +
          format_fixed(a.residual_max_mm, 3) + " mm over " + format_uint(a.n_rows) +
          " rows, against a " + format_shortest(1.0) +
          " mm limit. The Easting/Northing and the Latitude/Longitude of this export do not "
          "describe the same points, so no geodetic output can be derived from the grid and none "
          "is written";
      break;
  }
  return v;
}

Anchor clone_anchor(const Anchor& anchor) { return anchor; }

}  // namespace kestry
