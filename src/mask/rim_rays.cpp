#include "mask/rim_rays.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestry {

std::size_t theta_index(double r, double step, std::size_t table_size) {
  const double q = r / step;
  if (!std::isfinite(q) || q <= 0.0 || table_size == 0) return 0;
  const double rounded = std::round(q);
  const auto last = static_cast<double>(table_size - 1);
  return rounded >= last ? table_size - 1 : static_cast<std::size_t>(rounded);
}

PixelRay pixel_ray(const CameraMask& camera, double x, double y) {
  const double dx = x - camera.cx;
  const double dy = y - camera.cy;
  const double r = std::hypot(dx, dy);
  PixelRay ray;
  if (r > 0.0) {
    ray.ex = dx / r;
    ray.ey = dy / r;
  }
  ray.index = theta_index(r, camera.theta_table_step, camera.theta_table.size());
  return ray;
}

RimRays build_rim_rays(const CameraMask& camera) {
  RimRays rays;
  const MaskRaster& rim = camera.rim;
  const std::uint64_t n = count_set_bits(rim);
  rays.ex.reserve(n);
  rays.ey.reserve(n);
  rays.index.reserve(n);
  for (std::uint32_t y = 0; y < rim.height; ++y) {
    const std::uint8_t* row = rim.bits.data() + y * rim.row_bytes;
    for (std::size_t b = 0; b < rim.row_bytes; ++b) {
      if (row[b] == 0) continue;
      for (std::uint32_t bit = 0; bit < 8; ++bit) {
        if (((row[b] >> (7 - bit)) & 1U) == 0) continue;
        const PixelRay ray =
            pixel_ray(camera, static_cast<double>(b * 8 + bit), static_cast<double>(y));
        rays.ex.push_back(ray.ex);
        rays.ey.push_back(ray.ey);
        rays.index.push_back(static_cast<std::uint32_t>(ray.index));
      }
    }
  }
  return rays;
}

