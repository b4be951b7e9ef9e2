/*
 * Works out the pixel grid a run renders into. mesh_bounds picks the rectangle in mesh units, from
 * the option or from the vertices; grid_for maps it through the transform, snaps it outward to
 * whole pixels and checks its size; grid_line reports the result. Bounds are not validated when
 * picked, so grid_for is where inverted or non-finite ones are refused.
 */
#include "ortho_grid.h"

#include "base/number_text.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace mesh_ortho {
namespace {

// 2 to the power 31, held as a double so that it compares directly with a width times height that
// could overflow an integer.
constexpr double PIXEL_LIMIT = 2147483648.0;

}  // namespace

std::optional<Bounds> vertex_bounds(const std::vector<TileMesh>& tiles) {
  // Starting from infinities of opposite sign lets the first real coordinate replace both ends.
  double min_x = std::numeric_limits<double>::infinity();
  double min_y = min_x;
  double max_x = -min_x;
  double max_y = -min_x;
  // Tells no vertices apart from vertices that are all not-a-number. The latter return the
  // untouched infinities, an inverted rectangle that grid_for refuses.
  bool any = false;
  for (const auto& tile : tiles) {
    for (const auto& v : tile.vertices) {
      any = true;
      // fmin and fmax pass over not-a-number.
      min_x = std::fmin(min_x, v[0]);
      max_x = std::fmax(max_x, v[0]);
      min_y = std::fmin(min_y, v[1]);
      max_y = std::fmax(max_y, v[1]);
    }
  }
  if (!any) return std::nullopt;
  return Bounds{min_x, min_y, max_x, max_y};
}

std::expected<OrthoGrid, GridError> grid_for(const Bounds& local,
                                             const VertexTransform& t,
                                             double g,
                                             double gsd_m) {
  // Written as !(g > 0.0) so that not-a-number is caught too. The error carries gsd_m, the figure
  // the user typed, rather than g.
  if (!(g > 0.0) || !std::isfinite(g)) return std::unexpected(GridError{GridError::BadGsd{gsd_m}});
  // An inverted rectangle would map to a proper envelope below and render as if typed the
  // right way round; it is refused instead, showing its mapped min and max corners.
  if (!(local.max_x >= local.min_x) || !(local.max_y >= local.min_y)) {
    const auto e = [&](double x, double y) { return (t.a * x - t.b * y) + t.tx; };
    const auto n = [&](double x, double y) { return (t.a * y + t.b * x) + t.ty; };
    return std::unexpected(GridError{GridError::BadBounds{Bounds{e(local.min_x, local.min_y),
                                                                 n(local.min_x, local.min_y),
                                                                 e(local.max_x, local.max_y),
                                                                 n(local.max_x, local.max_y)}}});
  }
  // All four corners are needed because a rotation can put an extreme on any of them. With a =
  // 0.8, b = 0.6 and no shift, a square from 0 to 10 has eastings 0, 8, 2 and -6, so it spans -6
  // to 8, while its min and max corners alone would give 0 to 2.
  const double xs[4] = {local.min_x, local.max_x, local.max_x, local.min_x};
  const double ys[4] = {local.min_y, local.min_y, local.max_y, local.max_y};
  double e_min = 0, e_max = 0, n_min = 0, n_max = 0;
  for (int k = 0; k < 4; ++k) {
    const double e = (t.a * xs[k] - t.b * ys[k]) + t.tx;
    const double n = (t.a * ys[k] + t.b * xs[k]) + t.ty;
    if (k == 0) {
      e_min = e_max = e;
      n_min = n_max = n;
    } else {
      // Plain comparisons: a not-a-number corner makes the bounds fail below.
      e_min = e < e_min || std::isnan(e) ? e : e_min;
      e_max = e > e_max || std::isnan(e) ? e : e_max;
      n_min = n < n_min || std::isnan(n) ? n : n_min;
      n_max = n > n_max || std::isnan(n) ? n : n_max;
    }
  }
  const Bounds mapped{e_min, n_min, e_max, n_max};
  if (!(std::isfinite(e_min) && std::isfinite(e_max) && std::isfinite(n_min) &&
        std::isfinite(n_max)) ||
      !(e_max >= e_min) || !(n_max >= n_min)) {
    return std::unexpected(GridError{GridError::BadBounds{mapped}});
  }
  // Edges move outward to multiples of g, so the grid covers the whole rectangle. With g = 0.5,
  // eastings 3.2 to 7.9 become 3.0 to 8.0, which is 10 pixels.
  const double x0 = std::floor(e_min / g) * g;
  const double x1 = std::ceil(e_max / g) * g;
  const double y0 = std::floor(n_min / g) * g;
  const double y1 = std::ceil(n_max / g) * g;
  // The quotient is whole apart from floating-point error; rounding keeps the later integer cast
  // from dropping a pixel.
  const double width = std::round((x1 - x0) / g);
  const double height = std::round((y1 - y0) / g);
  // A rectangle without width passes the earlier checks: at easting 2.5 with g = 1 it gets one
  // pixel, but at exactly 2 both edges coincide and it is refused here.
  if (!(width >= 1.0) || !(height >= 1.0) || !(width * height <= PIXEL_LIMIT) ||
      width > 4294967295.0 || height > 4294967295.0) {
    return std::unexpected(
        GridError{GridError::GridSize{width, height, static_cast<std::uint64_t>(PIXEL_LIMIT)}});
  }
  return OrthoGrid{x0, y1, g, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

std::expected<Bounds, OrthoError> mesh_bounds(const std::optional<Bounds>& bbox_m,
                                              const std::vector<TileMesh>& tiles,
                                              kestry::GridUnit mesh_unit) {
  // A given box wins without a look at the vertices, so empty tiles are no error then. Only the
  // box is converted, as vertices are already in mesh units.
  if (bbox_m) {
    const auto in_mesh = [&](double metres) { return kestry::from_metres(metres, mesh_unit); };
    return Bounds{in_mesh(bbox_m->min_x),
                  in_mesh(bbox_m->min_y),
                  in_mesh(bbox_m->max_x),
                  in_mesh(bbox_m->max_y)};
  }
  const auto bounds = vertex_bounds(tiles);
  if (!bounds) return std::unexpected(OrthoError{OrthoError::NoVertices{}});
  return *bounds;
}

// The unit is only printed; no number is converted to it.
std::string grid_line(const OrthoGrid& grid, std::string_view unit) {
  return fmt::format("grid {} x {} px at {} {}/px, x0={} y1={}",
                     grid.width,
                     grid.height,
                     kestry::format_shortest(grid.gsd),
                     unit,
                     kestry::format_fixed(grid.x0, 3),
                     kestry::format_fixed(grid.y1, 3));
}

}  // namespace mesh_ortho
