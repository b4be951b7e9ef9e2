#pragma once

// Products that keep a mesh's own numbers, only carrying them into another unit, are in the
// system the mesh declares: that system, in the products' unit, is their one true label.

#include "geo/core_types.h"
#include "mesh_georeference.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mesh_ortho {

// The system a mesh's numbers are in, as products in `unit` are labelled.
struct OwnSystem {
  std::string wkt;  // the mesh's own text in its own unit; else PROJ's definition in `unit`
  std::optional<std::uint32_t> code;  // the EPSG code in force PROJ finds for it, when one is
  std::string name;                   // "WGS 84 / UTM zone 10N", with the unit when it changed
};

// `own_wkt`: the mesh's system, its numbers in `mesh_unit` (as `export_products_wkt` gives
// it). None when PROJ cannot read it as a projected grid in `mesh_unit`.
[[nodiscard]] std::optional<OwnSystem> own_system_in_unit(std::string_view own_wkt,
                                                          kestry::GridUnit mesh_unit,
                                                          kestry::GridUnit unit);

// Whether a placement keeps the mesh's numbers: no rotation, no shift, and a scale that is
// only the ratio of `mesh_unit` to the placement's unit.
[[nodiscard]] bool keeps_mesh_numbers(const mesh_georef::MeshGeoreference& geo,
                                      kestry::GridUnit mesh_unit);

// For a placement that keeps the numbers of a mesh in `own_wkt`: the refusal, naming both, of
// a placement system PROJ finds different from the mesh's own in the placement's unit; none
// when they are one, or when the placement moves the numbers. `way_on`, where given, is what
// the refusal tells to do in place of labelling them with the mesh's own system.
[[nodiscard]] std::optional<std::string> check_kept_system(std::string_view own_wkt,
                                                           kestry::GridUnit mesh_unit,
                                                           const mesh_georef::MeshGeoreference& geo,
                                                           std::string_view way_on = {});

}  // namespace mesh_ortho
