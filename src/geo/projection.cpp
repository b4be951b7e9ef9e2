/*
 * Chooses between Transverse Mercator, Lambert and local-frame behaviour according to the
 * projection variant inside a Crs. PreparedProjection::prepare computes the method's constants
 * once and stores them with the unit; the const members then only test which alternative is held
 * and pass the point to the tm_ or lcc_ function. The free functions in geo:: prepare afresh, hand
 * any set-up error back, and call the member of the same name. Two of them check an argument
 * before preparing, and that order decides which error a caller sees.
 */
#include "geo/projection.h"

#include "geo/geo_errors.h"

#include <cmath>
#include <string>

namespace kestry {
namespace {

ToolError local_frame_refusal(const char* entry) {
  return geo_errors::refused(std::string("geo::") + entry +
                             ": a local frame is not a projected CRS. A class-B project's geodetic "
                             "output goes through the manifest anchor, not through a projection");
}

double ellipsoid_e2(const Ellipsoid& ellipsoid) {
  const double f = 1.0 / ellipsoid.inverse_flattening;
  return (2.0 - f) * f;
}

template <class Params>
Result<LccConstants> lcc_setup(const Params& params) {
  // Any type other than Lcc2spParams takes the 1SP branch, so a new projection type reaching this
  // template must be one lcc1sp_setup accepts, or the build fails.
  if constexpr (std::is_same_v<Params, Lcc2spParams>) {
    return lcc2sp_setup(params);
  } else {
    return lcc1sp_setup(params);
  }
}

}  // namespace

Result<PreparedProjection> PreparedProjection::prepare(const Crs& crs) {
  // The lambda spells out its return type because its branches return a PreparedProjection or a
  // std::unexpected, which deduction could not reconcile.
  return std::visit(
      [&](const auto& params) -> Result<PreparedProjection> {
        using P = std::decay_t<decltype(params)>;
        if constexpr (std::is_same_v<P, LocalFrame>) {
          // A local frame has nothing to compute and cannot fail here; the refusal waits until
          // forward or inverse is called, so its scale and convergence still have answers.
          return PreparedProjection(crs.unit, LocalFrame{});
        } else if constexpr (std::is_same_v<P, TmParams>) {
          auto constants = tm_setup(params);
          if (!constants) return std::unexpected(std::move(constants.error()));
          return PreparedProjection(crs.unit, Tm{params, *constants});
        } else {
          auto constants = lcc_setup(params);
          if (!constants) return std::unexpected(std::move(constants.error()));
          // Both Lambert forms end in the same Lcc record, so after this point nothing depends on
          // whether one or two parallels were given.
          return PreparedProjection(crs.unit,
                                    Lcc{*constants,
                                        params.central_meridian_deg,
                                        params.false_easting,
                                        params.false_northing,
                                        ellipsoid_e2(params.ellipsoid)});
        }
      },
      crs.projection);
}

Result<GridPoint> PreparedProjection::forward(double lat_deg, double lon_deg) const {
  if (const Tm* tm = std::get_if<Tm>(&method_)) {
    return tm_forward(tm->params, tm->constants, lat_deg, lon_deg);
  }
  if (const Lcc* lcc = std::get_if<Lcc>(&method_)) {
    return lcc_forward(lcc->constants,
                       lcc->central_meridian_deg,
                       lcc->false_easting,
                       lcc->false_northing,
                       lat_deg,
                       lon_deg);
  }
  // Reached only for a local frame, as the two tests above cover the other alternatives.
  return std::unexpected(local_frame_refusal("forward"));
}

Result<GeodeticPoint> PreparedProjection::inverse(Length easting, Length northing) const {
  // Units are compared before the method is chosen, so a local frame given the wrong unit reports
  // the mismatch and not the refusal.
  if (easting.unit != unit_) return std::unexpected(geo_errors::unit_mismatch(unit_, easting.unit));
  if (northing.unit != unit_)
    return std::unexpected(geo_errors::unit_mismatch(unit_, northing.unit));
  if (const Tm* tm = std::get_if<Tm>(&method_)) {
    return tm_inverse(tm->params, tm->constants, easting, northing);
  }
  if (const Lcc* lcc = std::get_if<Lcc>(&method_)) {
    return lcc_inverse(lcc->constants,
                       lcc->central_meridian_deg,
                       lcc->false_easting,
                       lcc->false_northing,
                       easting,
                       northing);
  }
  return std::unexpected(local_frame_refusal("inverse"));
}

Result<double> PreparedProjection::point_scale(double lat_deg, double lon_deg) const {
  if (const Tm* tm = std::get_if<Tm>(&method_)) {
    return tm_point_scale(tm->params, tm->constants, lat_deg, lon_deg);
  }
  if (const Lcc* lcc = std::get_if<Lcc>(&method_)) {
    // Lambert scale depends on latitude alone, so the longitude is not looked at.
    return lcc_point_scale(lcc->constants, lcc->e2, lat_deg);
  }
  // A local frame has scale 1 for whatever latitude and longitude come in; neither is checked.
  return 1.0;
}

Result<double> PreparedProjection::grid_convergence(double lat_deg, double lon_deg) const {
  if (const Tm* tm = std::get_if<Tm>(&method_)) {
    return tm_convergence(tm->params, tm->constants, lat_deg, lon_deg);
  }
  if (const Lcc* lcc = std::get_if<Lcc>(&method_)) {
    return lcc_convergence(lcc->constants, lcc->central_meridian_deg, lat_deg, lon_deg);
  }
  return 0.0;
}

namespace geo {

Result<GridPoint> forward(const Crs& crs, double lat_deg, double lon_deg) {
  auto prepared = PreparedProjection::prepare(crs);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return prepared->forward(lat_deg, lon_deg);
}

Result<GeodeticPoint> inverse(const Crs& crs, Length easting, Length northing) {
  // The member inverse repeats these checks, but making them before prepare lets a unit mismatch
  // win over a bad projection parameter.
  if (easting.unit != crs.unit)
    return std::unexpected(geo_errors::unit_mismatch(crs.unit, easting.unit));
  if (northing.unit != crs.unit) {
    return std::unexpected(geo_errors::unit_mismatch(crs.unit, northing.unit));
  }
  auto prepared = PreparedProjection::prepare(crs);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return prepared->inverse(easting, northing);
}

Result<double> point_scale(const Crs& crs, double lat_deg, double lon_deg) {
  auto prepared = PreparedProjection::prepare(crs);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return prepared->point_scale(lat_deg, lon_deg);
}

Result<double> grid_convergence(const Crs& crs, double lat_deg, double lon_deg) {
  // A Lambert grid refuses a bad latitude before it looks at its own parameters.
  const bool lambert = std::holds_alternative<Lcc2spParams>(crs.projection) ||
                       std::holds_alternative<Lcc1spParams>(crs.projection);
  if (lambert) {
    // With standard parallel 1 at 95 and a latitude of 90, the caller gets the latitude error;
    // prepare alone would have reported the parallel.
    if (auto ok = lcc_check_latitude(lat_deg); !ok) return std::unexpected(std::move(ok.error()));
  }
  auto prepared = PreparedProjection::prepare(crs);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return prepared->grid_convergence(lat_deg, lon_deg);
}

}  // namespace geo
}  // namespace kestry
