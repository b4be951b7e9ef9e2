#pragma once

#include "geo/core_types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mesh_ortho {

// The WKT the .prj files carry when no georeference places the mesh: the export's own <SRS>
// WKT; for an <SRS> of "EPSG:n", the grid table's WKT of n when n's unit is `mesh_unit` (an
// operator's --units that says otherwise leaves the system unnamed); none for a local frame.
[[nodiscard]] std::optional<std::string> export_products_wkt(const std::optional<std::string>& srs,
                                                             kestry::GridUnit mesh_unit);

// The code the GeoTIFF keys carry when the operator gives none: the export's own "EPSG:n" when
// it fits a GeoKey and, where the grid table holds it, is in `mesh_unit`; none for a WKT,
// which carries only parameters.
[[nodiscard]] std::optional<std::uint16_t> export_products_code(
    const std::optional<std::string>& srs, kestry::GridUnit mesh_unit);

}  // namespace mesh_ortho

namespace mesh_ortho {

// The projection a WKT 1 text spells out: its PROJECTION name and PARAMETER values, names as
// written; none when the text names no projection.
struct WktProjection {
  std::string method;
  std::vector<std::pair<std::string, double>> parameters;
};
[[nodiscard]] std::optional<WktProjection> wkt_projection(std::string_view wkt);

// What the products' system is, for holding a code against it.
struct ProductsSystem {
  kestry::GridUnit unit = kestry::GridUnit::Metre;  // the products' unit
  bool placed = false;             // a georeference carries the mesh onto a grid in `unit`
  std::optional<std::string> wkt;  // the WKT the .prj files carry
  std::optional<std::uint32_t> declared_code;  // the export's own "EPSG:n"
};

// A code for the GeoTIFF keys held against the products' system: a refusal when the grid table
// shows it cannot be that system (another unit, another projection, another registered grid),
// naming both; a note when the table does not hold it, so nothing can check it.
struct CodeCheck {
  std::optional<std::string> refusal;
  std::optional<std::string> note;
};
[[nodiscard]] CodeCheck check_products_code(std::uint32_t code, const ProductsSystem& system);

}  // namespace mesh_ortho
