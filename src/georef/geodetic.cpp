/*
 * Derives a camera's geodetic position from its grid coordinates when the export's geodetic
 * columns hold the IMU point. geodetic_from_grid chooses the route: columns as read, then the
 * inverse of the identified projection, then the tangent-plane anchor, and a refusal if none
 * applies. The projection route yields latitude and longitude only, while the anchor route also
 * uses the height and yields an ellipsoidal one. Failures travel back as error values.
 */
#include "georef/geodetic.h"

#include "geo/grs80.h"
#include "geo/lcc.h"
#include "geo/tmerc.h"

#include <cmath>
#include <string>

namespace kestry {
namespace {

// Matching units return the value untouched, which spares it the rounding of a trip through metres
// and back.
Length in_unit(const Length& value, LinearUnit unit) {
  if (value.unit == unit) return value;
  return Length{from_metres(to_metres(value), unit), unit};
}

Result<GridGeodetic> via_crs(const Crs& crs, const Length& easting, const Length& northing) {
  const Length e = in_unit(easting, crs.unit);
  const Length n = in_unit(northing, crs.unit);
  Result<GeodeticPoint> point = std::visit(
      [&](const auto& params) -> Result<GeodeticPoint> {
        using P = std::decay_t<decltype(params)>;
        // The branches are chosen at compile time because the parameter types differ. The last one
        // serves both Lambert forms, which differ in their setup but share the central meridian
        // and false origin fields passed to lcc_inverse.
        if constexpr (std::is_same_v<P, LocalFrame>) {
          return fail(ToolError::Refused{
              "a local frame has no inverse, so a camera's geodetic position cannot be derived "
              "from its Easting/Northing (6.3)"});
        } else if constexpr (std::is_same_v<P, TmParams>) {
          return tm_inverse(params, e, n);
        } else {
          Result<LccConstants> constants;
          if constexpr (std::is_same_v<P, Lcc2spParams>) {
            constants = lcc2sp_setup(params);
          } else {
            constants = lcc1sp_setup(params);
          }
          if (!constants) return std::unexpected(std::move(constants.error()));
          return lcc_inverse(*constants,
                             params.central_meridian_deg,
                             params.false_easting,
                             params.false_northing,
                             e,
                             n);
        }
      },
      crs.projection);
  if (!point) return std::unexpected(std::move(point.error()));
  return grid_geodetic::ViaCrs{point->latitude_deg, point->longitude_deg};
}

// Removing the translation gives east, north and up in metres at the tangent point. These are
// rotated into earth-centred axes, added to the tangent point's own position, and solved back to
// latitude, longitude and height.
grid_geodetic::ViaAnchor via_anchor(const Anchor& anchor,
                                    const Length& easting,
                                    const Length& northing,
                                    const Length& height) {
  const double e = to_metres(easting) - anchor.translation_m[0];
  const double n = to_metres(northing) - anchor.translation_m[1];
  const double u = to_metres(height) - anchor.translation_m[2];
  const double phi0 = anchor.tangent_lat_deg * grs80::RAD_PER_DEG;
  const double lambda0 = anchor.tangent_lon_deg * grs80::RAD_PER_DEG;
  const auto origin = grs80::to_ecef(phi0, lambda0, anchor.tangent_h_ell_m);
  const double sp = std::sin(phi0), cp = std::cos(phi0);
  const double sl = std::sin(lambda0), cl = std::cos(lambda0);
  // The factors of e, n and u are the east, north and up unit vectors. At latitude 0 and longitude
  // 0, e adds to y, n to z and u to x.
  const double x = origin[0] - sl * e - sp * cl * n + cp * cl * u;
  const double y = origin[1] + cl * e - sp * sl * n + cp * sl * u;
  const double z = origin[2] + cp * n + sp * u;

  const double p = std::hypot(x, y);
  const double lambda = std::atan2(y, x);
  // On the polar axis longitude is undefined and p / cos(phi) breaks down, so the pole is picked
  // by the sign of z and longitude is set to 0.
  if (p < 0x1p-1022) {
    return {std::fabs(z) - grs80::B, z < 0.0 ? -90.0 : 90.0, 0.0};
  }
  // This start is already exact for a point on the ellipsoid; the loop corrects it for height.
  double phi = std::atan2(z, grs80::ONE_MINUS_E2 * p);
  double h = 0.0;
  // A fixed number of steps, so every platform lands on the same double.
  for (int i = 0; i < 8; ++i) {
    const double s = std::sin(phi);
    const double big_n = grs80::A / std::sqrt(1.0 - grs80::E2 * s * s);
    h = p / std::cos(phi) - big_n;
    phi = std::atan2(z, p * (1.0 - grs80::E2 * big_n / (big_n + h)));
  }
  return {h, phi * grs80::DEG_PER_RAD, lambda * grs80::DEG_PER_RAD};
}

}  // namespace

Result<GridGeodetic> geodetic_from_grid(const Georeference& georeference,
                                        const Length& easting,
                                        const Length& northing,
                                        const Length& height) {
  if (!georeference.geodetic_columns_are_imu) return grid_geodetic::ColumnsAsRead{};
  if (georeference.crs) return via_crs(*georeference.crs, easting, northing);
  // A ClassA anchor is turned away too: its fit shows a scale or rotation that no tangent plane
  // has, so via_anchor's geometry would not hold.
  if (georeference.anchor && (georeference.anchor->anchor_class == AnchorClass::ClassB ||
                              georeference.anchor->anchor_class == AnchorClass::ClassBDegraded)) {
    return via_anchor(*georeference.anchor, easting, northing, height);
  }
  return fail(ToolError::Refused{
      "G8 says this project's PosC Latitude/Longitude are the IMU point and not the camera, so "
      "every camera's geodetic position must be derived from its own Easting/Northing - and this "
      "project is class " +
      std::string(format_georef_class(georeference.georef_class)) +
      " with no identified CRS to invert and no usable local-to-geodetic anchor (G13). Writing "
      "the columns instead would be 70.1 mm out in an attitude-dependent direction, so nothing is "
      "written."});
}

}  // namespace kestry
