#pragma once

#include "crd_reader.h"
#include "geo/core_types.h"
#include "geo/grid_registry.h"

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mesh_georef {

// The registry grid a .crd describes, and the code to publish for the wanted unit.
struct ZoneMatch {
  const kestry::GridRecord* record = nullptr;       // a row of the registry searched
  const kestry::GridCode* code = nullptr;           // one of record->codes, or null
  std::optional<std::string_view> realisation;      // the datum realisation the geoid implies
  kestry::GridUnit unit = kestry::GridUnit::Metre;  // the unit the .crd's false origin is in
};

// The grid of GRID_REGISTRY whose parameters are the .crd's. `wanted` (the delivery unit)
// chooses the code, never the grid. The error is the text shown to the operator.
[[nodiscard]] std::expected<ZoneMatch, std::string> identify_zone(const CrdSystem& crd,
                                                                  kestry::GridUnit wanted);

// identify_zone over another table (the not-a-zone text still counts GRID_REGISTRY's grids).
[[nodiscard]] std::expected<ZoneMatch, std::string> identify_zone_in(
    std::span<const kestry::GridRecord> registry, const CrdSystem& crd, kestry::GridUnit wanted);

// The datum realisation a geoid model file is published on, e.g. "NAD83(2011)" for GEOID18 of
// the conterminous states; none for anything else.
[[nodiscard]] std::optional<std::string_view> realisation_of_geoid(std::string_view geoid_file);

// Where the published realisation comes from, in words. `mesh_declares`: metadata.xml names
// the system of the mesh's own numbers, which then names the datum where the job does not.
[[nodiscard]] std::string describe_datum_realisation(const ZoneMatch& match,
                                                     bool asserted,
                                                     std::string_view geoid_file,
                                                     kestry::GridUnit unit,
                                                     bool mesh_declares = false);

// "metres", "US survey feet", "international feet".
[[nodiscard]] std::string_view grid_unit_plural(kestry::GridUnit unit);

}  // namespace mesh_georef
