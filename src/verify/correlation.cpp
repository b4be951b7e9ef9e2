/*
 * Scores one camera rotation by projecting coloured points into a photo and correlating their
 * luminance with the pixels they land on. usable_theta_max first limits the ray angle for the
 * lens, then pose_pixel places each point, and correlate_at_pose keeps the nearest point per cell,
 * sorts the survivors and computes the Pearson correlation. The z-buffer lives in a PoseScratch
 * that may serve many calls, so each call relies on finding its cells empty and empties those it
 * filled.
 */
#include "verify/correlation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kestry {
namespace {

constexpr double THETA_STEP_RAD = 0.0017453292519943296;  // 0.1 degree
constexpr double THETA_CAP_RAD = 1.6580627893946132;      // 95 degrees
// Marks an empty cell, so it can never serve as a real index into the hits.
constexpr std::uint32_t NO_HIT = 0xFFFFFFFFu;

// The derivative of r(theta) = theta + k1 theta^3 + k2 theta^5 + k3 theta^7 + k4 theta^9,
// evaluated in powers of theta squared. With k1 = -0.2 alone, theta = 1 gives 1 - 0.6 = 0.4.
double lens_slope(const std::array<double, 4>& k, double theta) {
  const double t = theta * theta;
  return (((9.0 * k[3] * t + 7.0 * k[2]) * t + 5.0 * k[1]) * t + 3.0 * k[0]) * t + 1.0;
}

// Runs a callable when the scope ends, whichever return is taken. Copying is deleted so that it
// runs once, and the callable must not throw, as it runs in a destructor.
template <class F>
class OnExit {
 public:
  explicit OnExit(F run) : run_(std::move(run)) {}
  OnExit(const OnExit&) = delete;
  OnExit& operator=(const OnExit&) = delete;
  ~OnExit() { run_(); }

 private:
  F run_;
};

double dot(const std::array<double, 3>& a, const PointOffset& d) {
  return a[0] * d[0] + a[1] * d[1] + a[2] * d[2];
}

}  // namespace

// The infinite depth lets the first point at a finite distance take an empty cell without a
// special case.
struct PoseScratch::Cell {
  double depth = std::numeric_limits<double>::infinity();
  std::uint32_t hit = NO_HIT;
};

struct PoseScratch::Hit {
  std::uint64_t col = 0;
  std::uint64_t row = 0;
  std::uint64_t point = 0;
};

// Defaulted here and not in the header, where Cell and Hit are only declared: the vectors need the
// complete types to destroy their elements.
PoseScratch::PoseScratch() = default;
PoseScratch::~PoseScratch() = default;
PoseScratch::PoseScratch(PoseScratch&&) noexcept = default;
PoseScratch& PoseScratch::operator=(PoseScratch&&) noexcept = default;

double usable_theta_max(const std::array<double, 4>& k) {
  for (int i = 1; i <= 1800; ++i) {
    const double hi_start = i * THETA_STEP_RAD;
    // Written so that a NaN slope counts as turned: NaN coefficients then give a limit of 0, and
    // pose_pixel accepts no ray.
    if (lens_slope(k, hi_start) > 0.0) continue;
    double lo = (i - 1) * THETA_STEP_RAD;
    double hi = hi_start;
    // The slope is positive at lo, or lo is 0, and not positive at hi. For k1 = -0.2 the scan
    // stops at 74.0 degrees and the halving closes in on about 73.97 from the bracket 73.9 to
    // 74.0.
    for (int step = 0; step < 80; ++step) {
      const double mid = (lo + hi) * 0.5;
      if (lens_slope(k, mid) > 0.0) {
        lo = mid;
      } else {
        hi = mid;
      }
    }
    return std::min(lo, THETA_CAP_RAD);
  }
  return THETA_CAP_RAD;
}

std::optional<PosePixel> pose_pixel(const PointOffset& d,
                                    const Mat3& rotation,
                                    const Kb4& camera,
                                    double theta_max,
                                    std::uint64_t width,
                                    std::uint64_t height) {
  // The rotation's triples are the camera's axes, so three dot products turn the offset into
  // camera coordinates, with z along the viewing direction.
  const double x = dot(rotation[0], d);
  const double y = dot(rotation[1], d);
  const double z = dot(rotation[2], d);
  const double rho = std::hypot(x, y);
  const double theta = std::atan2(rho, z);
  double u = camera.cx;
  double v = camera.cy;
  // On the axis x / rho would be 0 / 0, so such a point keeps the principal point set above; at
  // the camera centre itself there is no direction at all, hence no pixel.
  if (rho > 0.0) {
    const auto& [k1, k2, k3, k4] = camera.k;
    const double t = theta * theta;
    // The image radius follows the angle, not its tangent: with k all zero, fx = 100 and x = z =
    // 1, theta is 0.785 and u lies 78.5 pixels from cx.
    const double r = ((((k4 * t + k3) * t + k2) * t + k1) * t + 1.0) * theta;
    u = camera.fx * r * x / rho + camera.cx;
    v = camera.fy * r * y / rho + camera.cy;
  } else if (z == 0.0) {
    return std::nullopt;
  }
  // The negated comparisons also reject NaN. Requiring z > 0 keeps rays below 90 degrees even
  // where theta_max is larger.
  if (!(z > 0.0) || !(theta < theta_max)) return std::nullopt;
  const double col = std::round(u);
  const double row = std::round(v);
  // A rounded -0 compares equal to 0 and counts as column or row 0.
  if (!std::isfinite(row) || row < 0.0 || row >= static_cast<double>(height)) return std::nullopt;
  // The range checks must come before the casts below, since converting a negative, too large or
  // non-finite double to an unsigned integer is undefined.
  if (!std::isfinite(col) || col < 0.0 || col >= static_cast<double>(width)) return std::nullopt;
  return PosePixel{static_cast<std::uint64_t>(col),
                   static_cast<std::uint64_t>(row),
                   std::sqrt(z * z + y * y + x * x)};
}

