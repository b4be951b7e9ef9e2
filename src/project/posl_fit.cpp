/*
 * Fits camera centres to the trajectory by least squares: a fixed lever arm in the body frame for
 * each camera, plus one shift common to them. fit_with_series interpolates a pose for each frame,
 * adds its share to the normal equations, solves them by Cholesky and takes the median distance
 * left over. choose_posl_convention runs this for two readings of the roll, pitch and heading
 * angles and keeps the one with the smaller median. Both fits share one unwrapped series, which
 * borrows the samples, so the samples are moved into the result after the fits.
 */
#include "project/posl_fit.h"

#include "base/number_text.h"
#include "project/median.h"
#include "project/posl.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include <fmt/format.h>

namespace kestry {

namespace {

constexpr double DEG_TO_RAD = 0.017453292519943295;
// Counted over the cameras together, not for each one.
constexpr std::size_t MIN_FIT_FRAMES = 10;

// The product applies b first and a second, so the order in posl_body_to_enu_rows matters.
Mat3 multiply(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    }
  }
  return r;
}

// Angles are in radians. A positive angle takes y towards z here, z towards x in rot_y, and x
// towards y in rot_z.
Mat3 rot_x(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return {{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
}
Mat3 rot_y(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
}
Mat3 rot_z(double a) {
  const double c = std::cos(a), s = std::sin(a);
  return {{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}

// One frame kept for the residual pass: p takes body axes to east, north and up, and d is the
// camera centre minus the trajectory position, in metres.
struct Epoch {
  std::size_t camera;
  Mat3 p;  // rows
  std::array<double, 3> d;
};

}  // namespace

// The conventions differ in axes and in the sense of heading. At heading 90 with no roll or pitch,
// the first turns body y from north to east, and the second turns body x from east to north.
Mat3 posl_body_to_enu_rows(PoslEulerConvention convention,
                           double roll_deg,
                           double pitch_deg,
                           double heading_deg) {
  const double r = roll_deg * DEG_TO_RAD;
  const double p = pitch_deg * DEG_TO_RAD;
  const double h = heading_deg * DEG_TO_RAD;
  if (convention == PoslEulerConvention::RzNegHeadingRxPitchRyRoll) {
    return multiply(multiply(rot_z(-h), rot_x(p)), rot_y(r));
  }
  return multiply(multiply(rot_z(h), rot_y(p)), rot_x(r));
}

namespace {

Result<CameraCentreFit> fit_with_series(const UnwrappedAttitude& series,
                                        PoslEulerConvention convention,
                                        std::span<const Camera> cameras,
                                        std::span<const Frame> frames) {
  const std::size_t m = cameras.size();
  if (m == 0) return fail(ToolError::Refused{"the export holds no camera to rebuild"});
  const std::size_t n = 3 * m + 3;
  // The unknowns are the lever arms, three per camera, and then the shift. Two cameras give n = 9
  // with the shift at 6, one gives n = 6 with the shift at 3.
  const std::size_t s0 = 3 * m;
  // Row-major n x n; at most 9 x 9 with the two cameras an export can have.
  std::vector<double> N(n * n, 0.0);
  std::vector<double> b(n, 0.0);
  auto at = [&N, n](std::size_t i, std::size_t j) -> double& { return N[i * n + j]; };

  std::vector<Epoch> used;
  used.reserve(frames.size());
  for (const Frame& frame : frames) {
    std::size_t c = m;
    for (std::size_t i = 0; i < m; ++i) {
      if (cameras[i].index == frame.camera) {
        c = i;
        break;
      }
    }
    // Frames of a camera outside the list, and below those outside the trajectory's time span, are
    // skipped. They still count in the total that the refusal message shows.
    if (c == m) continue;
    const auto pose = interpolate_posl(series, frame.gps_time);
    if (!pose) continue;
    Epoch e;
    e.camera = c;
    e.p = posl_body_to_enu_rows(convention, pose->roll_deg, pose->pitch_deg, pose->heading_deg);
    e.d = {to_metres(frame.easting) - pose->easting_m,
           to_metres(frame.northing) - pose->northing_m,
           to_metres(frame.height) - pose->height_m};
    // Adds one frame's equations P l + s = d, with l the camera's arm and s the shift. P is a
    // rotation, so P transposed times P is the identity, and both diagonal blocks just gain ones.
    // The cross blocks gain P and its transpose.
    const std::size_t l0 = 3 * c;
    for (std::size_t i = 0; i < 3; ++i) {
      at(l0 + i, l0 + i) += 1.0;
      at(s0 + i, s0 + i) += 1.0;
      for (std::size_t j = 0; j < 3; ++j) {
        at(l0 + i, s0 + j) += e.p[j][i];  // P transposed
        at(s0 + i, l0 + j) += e.p[i][j];
      }
      b[l0 + i] += e.p[0][i] * e.d[0] + e.p[1][i] * e.d[1] + e.p[2][i] * e.d[2];
      b[s0 + i] += e.d[i];
    }
    used.push_back(e);
  }
  if (used.size() < MIN_FIT_FRAMES) {
    return fail(ToolError::Refused{fmt::format(
        "only {} of {} camera epochs lie inside the .PosL span; the camera-centre fit needs at "
        "least {}",
        format_uint(used.size()),
        format_uint(frames.size()),
        format_uint(MIN_FIT_FRAMES))});
  }

  // Cholesky N = G G^T in place (lower triangle), no tolerance on the pivots.
  for (std::size_t j = 0; j < n; ++j) {
    double pivot = at(j, j);
    for (std::size_t k = 0; k < j; ++k) pivot -= at(j, k) * at(j, k);
    // Written as not greater than zero so that NaN is refused too. With the same attitude in each
    // epoch, an arm and a shift can cancel, and the pivot falls to zero up to rounding. A camera
    // with no used epoch leaves zeros on the diagonal and is refused here as well.
    if (!(pivot > 0.0) || !std::isfinite(pivot)) {
      return fail(ToolError::Refused{
          "the trajectory does not turn enough over the camera epochs to separate the lever "
          "arm from a constant shift: the six-parameter fit is singular"});
    }
    const double g = std::sqrt(pivot);
    at(j, j) = g;
    for (std::size_t i = j + 1; i < n; ++i) {
      double v = at(i, j);
      for (std::size_t k = 0; k < j; ++k) v -= at(i, k) * at(j, k);
      at(i, j) = v / g;
    }
  }
  std::vector<double> x(n, 0.0);
  // Solves G y = b from the top down, leaving y in x.
  for (std::size_t i = 0; i < n; ++i) {
    double v = b[i];
    for (std::size_t k = 0; k < i; ++k) v -= at(i, k) * x[k];
    x[i] = v / at(i, i);
  }
  // Solves G transposed x = y from the bottom up, in place. The decrement sits in the condition so
  // that the unsigned index runs from n - 1 to 0 without wrapping.
  for (std::size_t ii = n; ii-- > 0;) {
    double v = x[ii];
    for (std::size_t k = ii + 1; k < n; ++k) v -= at(k, ii) * x[k];
    x[ii] = v / at(ii, ii);
  }

  std::vector<double> residuals;
  residuals.reserve(used.size());
  for (const Epoch& e : used) {
    const std::size_t l0 = 3 * e.camera;
    double sum = 0.0;
    for (std::size_t i = 0; i < 3; ++i) {
      // One axis of P l + s - d; the residual is the length over the three axes, in metres.
      const double r =
          e.p[i][0] * x[l0] + e.p[i][1] * x[l0 + 1] + e.p[i][2] * x[l0 + 2] + x[s0 + i] - e.d[i];
      sum += r * r;
    }
    residuals.push_back(std::sqrt(sum));
  }
  CameraCentreFit fit;
  fit.convention = convention;
  fit.residual_median_m = median_total_order(std::move(residuals));
  for (std::size_t c = 0; c < m; ++c) {
    fit.lever_lengths_m.push_back(
        std::sqrt(x[3 * c] * x[3 * c] + x[3 * c + 1] * x[3 * c + 1] + x[3 * c + 2] * x[3 * c + 2]));
  }
  fit.shift_m = std::sqrt(x[s0] * x[s0] + x[s0 + 1] * x[s0 + 1] + x[s0 + 2] * x[s0 + 2]);
  // A single fit has no rejected rival, which NaN marks.
  fit.rejected_residual_median_m = std::numeric_limits<double>::quiet_NaN();
  return fit;
}

}  // namespace

Result<CameraCentreFit> fit_camera_centres(std::span<const PoslSample> samples,
                                           PoslEulerConvention convention,
                                           std::span<const Camera> cameras,
                                           std::span<const Frame> frames) {
  return fit_with_series(unwrap_posl_attitude(samples), convention, cameras, frames);
}

Result<PoslTrajectory> choose_posl_convention(std::vector<PoslSample> samples,
                                              std::span<const Camera> cameras,
                                              std::span<const Frame> frames) {
  // The unit is read from the first sample further down, so there has to be one.
  if (samples.empty()) return fail(ToolError::Refused{"the .PosL file holds no samples"});
  const UnwrappedAttitude series = unwrap_posl_attitude(samples);
  auto fit0 =
      fit_with_series(series, PoslEulerConvention::RzNegHeadingRxPitchRyRoll, cameras, frames);
  auto fit1 =
      fit_with_series(series, PoslEulerConvention::RzPosHeadingRyPitchRxRoll, cameras, frames);
  // The second convention wins if it alone could be fitted or if its median is strictly smaller; a
  // tie keeps the first. If both fail, this is false and the first one's error is returned.
  const bool take1 =
      fit1 && (!fit0 || std::strong_order(fit1->residual_median_m, fit0->residual_median_m) < 0);
  auto& chosen = take1 ? fit1 : fit0;
  auto& other = take1 ? fit0 : fit1;
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  PoslTrajectory t;
  t.unit = samples.front().easting.unit;
  t.samples = std::move(samples);
  t.lever_lengths_m = std::move(chosen->lever_lengths_m);
  t.residual_median_m = chosen->residual_median_m;
  t.shift_m = chosen->shift_m;
  t.convention = chosen->convention;
  // Infinity says that the other convention could not be fitted, unlike the NaN of a single fit.
  t.rejected_residual_median_m =
      other ? other->residual_median_m : std::numeric_limits<double>::infinity();
  return t;
}

}  // namespace kestry
