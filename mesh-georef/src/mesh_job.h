#pragma once

#include "base/engine_sink.h"
#include "crd_reader.h"
#include "export_discovery.h"
#include "geo/core_types.h"
#include "geo/crs.h"
#include "georef_error.h"
#include "zone_identify.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace mesh_georef {

// What the georeferencing step found and published for an export: the input of the tie.
struct MeshJob {
  MeshExport mesh_export;
  std::filesystem::path crd_path;
  CrdSystem crd;
  kestry::Crs crs;  // the zone's grid in metres
  std::string label;
  std::string wkt;
  std::optional<std::uint32_t> code;
  ZoneMatch zone;
  kestry::GridUnit unit = kestry::GridUnit::Metre;  // the delivery unit
};

// Discovers the export and reports it (EXPORT, CRD, UNIT and CRS blocks, in that order),
// identifying its zone in the delivery unit. The first failure ends the step. `mesh_declares`:
// metadata.xml names a system the mesh's own numbers are in, which the CRS block then says
// names the datum.
[[nodiscard]] std::expected<MeshJob, GeorefError> prepare_mesh_job(
    const std::filesystem::path& export_dir,
    std::optional<kestry::GridUnit> asserted_unit,
    std::optional<std::uint32_t> asserted_code,
    kestry::EngineSink& sink,
    bool mesh_declares = false);

}  // namespace mesh_georef
