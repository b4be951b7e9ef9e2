#pragma once

// An export whose metadata.xml names its system "EPSG:n" by a code EPSG has deprecated still
// states its system: n's own definition in PROJ's database, as a WKT would spell it. GDAL reads
// a deprecated code in a GeoTIFF's keys as its replacement, which can lie kilometres from that
// definition, so n itself never labels the products.

#include "geo/core_types.h"
#include "geo/deprecated_reading.h"
#include "geo/epsg_catalog.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mesh_ortho {

// What a refusal says before the options that give the deprecated definition itself as the
// grid the mesh stays on; the window, which has no field for them, says where they are given.
inline constexpr std::string_view OWN_DEFINITION_WAY_LEAD =
    "give it as the grid the mesh stays on: ";

struct DeprecatedDeclaration {
  std::uint32_t code = 0;  // the n of metadata.xml's "EPSG:n"
  kestry::EpsgDeprecation deprecation;
};

// None for an <SRS> that is a WKT, a local frame, or a code in force.
[[nodiscard]] std::optional<DeprecatedDeclaration> deprecated_declaration(
    const std::optional<std::string>& srs);

// What names the products of such an export whose numbers are in `mesh_unit`, and the line
// saying so: the deprecation, what replaces the code and whether it is the same system.
struct DeprecatedLabel {
  std::optional<std::string> wkt;     // the system the numbers are in
  std::optional<std::uint16_t> code;  // the GeoTIFF keys' code; none: they spell the system out
  std::string line;
};

// Without a typed code: n's definition, its keys carrying a replacement that is the same
// system, or else that definition spelled out. A code typed must be that very system, or one of
// the codes that replace n: the operator's word that the numbers are on it, which then names
// them. Any other typed code is refused, naming both systems.
[[nodiscard]] std::expected<DeprecatedLabel, std::string> deprecated_declared_label(
    const DeprecatedDeclaration& declared,
    kestry::GridUnit mesh_unit,
    std::optional<std::uint32_t> typed);

// What a placement that keeps the numbers of such an export but labels them with another
// system is told to do: the deprecated definition may lie far from where the numbers are, so
// not that. A replacement the placement's WKT is the very system of is given as --epsg, which
// the run holds to where it puts the numbers; else the run without a placement says which
// reading fits them.
[[nodiscard]] std::string deprecated_kept_way(const DeprecatedDeclaration& declared,
                                              const std::string& placement_wkt,
                                              kestry::GridUnit mesh_unit);

// Once the extent of the numbers is known (in `mesh_unit`): the refusal of products on the
// deprecated code's own definition where no replacement puts the mesh within `pixel_m` of it,
// or another offered replacement puts it elsewhere, naming which reading fits the mesh and
// giving a way on for each; of a typed replacement that run would not offer; and of a code typed
// for the definition itself where that run would not write on it. None when the run goes on.
[[nodiscard]] std::optional<std::string> deprecated_place_refusal(
    const DeprecatedDeclaration& declared,
    kestry::GridUnit mesh_unit,
    std::optional<std::uint32_t> typed,
    const kestry::NumbersExtent& extent,
    double pixel_m);

// The tail of the line of a run that goes on with no code typed and names the products by the
// deprecated definition: the replacements of another system whose reading fits the numbers,
// each a code the next run takes. Empty otherwise.
[[nodiscard]] std::string deprecated_place_offers(const DeprecatedDeclaration& declared,
                                                  kestry::GridUnit mesh_unit,
                                                  std::optional<std::uint32_t> typed,
                                                  const kestry::NumbersExtent& extent,
                                                  double pixel_m);

}  // namespace mesh_ortho