namespace {

// The block edge of the first pass, in pixels; blocks on an edge of the cut are halved down to
// a row of one byte. A multiple of 8, so every block covers whole bytes of a row.
constexpr std::uint32_t BLOCK_PX = 64;

// What the pixels of a block do under the cut.
enum class Verdict : std::uint8_t { Keep, Clear, Mixed };

// Renders one frame's cut: bounds for blocks, the exact test for single pixels.
class CutRenderer {
 public:
  CutRenderer(const CameraMask& camera,
              RayCut cut,
              const std::array<double, 3>& v,
              double limit,
              MaskRaster& out)
      : camera_(camera),
        rim_(camera.rim),
        out_(out),
        cut_(cut),
        v_(v),
        limit_(limit),
        bearing_norm_(std::hypot(v[0], v[1])) {
    const double scale = std::abs(v[0]) + std::abs(v[1]) + std::abs(v[2]);
    // A dot product of rays with v is off its exact value by a few units in the last place
    // of `scale`; the bounds of a block are widened by far more than that.
    slack_ = 1e-9 * scale;
    blocks_ = std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]) && scale > 1e-100 &&
              scale < 1e100 && std::isfinite(limit) && std::abs(camera.cx) < 1e9 &&
              std::abs(camera.cy) < 1e9 && camera.theta_table_step > 0.0 &&
              camera.theta_table_step < 1e9 && table_monotonic();
  }

  void render() {
    for (std::uint32_t y = 0; y < rim_.height; y += BLOCK_PX) {
      const std::uint32_t y1 = std::min(y + BLOCK_PX, rim_.height) - 1;
      for (std::uint32_t x = 0; x < rim_.width; x += BLOCK_PX) {
        const std::uint32_t x1 = std::min(x + BLOCK_PX, rim_.width) - 1;
        if (rim_empty(x, x1, y, y1)) continue;
        if (blocks_) {
          visit(x, x1, y, y1);
        } else {
          test_pixels(x, x1, y, y1);
        }
      }
    }
  }

 private:
  bool cuts(double d) const {
    return cut_ == RayCut::AboveMargin ? d > limit_ : (0.0 < d && d < limit_);
  }

  // Blocks take the sine and cosine of their rays' angles from the table entries at either end
  // of their range of radii, which bounds them only when the sines never fall and the cosines
  // never rise along the table; any other table is rendered pixel by pixel.
  bool table_monotonic() const {
    const std::vector<SinCos>& t = camera_.theta_table;
    for (std::size_t k = 0; k < t.size(); ++k) {
      if (!std::isfinite(t[k].s) || !std::isfinite(t[k].c)) return false;
      if (k > 0 && (t[k].s < t[k - 1].s || t[k].c > t[k - 1].c)) return false;
    }
    return true;
  }

  bool rim_empty(std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) const {
    for (std::uint32_t y = y0; y <= y1; ++y) {
      const std::uint8_t* row = rim_.bits.data() + y * rim_.row_bytes;
      for (std::size_t b = x0 / 8; b <= x1 / 8; ++b) {
        if (row[b] != 0) return false;
      }
    }
    return true;
  }

  // Does the ray from the principal point along (wx, wy) pass through the box
  // [ax0, ax1] x [ay0, ay1] (offsets from the principal point, widened by a hair)?
  static bool ray_meets_box(double wx, double wy, double ax0, double ax1, double ay0, double ay1) {
    const double pad =
        1e-9 * (1.0 + std::max({std::abs(ax0), std::abs(ax1), std::abs(ay0), std::abs(ay1)}));
    double t_lo = 0.0;
    double t_hi = std::numeric_limits<double>::infinity();
    const auto slab = [&](double w, double lo, double hi) {
      lo -= pad;
      hi += pad;
      if (w == 0.0) return lo <= 0.0 && 0.0 <= hi;
      double a = lo / w;
      double b = hi / w;
      if (a > b) std::swap(a, b);
      t_lo = std::max(t_lo, a);
      t_hi = std::min(t_hi, b);
      return true;
    };
    return slab(wx, ax0, ax1) && slab(wy, ay0, ay1) && t_lo <= t_hi;
  }

  // Bounds on the dot product of v with the rays of pixels x0..x1, y0..y1, and what they say.
  Verdict classify(std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) const {
    // Each pixel's offset is formed as pixel_ray forms it, so it lies within these bounds.
    const double ax0 = static_cast<double>(x0) - camera_.cx;
    const double ax1 = static_cast<double>(x1) - camera_.cx;
    const double ay0 = static_cast<double>(y0) - camera_.cy;
    const double ay1 = static_cast<double>(y1) - camera_.cy;
    const double near_x = ax0 > 0.0 ? ax0 : (ax1 < 0.0 ? ax1 : 0.0);
    const double near_y = ay0 > 0.0 ? ay0 : (ay1 < 0.0 ? ay1 : 0.0);
    const double far_x = std::max(std::abs(ax0), std::abs(ax1));
    const double far_y = std::max(std::abs(ay0), std::abs(ay1));

    // The angle from the axis: the table entries of the nearest and farthest radius, the
    // radii widened for the rounding of hypot.
    double s_lo = 1.0;
    double s_hi = 1.0;
    double c_lo = 0.0;
    double c_hi = 0.0;
    const std::vector<SinCos>& table = camera_.theta_table;
    if (!table.empty()) {
      const double step = camera_.theta_table_step;
      const std::size_t lo =
          theta_index(std::hypot(near_x, near_y) * (1.0 - 1e-12), step, table.size());
      const std::size_t hi =
          theta_index(std::hypot(far_x, far_y) * (1.0 + 1e-12), step, table.size());
      s_lo = table[lo].s;
      s_hi = table[hi].s;
      c_lo = table[hi].c;
      c_hi = table[lo].c;
    }

    // The bearing term ex v[0] + ey v[1]: over a box that holds the principal point every
    // bearing occurs; otherwise its extremes are at the box's corners, or +-|(v[0], v[1])|
    // where the direction of (v[0], v[1]) or its opposite passes through the box.
    double a_lo = -bearing_norm_;
    double a_hi = bearing_norm_;
    if (near_x != 0.0 || near_y != 0.0) {
      a_lo = std::numeric_limits<double>::infinity();
      a_hi = -a_lo;
      for (const double cx : {ax0, ax1}) {
        for (const double cy : {ay0, ay1}) {
          const double r = std::hypot(cx, cy);
          const double a = (cx / r) * v_[0] + (cy / r) * v_[1];
          a_lo = std::min(a_lo, a);
          a_hi = std::max(a_hi, a);
        }
      }
      if (ray_meets_box(v_[0], v_[1], ax0, ax1, ay0, ay1)) a_hi = bearing_norm_;
      if (ray_meets_box(-v_[0], -v_[1], ax0, ax1, ay0, ay1)) a_lo = -bearing_norm_;
    }

    const double p[4] = {s_lo * a_lo, s_lo * a_hi, s_hi * a_lo, s_hi * a_hi};
    const double q_lo = std::min(v_[2] * c_lo, v_[2] * c_hi);
    const double q_hi = std::max(v_[2] * c_lo, v_[2] * c_hi);
    const double d_lo = std::min({p[0], p[1], p[2], p[3]}) + q_lo - slack_;
    const double d_hi = std::max({p[0], p[1], p[2], p[3]}) + q_hi + slack_;
    if (cut_ == RayCut::AboveMargin) {
      if (d_lo > limit_) return Verdict::Clear;
      if (d_hi <= limit_) return Verdict::Keep;
    } else {
      if (d_lo > 0.0 && d_hi < limit_) return Verdict::Clear;
      if (d_hi <= 0.0 || d_lo >= limit_) return Verdict::Keep;
    }
    return Verdict::Mixed;
  }

  void visit(std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
    switch (classify(x0, x1, y0, y1)) {
      case Verdict::Keep:
        return;
      case Verdict::Clear:
        // x0 starts a byte and x1 ends one (or the row, past which every bit is clear).
        for (std::uint32_t y = y0; y <= y1; ++y) {
          std::uint8_t* row = out_.bits.data() + y * out_.row_bytes;
          std::fill(row + x0 / 8, row + x1 / 8 + 1, std::uint8_t{0});
        }
        return;
      case Verdict::Mixed:
        break;
    }
    // Halve the longer side; columns are halved at a byte boundary.
    const std::uint32_t bytes = x1 / 8 - x0 / 8 + 1;
    const bool split_columns = bytes > 1 && (x1 - x0 >= y1 - y0 || y1 == y0);
    if (split_columns) {
      const std::uint32_t mid = x0 + bytes / 2 * 8;
      visit(x0, mid - 1, y0, y1);
      visit(mid, x1, y0, y1);
    } else if (y1 > y0) {
      const std::uint32_t mid = y0 + (y1 - y0 + 1) / 2;
      visit(x0, x1, y0, mid - 1);
      visit(x0, x1, mid, y1);
    } else {
      test_pixels(x0, x1, y0, y1);
    }
  }

  // The pixel-by-pixel test, as the reference rendering does it.
  void test_pixels(std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
    const SinCos empty{1.0, 0.0};
    const bool has_table = !camera_.theta_table.empty();
    for (std::uint32_t y = y0; y <= y1; ++y) {
      const std::uint8_t* rim_row = rim_.bits.data() + y * rim_.row_bytes;
      std::uint8_t* out_row = out_.bits.data() + y * out_.row_bytes;
      for (std::uint32_t x = x0; x <= x1; ++x) {
        const auto bit = static_cast<std::uint8_t>(0x80U >> (x % 8));
        if ((rim_row[x / 8] & bit) == 0) continue;
        const PixelRay ray = pixel_ray(camera_, static_cast<double>(x), static_cast<double>(y));
        const SinCos& sc = has_table ? camera_.theta_table[ray.index] : empty;
        if (cuts(ray_dot(ray.ex, ray.ey, sc, v_))) {
          out_row[x / 8] = static_cast<std::uint8_t>(out_row[x / 8] & ~bit);
        }
      }
    }
  }

  const CameraMask& camera_;
  const MaskRaster& rim_;
  MaskRaster& out_;
  RayCut cut_;
  std::array<double, 3> v_;
  double limit_;
  double bearing_norm_;
  double slack_ = 0.0;
  bool blocks_ = false;
};

}  // namespace

void render_rim_cut(const CameraMask& camera,
                    RayCut cut,
                    const std::array<double, 3>& v,
                    double limit,
                    MaskRaster& out) {
  out.width = camera.rim.width;
  out.height = camera.rim.height;
  out.row_bytes = camera.rim.row_bytes;
  out.bits.assign(camera.rim.bits.begin(), camera.rim.bits.end());
  CutRenderer(camera, cut, v, limit, out).render();
}

std::uint64_t count_ground_kept(const CameraMask& camera,
                                const RimRays& rays,
                                const std::array<double, 3>& up,
                                double sin_margin) {
  const SinCos empty{1.0, 0.0};
  const bool has_table = !camera.theta_table.empty();
  std::uint64_t kept = 0;
  for (std::size_t i = 0; i < rays.ex.size(); ++i) {
    const SinCos& sc = has_table ? camera.theta_table[rays.index[i]] : empty;
    if (!(ray_dot(rays.ex[i], rays.ey[i], sc, up) > sin_margin)) ++kept;
  }
  return kept;
}

}  // namespace kestry
