/*
 * Evaluates a fisheye radius polynomial and its slope, finds where the slope stops being positive,
 * and inverts the radius up to that angle. The limit from monotonic_limit is meant to be passed to
 * invert_radius, whose bracket relies on the radius rising all the way from 0 to it.
 */
#include "mask/kb4_lens.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestry {

double kb_radius(const Kb4& c, double t) {
  const double t2 = t * t;
  return c.fx * t * (1.0 + t2 * (c.k[0] + t2 * (c.k[1] + t2 * (c.k[2] + c.k[3] * t2))));
}

double kb_slope_over_fx(const Kb4& c, double t) {
  const double t2 = t * t;
  return 1.0 + t2 * (3.0 * c.k[0] + t2 * (5.0 * c.k[1] + t2 * (7.0 * c.k[2] + 9.0 * c.k[3] * t2)));
}

MonotonicLimit monotonic_limit(const Kb4& c) {
  const double pi = std::numbers::pi;
  for (int s = 1; s <= 1800; ++s) {
    const double hi_t = static_cast<double>(s) * pi / 1800.0;
    // A NaN slope counts as positive: the scan goes on.
    if (!(kb_slope_over_fx(c, hi_t) <= 0.0)) continue;
    double lo = s == 1 ? 0.0 : static_cast<double>(s - 1) * pi / 1800.0;
    double hi = hi_t;
    for (int i = 0; i < 80; ++i) {
      const double mid = (lo + hi) * 0.5;
      if (kb_slope_over_fx(c, mid) > 0.0) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    // The lower end is returned because there the radius is still rising.
    return {lo, true};
  }
  return {pi, false};
}

double invert_radius(const Kb4& c, double rho, double limit) {
  if (std::isinf(rho) || rho > kb_radius(c, limit)) return std::numbers::pi / 2.0;
  if (rho <= 0.0) return 0.0;
  double t = std::clamp(rho / c.fx, 0.0, limit);
  double lo = 0.0;
  double hi = limit;
  for (int i = 0; i < 64; ++i) {
    const double f = kb_radius(c, t) - rho;
    const double df = c.fx * kb_slope_over_fx(c, t);
    if (f <= 0.0) {
      lo = t;
    } else {
      hi = t;
    }
    const double newton = t - f / df;
    // A zero slope gives a non-finite step, which falls back to the midpoint just as a step
    // outside the bracket does.
    const double next =
        std::isfinite(newton) && newton >= lo && newton <= hi ? newton : (lo + hi) / 2.0;
    if (std::abs(next - t) < 1e-14) return next;
    t = next;
  }
  return t;
}

}  // namespace kestry
