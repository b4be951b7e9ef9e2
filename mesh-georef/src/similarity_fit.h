#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace mesh_georef {

// E = a x - b y + tx, N = b x + a y + ty. Rotation atan2(b, a), scale hypot(a, b).
struct Similarity {
  double a = 1.0;
  double b = 0.0;
  double tx = 0.0;
  double ty = 0.0;
};

struct ResidualStats {
  std::uint64_t n = 0;
  double rms = 0.0;
  double median = 0.0;
  double p95 = 0.0;
  double max = 0.0;
};

using Point2 = std::pair<double, double>;

// The least-squares similarity from local to grid points (the shorter list's length is used),
// its scale free or locked to `locked_scale`. None for fewer than two points or when every
// local point is the same.
[[nodiscard]] std::optional<Similarity> fit_similarity(std::span<const Point2> local,
                                                       std::span<const Point2> grid,
                                                       bool locked,
                                                       double locked_scale);

// The distances between the mapped local points and the grid points; none without points.
[[nodiscard]] std::optional<ResidualStats> fit_residuals(const Similarity& s,
                                                         std::span<const Point2> local,
                                                         std::span<const Point2> grid);

}  // namespace mesh_georef
