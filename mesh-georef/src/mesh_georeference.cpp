/*
 * Turns a similarity solved in metres into a placement in the delivery unit, and words the
 * sentence that tells how a tie was made. The four coefficients share one factor from
 * units_per_metre, so the placement takes local metres straight to grid coordinates in metres or
 * feet.
 */
#include "mesh_georeference.h"

#include <fmt/format.h>

#include <utility>

#include "base/number_text.h"

namespace mesh_georef {
double units_per_metre(kestry::GridUnit unit) {
  switch (unit) {
    case kestry::GridUnit::Metre:
      return 1.0;
    case kestry::GridUnit::UsSurveyFoot:
      return 1.0 / (1200.0 / 3937.0);  // 3.2808333333333337, the reciprocal of the foot
    case kestry::GridUnit::InternationalFoot:
      return 10000.0 / 3048.0;
  }
  // Reached only by a value outside the enumerators, which then leaves the coefficients in metres.
  return 1.0;
}

MeshGeoreference make_mesh_georeference(double a_m,
                                        double b_m,
                                        double tx_m,
                                        double ty_m,
                                        kestry::GridUnit unit,
                                        std::optional<double> residual_rms_m,
                                        std::string wkt,
                                        std::string source,
                                        std::optional<std::uint64_t> authority_code) {
  const double k = units_per_metre(unit);
  MeshGeoreference g;
  // The rotation terms are scaled as well as the shift, because the input stays in metres: with
  // a_m = 1, 100 m becomes 328.083 US survey feet. The residual is kept in metres.
  g.a = a_m * k;
  g.b = b_m * k;
  g.tx = tx_m * k;
  g.ty = ty_m * k;
  g.residual_rms_m = residual_rms_m;
  g.wkt = std::move(wkt);
  g.source = std::move(source);
  // A larger code would wrap in the 16-bit field, 65536 becoming 0, so epsg is left empty instead.
  if (authority_code && *authority_code < 65536) {
    g.epsg = static_cast<std::uint16_t>(*authority_code);
  }
  g.unit = unit;
  return g;
}

std::string tie_source_text(std::uint64_t pairs,
                            std::uint32_t best_fix_quality,
                            double residual_rms_m) {
  return fmt::format(
      "recovered by mesh-georef from {} paired GNSS epochs (best fix quality {}), residual rms "
      "{} m: metre-class, not survey grade",
      pairs,
      best_fix_quality,
      kestry::format_fixed(residual_rms_m, 3));
}

}  // namespace mesh_georef
