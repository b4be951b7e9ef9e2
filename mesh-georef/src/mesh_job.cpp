/*
 * Runs the georeferencing step for one export: finds its files, reads the .crd, settles the
 * delivery unit, identifies the zone and gathers the results in a MeshJob. Reports go to the sink
 * as the stages pass, so a failure leaves the blocks of the earlier stages already written. An
 * error from a helper is wrapped in the GeorefError alternative for its stage.
 */
#include "mesh_job.h"

#include "base/utf8.h"
#include "delivery_unit.h"
#include "geo/crs_from_grid.h"
#include "georef_files.h"
#include "zone_report.h"

#include <fmt/format.h>

namespace mesh_georef {

std::expected<MeshJob, GeorefError> prepare_mesh_job(const std::filesystem::path& export_dir,
                                                     std::optional<kestry::GridUnit> asserted_unit,
                                                     std::optional<std::uint32_t> asserted_code,
                                                     kestry::EngineSink& sink,
                                                     bool mesh_declares) {
  auto found = discover_export(export_dir);
  if (!found) return std::unexpected(GeorefError{GeorefError::Export{std::move(found.error())}});
  report_export(*found, sink);
  if (!found->crd) return std::unexpected(GeorefError{GeorefError::NoCrd{found->dir, found->srs}});
  auto crd = read_crd(*found->crd);
  if (!crd) return std::unexpected(GeorefError{GeorefError::Crd{to_text(crd.error())}});
  sink.emit_line(
      fmt::format("  {} {}",
                  pad_right(kestry::display_path(path_under(*found->crd, found->dir)), 24),
                  crd->crsName),
      false);
  report_crd(*crd, sink);
  // The unit has to be settled before the zone: a false easting of 1640416.6667 is UTM's 500000 m
  // only when it is read in US survey feet.
  const auto unit = resolve_delivery_unit(asserted_unit, std::nullopt, found->dir, sink);
  auto zone = identify_zone(*crd, unit);
  if (!zone) return std::unexpected(GeorefError{GeorefError::Zone{std::move(zone.error())}});
  auto published = report_crs(*zone, unit, asserted_code, crd->geoidFile, sink, mesh_declares);
  if (!published) {
    return std::unexpected(GeorefError{GeorefError::Zone{std::move(published.error())}});
  }
  // report_crs has built the same Crs, so this cannot fail.
  auto crs = kestry::crs_from_grid(*zone->record, kestry::LinearUnit::Metre);
  MeshJob job;
  // Copied before the next line moves *found, which holds this path.
  job.crd_path = *found->crd;
  job.mesh_export = std::move(*found);
  job.crd = std::move(*crd);
  job.crs = std::move(*crs);
  job.label = std::move(published->label);
  job.wkt = std::move(published->wkt);
  job.code = published->code;
  job.zone = *zone;
  job.unit = unit;
  return job;
}

}  // namespace mesh_georef
