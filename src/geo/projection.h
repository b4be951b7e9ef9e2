#pragma once

#include "geo/crs.h"
#include "geo/lcc.h"
#include "geo/tmerc.h"
#include "geo/tool_error.h"

#include <variant>

namespace kestry {

// A Crs with its method's set-up done once. Projecting many points through one grid
// (identification projects every station through every registry row) then costs only
// the per-point trigonometry. Results are bit-identical to the one-shot functions of
// geo::, which prepare afresh on every call.
class PreparedProjection {
 public:
  // Set-up errors of the Crs's parameters, exactly as every one-shot call would report them.
  [[nodiscard]] static Result<PreparedProjection> prepare(const Crs& crs);

  [[nodiscard]] LinearUnit unit() const { return unit_; }

  [[nodiscard]] Result<GridPoint> forward(double lat_deg, double lon_deg) const;
  // The coordinates must be in the Crs unit.
  [[nodiscard]] Result<GeodeticPoint> inverse(Length easting, Length northing) const;
  [[nodiscard]] Result<double> point_scale(double lat_deg, double lon_deg) const;
  [[nodiscard]] Result<double> grid_convergence(double lat_deg, double lon_deg) const;

 private:
  struct Tm {
    TmParams params;
    TmConstants constants;
  };
  struct Lcc {
    LccConstants constants;
    double central_meridian_deg;
    Length false_easting;
    Length false_northing;
    double e2;
  };
  PreparedProjection(LinearUnit unit, std::variant<Tm, Lcc, LocalFrame> method)
      : unit_(unit), method_(std::move(method)) {}

  LinearUnit unit_;
  std::variant<Tm, Lcc, LocalFrame> method_;
};

namespace geo {

[[nodiscard]] Result<GridPoint> forward(const Crs& crs, double lat_deg, double lon_deg);
[[nodiscard]] Result<GeodeticPoint> inverse(const Crs& crs, Length easting, Length northing);
[[nodiscard]] Result<double> point_scale(const Crs& crs, double lat_deg, double lon_deg);
[[nodiscard]] Result<double> grid_convergence(const Crs& crs, double lat_deg, double lon_deg);

}  // namespace geo
}  // namespace kestry