std::optional<PoseScore> correlate_at_pose(
    const LumaImage& image,
    std::span<const PointOffset> offsets,
    std::span<const double> luminance,
    const Mat3& rotation,
    const Kb4& camera,
    std::optional<std::span<const std::uint64_t>> permutation,
    PoseScratch* scratch) {
  PoseScratch own;
  if (scratch == nullptr) scratch = &own;
  using Cell = PoseScratch::Cell;
  using Hit = PoseScratch::Hit;
  const double theta_max = usable_theta_max(camera.k);
  const std::uint64_t width = image.width;
  const std::uint64_t height = image.height;
  // Dividing instead of multiplying width by height avoids overflow, and the zero test has to come
  // first.
  if (width == 0 || height == 0 || image.samples.size() / width < height) return std::nullopt;
  // The extra cell covers a partial last one: a width of 201 has column 200 in cell 50, so 51 are
  // needed.
  const std::uint64_t grid_cols = width / Z_BUFFER_CELL_PX + 1;
  const std::uint64_t grid_rows = height / Z_BUFFER_CELL_PX + 1;
  auto& grid = scratch->cells;
  auto& hits = scratch->hits;
  auto& kept = scratch->kept;
  // A grid of the right size is reused as it is, even for another shape, because all its cells are
  // empty between calls.
  if (grid.size() != grid_cols * grid_rows) grid.assign(grid_cols * grid_rows, Cell{});
  hits.clear();
  kept.clear();
  const auto cell_of = [&](const Hit& h) -> Cell& {
    return grid[(h.row / Z_BUFFER_CELL_PX) * grid_cols + h.col / Z_BUFFER_CELL_PX];
  };
  // Every cell this call fills holds one of its hits: emptying those cells on the way out, by
  // whichever return, leaves the buffer empty for the next call.
  const OnExit empty_buffer{[&] {
    for (const Hit& h : hits) cell_of(h) = Cell{};
  }};
  const std::size_t count = std::min(offsets.size(), luminance.size());

  for (std::size_t l = 0; l < count; ++l) {
    const auto pixel = pose_pixel(offsets[l], rotation, camera, theta_max, width, height);
    if (!pixel) continue;
    const Hit hit{pixel->col, pixel->row, l};
    Cell& cell = cell_of(hit);
    // Strictly nearer, so at equal distance the earlier point keeps the cell.
    if (pixel->distance_m < cell.depth) {
      if (hits.size() >= NO_HIT) return std::nullopt;  // the cell's index field is 32 bits
      cell.depth = pixel->distance_m;
      cell.hit = static_cast<std::uint32_t>(hits.size());
      hits.push_back(hit);
    }
  }

  // The nearest point of each cell is the last hit the cell took; their order does not matter,
  // as the sort below puts them in one order.
  for (std::size_t i = 0; i < hits.size(); ++i) {
    // A hit that was displaced no longer matches its cell's index: if hits 0 and 5 fell in one
    // cell, the cell holds 5 and only 5 is kept.
    if (cell_of(hits[i]).hit == i) kept.push_back(hits[i]);
  }
  if (kept.size() < MIN_SCORED_CELLS) return std::nullopt;
  // This order fixes the order of every sum below.
  std::sort(kept.begin(), kept.end(), [](const Hit& a, const Hit& b) {
    if (a.col != b.col) return a.col < b.col;
    if (a.row != b.row) return a.row < b.row;
    return a.point < b.point;
  });

  const std::size_t n = kept.size();
  std::vector<double> a(n);
  std::vector<double> b(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Hit& h = kept[i];
    a[i] = image.samples[h.row * width + h.col];
    std::uint64_t source = h.point;
    // Only the luminance is swapped, so the cells and their count stay those of the unshuffled
    // score. A point with no entry, or with an entry out of range, keeps its own luminance.
    if (permutation && h.point < permutation->size() &&
        (*permutation)[h.point] < luminance.size()) {
      source = (*permutation)[h.point];
    }
    b[i] = luminance[source];
  }
  double sum_a = 0.0;
  double sum_b = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    sum_a += a[i];
    sum_b += b[i];
  }
  const double mean_a = sum_a / static_cast<double>(n);
  const double mean_b = sum_b / static_cast<double>(n);
  double cov = 0.0;
  double sb = 0.0;
  double sa = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double da = a[i] - mean_a;
    const double db = b[i] - mean_b;
    cov += da * db;
    sb += db * db;
    sa += da * da;
  }
  // A side with no variance would divide by zero; NaN says so, while the score still carries its
  // cell count.
  const double correlation = (sa <= 0.0 || sb <= 0.0) ? std::numeric_limits<double>::quiet_NaN()
                                                      : cov / (std::sqrt(sb) * std::sqrt(sa));
  return PoseScore{correlation, static_cast<std::uint64_t>(n)};
}

}  // namespace kestry
