#pragma once

#include "geo/core_types.h"
#include "geo/tool_error.h"
#include "georef/grid_kind.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kestry {

struct Project;

enum class AnchorClass : std::uint8_t {
  ClassA = 0,          // the grid is a projection: it has its own scale or rotation
  ClassB = 1,          // a tangent plane reproduced to a hundredth of a millimetre
  ClassBDegraded = 2,  // a tangent plane reproduced to within 1 mm only
  Refused = 3,         // no tangent plane fits
};

// The local-to-geodetic anchor: a GRS80 east-north-up tangent plane at the first station and
// the translation that carries it onto the grid columns.
struct Anchor {
  std::string model = "ENU_TANGENT_TRANSLATION";
  std::string ellipsoid = "GRS80";
  AnchorClass anchor_class = AnchorClass::Refused;
  double tangent_lat_deg = 0.0;
  double tangent_lon_deg = 0.0;
  double tangent_h_ell_m = 0.0;
  std::array<double, 3> translation_m{};  // east, north, up: grid minus tangent plane
  double residual_max_mm = 0.0;
  double residual_rms_mm = 0.0;
  double scale_ppm = 0.0;
  double rotation_from_identity_deg = 0.0;  // never negative
  std::uint64_t n_rows = 0;
  bool lever_applied = false;
};

struct TangentPoint {
  double lat_deg = 0.0;
  double lon_deg = 0.0;
  double h_ell_m = 0.0;
};

struct EnuFit {
  std::array<double, 3> translation_m{};
  double residual_max_mm = 0.0;
  double residual_rms_mm = 0.0;
  double scale_ppm = 0.0;
  double rotation_from_identity_deg = 0.0;
  std::uint64_t n_rows = 0;
  bool lever_applied = false;
};

// "ClassA", "ClassB", "ClassBDegraded", "Refused".
[[nodiscard]] std::string_view anchor_class_name(AnchorClass anchor_class);

// None when the project has no frame.
[[nodiscard]] Result<std::optional<Anchor>> fit_anchor(const Project& project);

[[nodiscard]] Result<EnuFit> fit_enu_translation(const Project& project,
                                                 const TangentPoint& tangent,
                                                 bool lever);

// The G13 verdict on the anchor, or on its absence. `kind` is what the identification judged
// the Easting/Northing to be and `identified` whether G2 passed: a projection's verdict says
// which grid, if any, G2 identified.
[[nodiscard]] GuardVerdict anchor_verdict(const std::optional<Anchor>& anchor,
                                          GridKind kind = GridKind::TableGrid,
                                          bool identified = true);

[[nodiscard]] Anchor clone_anchor(const Anchor& anchor);

}  // namespace kestry
