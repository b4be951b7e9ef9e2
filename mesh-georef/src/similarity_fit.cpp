/*
 * Fits the rotation, scale and shift that carry local points onto grid points, and measures how
 * far off the mapped points land. fit_similarity needs no iteration: one pass finds the centroids,
 * a second sums products of the offsets from them, and angle, scale and shift follow in that
 * order. fit_residuals then applies such a result to point pairs.
 */
#include "similarity_fit.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace mesh_georef {

std::optional<Similarity> fit_similarity(std::span<const Point2> local,
                                         std::span<const Point2> grid,
                                         bool locked,
                                         double locked_scale) {
  const std::size_t n = std::min(local.size(), grid.size());
  if (n < 2) return std::nullopt;
  double sx = 0.0, sy = 0.0, se = 0.0, sn = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    sx += local[i].first;
    sy += local[i].second;
    se += grid[i].first;
    sn += grid[i].second;
  }
  const double count = static_cast<double>(n);
  const double mx = sx / count, my = sy / count, me = se / count, mn = sn / count;
  double dot = 0.0, cross = 0.0, sxx = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    // Offsets from the centroids take the shift out of the problem and keep the products small,
    // where raw northings in the millions would cost digits.
    const double dx = local[i].first - mx;
    const double dy = local[i].second - my;
    const double de = grid[i].first - me;
    const double dn = grid[i].second - mn;
    // An offset (1, 0) matched to (0, 1) adds 0 to dot and 1 to cross, which atan2 reads as a
    // quarter turn.
    dot += dx * de + dy * dn;
    cross += dx * dn - dy * de;
    sxx += dx * dx + dy * dy;
  }
  // Written as a negation so that a NaN sum is refused along with a zero spread.
  if (!(sxx > 0.0)) return std::nullopt;
  const double theta = std::atan2(cross, dot);
  // The best angle does not depend on the scale, so locking replaces the scale alone.
  const double s = locked ? locked_scale : std::hypot(dot, cross) / sxx;
  Similarity out;
  out.a = s * std::cos(theta);
  out.b = s * std::sin(theta);
  // The shift puts the local centroid on the grid centroid, so it needs the final a and b.
  out.tx = me - (out.a * mx - out.b * my);
  out.ty = mn - (out.b * mx + out.a * my);
  return out;
}

std::optional<ResidualStats> fit_residuals(const Similarity& s,
                                           std::span<const Point2> local,
                                           std::span<const Point2> grid) {
  const std::size_t n = std::min(local.size(), grid.size());
  if (n == 0) return std::nullopt;
  std::vector<double> r(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto [x, y] = local[i];
    const auto [e, north] = grid[i];
    r[i] = std::hypot(s.a * x - s.b * y + s.tx - e, s.b * x + s.a * y + s.ty - north);
  }
  // IEEE total order, so a NaN residual sorts last instead of breaking the sort.
  std::sort(r.begin(), r.end(), [](double p, double q) {
    const bool pn = std::isnan(p), qn = std::isnan(q);
    if (pn || qn) return !pn && qn;
    return p < q;
  });
  double sum = 0.0;
  for (const double v : r) sum += v * v;
  auto at = [&](double fraction) {
    // Picks the nearest rank without interpolating, a half rounding up: with n = 8, 0.5 gives
    // round(3.5) = 4.
    return r[static_cast<std::size_t>(std::round(fraction * static_cast<double>(n - 1)))];
  };
  ResidualStats stats;
  stats.n = n;
  stats.rms = std::sqrt(sum / static_cast<double>(n));
  stats.median = at(0.5);
  stats.p95 = at(0.95);
  // As NaN sorts last, a single NaN residual shows up here.
  stats.max = r[n - 1];
  return stats;
}

}  // namespace mesh_georef
