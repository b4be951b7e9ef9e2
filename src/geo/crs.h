#pragma once

#include "geo/core_types.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kestry {

struct Ellipsoid {
  double semi_major_axis_m = 0.0;
  double inverse_flattening = 0.0;
};

struct TmParams {
  double latitude_of_origin_deg = 0.0;
  double central_meridian_deg = 0.0;
  double scale_factor = 1.0;
  Length false_easting;   // in the Crs unit
  Length false_northing;  // in the Crs unit
  Ellipsoid ellipsoid;
};

struct Lcc1spParams {
  double latitude_of_origin_deg = 0.0;
  double central_meridian_deg = 0.0;
  double scale_factor = 1.0;
  Length false_easting;   // in the Crs unit
  Length false_northing;  // in the Crs unit
  Ellipsoid ellipsoid;
};

struct Lcc2spParams {
  double latitude_of_origin_deg = 0.0;  // latitude of the false origin
  double central_meridian_deg = 0.0;
  double standard_parallel_1_deg = 0.0;
  double standard_parallel_2_deg = 0.0;
  Length false_easting;   // in the Crs unit
  Length false_northing;  // in the Crs unit
  Ellipsoid ellipsoid;
};

// The coordinates are a local frame, not a projection: nothing can be projected through it.
struct LocalFrame {};

// Alternatives in this order: Lcc2sp, Lcc1sp, TransverseMercator, LocalFrame.
using Projection = std::variant<Lcc2spParams, Lcc1spParams, TmParams, LocalFrame>;

struct Crs {
  std::optional<std::uint32_t> epsg;
  std::string name;
  LinearUnit unit = LinearUnit::Metre;
  std::string label_code_realisation;
  std::optional<std::uint32_t> geodetic_epsg;
  Projection projection;
};

struct GeoidSeparation {
  std::string source;
  double separation_m = 0.0;  // median over the fixes
  double spread_m = 0.0;      // largest minus smallest
  std::size_t n_fixes = 0;
};

enum class PoslEulerConvention : std::uint8_t {
  RzNegHeadingRxPitchRyRoll = 0,
  RzPosHeadingRyPitchRxRoll = 1,
};

[[nodiscard]] std::string_view format_posl_euler_convention(PoslEulerConvention convention);

[[nodiscard]] Crs clone_crs(const Crs& crs);

}  // namespace kestry
