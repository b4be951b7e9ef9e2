#pragma once

#include "geo/core_types.h"

#include <cstdint>
#include <optional>
#include <string>

namespace mesh_georef {

// Where a mesh left in its local frame lies on the delivery grid. Local metres (x, y) map to
// grid coordinates in the delivery unit: E = a x - b y + tx, N = b x + a y + ty.
struct MeshGeoreference {
  double a = 1.0;
  double b = 0.0;
  double tx = 0.0;
  double ty = 0.0;
  std::optional<double> residual_rms_m;
  std::string wkt;
  std::string source;
  std::optional<std::uint16_t> epsg;
  kestry::GridUnit unit = kestry::GridUnit::Metre;
  // The unit of the mesh coordinates it maps: metres for a tie of a scanner's local frame; an
  // export's own unit when its own coordinates are only carried into another unit; none when
  // it maps the mesh's coordinates in the unit the renderer finds them in (a placement given
  // on the command line).
  std::optional<kestry::GridUnit> local_unit = kestry::GridUnit::Metre;
};

// Delivery units per metre, from the exact definitions (1200/3937 m and 0.3048 m).
[[nodiscard]] double units_per_metre(kestry::GridUnit unit);

// The placement of a locked similarity (a, b, tx, ty in metres) in the delivery unit.
[[nodiscard]] MeshGeoreference make_mesh_georeference(double a_m,
                                                      double b_m,
                                                      double tx_m,
                                                      double ty_m,
                                                      kestry::GridUnit unit,
                                                      std::optional<double> residual_rms_m,
                                                      std::string wkt,
                                                      std::string source,
                                                      std::optional<std::uint64_t> authority_code);

// "recovered by mesh-georef from {} paired GNSS epochs (best fix quality {}), residual rms
// {:.3} m: metre-class, not survey grade"
[[nodiscard]] std::string tie_source_text(std::uint64_t pairs,
                                          std::uint32_t best_fix_quality,
                                          double residual_rms_m);

}  // namespace mesh_georef
