#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "band_raster.h"

namespace mesh_ortho {

// The placement applied to a local mesh, as the record shows it.
struct GeoreferenceRecord {
  double a = 1.0;
  double b = 0.0;
  double tx = 0.0;
  double ty = 0.0;
  double rotation_deg = 0.0;
  double scale = 1.0;
  std::optional<double> residual_rms_m;
  std::string source;
};

// The stats record of one run, `<PREFIX>_stats.json`; members in file order.
struct RenderRecord {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double gsd = 0.0;
  double x0 = 0.0;
  double y1 = 0.0;
  std::string linear_unit;
  std::string mesh_linear_unit;
  std::string linear_unit_source;
  std::optional<std::string> crs_wkt_linear_unit;
  bool crs_unit_verified = false;
  std::optional<std::uint16_t> epsg;
  // Said when `epsg`, as typed, names another realisation than the declared system's.
  std::optional<std::string> realisation_replaced;
  std::optional<GeoreferenceRecord> georeference;
  std::array<double, 3> srs_origin{};
  std::string z_datum;
  std::string z_datum_source;
  std::optional<std::string> z_disclosure;
  std::optional<double> zcut;
  std::string filter;
  std::uint64_t threads = 0;
  std::uint32_t tiles = 0;
  std::uint64_t vertices = 0;
  std::uint32_t atlases_decoded = 0;
  std::uint64_t texels_decoded = 0;
  std::uint64_t covered_pixels = 0;
  double coverage = 0.0;
  RenderStats stats;
  double seconds_parse = 0.0;
  double seconds_render = 0.0;
  double seconds_write = 0.0;
  double seconds_total = 0.0;
};

struct OrthoOptions;
struct OrthoExport;
struct UnitChoice;
struct OrthoGrid;
struct RenderSummary;

// What a run measured, for its record.
struct RunMeasures {
  std::uint64_t vertices = 0;
  std::uint64_t covered_pixels = 0;
  double seconds_parse = 0.0;
  double seconds_render = 0.0;
  double seconds_write = 0.0;  // provisional: the products are written after the record
};

struct ProductCrs;

// The warning on heights no system describes, said for where the products' system puts the
// mesh: NAVD88 and the mountain west only inside NAVD88's area of use, not for a mesh in Italy
// or one no system places. Heights a compound system describes keep their own words.
void disclose_raw_heights(RenderRecord& record, const ProductCrs& crs);

// The record of a run: its grid, units, label, placement, heights, filter, threads (of the
// current arena), the renderer's counters and the measures.
[[nodiscard]] RenderRecord build_render_record(const OrthoOptions& options,
                                               const OrthoExport& mesh,
                                               const UnitChoice& units,
                                               std::optional<std::uint16_t> epsg,
                                               const OrthoGrid& grid,
                                               std::optional<double> zcut,
                                               const RenderSummary& summary,
                                               const RunMeasures& measures);

// The record as pretty JSON: two-space indent, one member a line, no final line feed;
// non-finite floats as null.
[[nodiscard]] std::string render_record_json(const RenderRecord& record);

}  // namespace mesh_ortho
