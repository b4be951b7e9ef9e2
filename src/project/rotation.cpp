/*
 * Turns camera angles into a rotation, fits a turn rate to timed headings, and converts a turn
 * rate into a radius. The three public functions keep no state and do not call one another. The
 * heading fit finds its window by binary search, so the samples must come in ascending gps_time.
 */
#include "project/rotation.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kestry {

namespace {

constexpr double DEG_TO_RAD = 0.017453292519943295;

using M = std::array<std::array<double, 3>, 3>;  // rows

M multiply(const M& a, const M& b) {
  M out{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      out[i][j] = (a[i][0] * b[0][j] + a[i][1] * b[1][j]) + a[i][2] * b[2][j];
    }
  }
  return out;
}

}  // namespace

Mat3 cam_to_enu_from_opk(double omega_deg, double phi_deg, double kappa_deg) {
  const double w = omega_deg * DEG_TO_RAD;
  const double p = phi_deg * DEG_TO_RAD;
  const double k = kappa_deg * DEG_TO_RAD;
  const M rx{{{1, 0, 0}, {0, std::cos(w), -std::sin(w)}, {0, std::sin(w), std::cos(w)}}};
  const M ry{{{std::cos(p), 0, std::sin(p)}, {0, 1, 0}, {-std::sin(p), 0, std::cos(p)}}};
  const M rz{{{std::cos(k), -std::sin(k), 0}, {std::sin(k), std::cos(k), 0}, {0, 0, 1}}};
  const M m = multiply(multiply(rx, ry), rz);
  Mat3 r{};
  for (int c = 0; c < 3; ++c) {
    // The outer index of r is the column of m, so this copy transposes; negating two columns, not
    // one, keeps the determinant at +1.
    const double sign = c == 0 ? 1.0 : -1.0;
    for (int row = 0; row < 3; ++row) r[c][row] = sign * m[row][c];
  }
  return r;
}

std::optional<double> heading_rate_at(std::span<const PoslSample> samples, double epoch_s) {
  // A NaN epoch lies inside no window, whatever the searches below would make of it.
  if (samples.empty() || std::isnan(epoch_s)) return std::nullopt;
  const double lower = epoch_s + -0.05;
  const double upper = epoch_s + 0.05;
  const auto first = std::partition_point(
      samples.begin(), samples.end(), [&](const PoslSample& s) { return s.gps_time < lower; });
  const auto last = std::partition_point(
      samples.begin(), samples.end(), [&](const PoslSample& s) { return !(s.gps_time > upper); });
  if (last - first < 2) return std::nullopt;
  const auto window = std::span<const PoslSample>(first, last);
  const std::size_t n = window.size();
  // Headings unwrapped inside the window only, each step brought into [-180, 180) and a raw
  // step of exactly +180 kept as +180.
  std::vector<double> h(n);
  h[0] = window[0].heading;
  double sum_u = window[0].gps_time - epoch_s;
  double sum_h = h[0];
  for (std::size_t i = 1; i < n; ++i) {
    const double d = window[i].heading - window[i - 1].heading;
    // fmod keeps the sign of its first argument, hence the correction below: 350 to 10 gives d =
    // -340, fmod -160, r = 200 and a step of +20.
    double r = std::fmod(d + 180.0, 360.0);
    if (r < 0.0) r += 360.0;
    double step = r - 180.0;
    if (d > 0.0 && step == -180.0) step = 180.0;
    h[i] = h[i - 1] + step;
    sum_u += window[i].gps_time - epoch_s;
    sum_h += h[i];
  }
  const double mu = sum_u / static_cast<double>(n);
  const double mh = sum_h / static_cast<double>(n);
  double sxy = 0.0;
  double sxx = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double du = (window[i].gps_time - epoch_s) - mu;
    sxy += du * (h[i] - mh);
    sxx += du * du;
  }
  // Samples that all share one time leave sxx at 0 and have no slope; in this form the test also
  // rejects NaN.
  if (!(sxx > 0.0)) return std::nullopt;
  return sxy / sxx;
}

double usable_radius_m(double rate) {
  if (!std::isfinite(rate)) return std::nan("");
  if (rate == 0.0) return 12.0;
  // The sign of the rate drops out: 20 and -20 both give about 5.79 m, while magnitudes below
  // about 9.6 reach the 12.0 cap.
  const double w = std::fabs(rate) * 0.017453292519943295;
  return std::min(0.02 / (w * 0.0099), 12.0);
}

}  // namespace kestry
