/*
 * Builds the stats record of a run and turns it into JSON. build_render_record copies the grid,
 * units, placement, counters and timings into a RenderRecord and has describe_heights word what
 * the heights are measured from. disclose_raw_heights may then replace that wording once the
 * products' system is known, so it has to run after the build and before the record is serialised.
 * render_record_json only reads the finished record.
 */
#include "render_record.h"

#include "base/json.h"
#include "base/number_text.h"
#include "geo/declared_system.h"
#include "geo/epsg_catalog.h"
#include "mesh_export.h"
#include "ortho_args.h"
#include "raster.h"
#include "tiff_writer.h"
#include "tile_renderer.h"
#include "unit_choice.h"

#include <cmath>

#include <fmt/format.h>
#include <tbb/task_arena.h>

namespace mesh_ortho {
namespace {

// Writes null for an absent value, because the key is already out by then and needs a value after
// it.
void optional_number(kestry::JsonWriter& w, const std::optional<double>& value) {
  if (value) w.number_value(*value);
  else w.null_value();
}

void optional_string(kestry::JsonWriter& w, const std::optional<std::string>& value) {
  if (value) w.string_value(*value);
  else w.null_value();
}

// 180 / pi, for the radians std::atan2 returns.
constexpr double DEGREES_PER_RADIAN = 57.29577951308232;
// Also serves as a marker: disclose_raw_heights recognises a record whose heights nothing
// describes by comparing against this exact text.
constexpr const char* Z_DISCLOSURE =
    "DSM z is raw mesh height; no geoid model applied; NAVD88 conversion NOT performed. "
    "Ellipsoidal heights differ from orthometric by tens of metres in the mountain west.";
// The same warning where nothing puts the mesh in the United States, whose height datum and
// mountains the one above names.
constexpr const char* Z_DISCLOSURE_ELSEWHERE =
    "DSM z is raw mesh height; no geoid model applied; no height converted to another datum. "
    "Ellipsoidal heights differ from orthometric by up to tens of metres.";
// NAVD88 height: its area of use, Mexico, the United States and Alaska, is where its name means
// something to the crew.
constexpr std::uint32_t NAVD88_HEIGHT = 5703;

// Returns an owned string so that it can be joined with + into the longer phrases below.
std::string unit_name(kestry::GridUnit unit) { return std::string(kestry::grid_unit_name(unit)); }

// What the heights are measured from: a compound system's heights as the products carry them,
// else nothing known.
void describe_heights(RenderRecord& record, const OrthoExport& mesh, const UnitChoice& units) {
  // As the tile merger's georef.txt says of the same mesh's heights.
  record.z_datum = std::string(kestry::UNSTATED_HEIGHTS);
  // These three values stand unless one of the two branches below replaces them, which happens
  // only when the units carry declared or accepted heights.
  record.z_datum_source = "metadata.xml names no height system";
  record.z_disclosure = Z_DISCLOSURE;
  // The source is named by the most specific thing at hand: the compound code, else the pair of
  // codes, else the bare WKT. The text is used only in the branches that found heights.
  const auto compound = srs_compound_code(mesh.srs);
  const std::string declared_by =
      compound ? fmt::format("metadata.xml's EPSG:{} (the height part of that compound system)",
                             *compound)
      : mesh.srs_pair ? fmt::format("metadata.xml's {} (the height part of that compound system)",
                                    *mesh.srs_pair)
                      : std::string("metadata.xml WKT (the height part of its compound system)");
  // The system declares heights but units.heights is empty: the height unit comes from --units, so
  // the disclosure gives both that unit and the declared one.
  if (const auto& declared = units.declared_heights; declared && !units.heights) {
    record.z_datum = declared->name;
    record.z_datum_source = declared_by + ", taken in the unit --units gives";
    // The sentence mentions a conversion only when the two units differ; with equal units the
    // inserted text is empty.
    const bool carried = units.mesh_height_unit != units.height_unit;
    record.z_disclosure = fmt::format(
        "DSM z is the mesh's own height, taken in {} as --units says{}; the export's compound "
        "system declares it as {} in {}. This tool applied no geoid model and changed no height "
        "datum.",
        unit_name(units.mesh_height_unit),
        carried ? " and carried into " + unit_name(units.height_unit) + " with the grid" : "",
        declared->name,
        declared->unit ? unit_name(*declared->unit) : declared->unit_name);
    // Returns here so that the wording for heights taken as declared cannot overwrite this one.
    return;
  }
  // Heights taken as the system declares them. A set mesh_heights_name means the products carry
  // them in another unit than the mesh did, so both names are given; otherwise one name serves for
  // both.
  const auto& heights = units.heights;
  if (!heights) return;
  record.z_datum = heights->name;
  record.z_datum_source = declared_by;
  record.z_disclosure =
      units.mesh_heights_name
          ? fmt::format(
                "DSM z is the mesh's own height in {} as the export's compound system declares "
                "it, carried into {} ({}) with the grid; this tool applied no geoid model and "
                "changed no height datum.",
                *units.mesh_heights_name,
                unit_name(units.height_unit),
                heights->name)
          : fmt::format(
                "DSM z is the mesh's own height in {} ({}), as the export's compound system "
                "declares it; this tool applied no geoid model and converted no height.",
                heights->name,
                unit_name(units.height_unit));
}

// Where the products' system puts the middle of their grid, in degrees; none without a system.
std::optional<std::pair<double, double>> grid_middle(const RenderRecord& record,
                                                     const ProductCrs& crs) {
  // x0 is the west edge and y1 the north edge, so the middle lies east of one and south of the
  // other. With x0 500000, y1 4000000, gsd 0.5 and 2000 x 1000 pixels it is 500500, 3999750.
  const double e = record.x0 + record.gsd * record.width / 2.0;
  const double n = record.y1 - record.gsd * record.height / 2.0;
  // The code takes precedence over the WKT when a system has both.
  if (crs.epsg) return kestry::epsg_lon_lat(*crs.epsg, e, n);
  if (crs.wkt) return kestry::wkt_lon_lat(*crs.wkt, e, n);
  return std::nullopt;
}

}  // namespace

// Swaps the general warning for the one without NAVD88 unless the middle of the grid lies inside
// that datum's area of use. Only the middle is tested, so a grid straddling the edge of the area
// goes by its centre.
void disclose_raw_heights(RenderRecord& record, const ProductCrs& crs) {
  // Compares the text itself, not a pointer. Any other wording, or none, is left alone, so a
  // second call after a swap changes nothing.
  if (record.z_disclosure != Z_DISCLOSURE) return;
  const auto middle = grid_middle(record, crs);
  const auto area = kestry::epsg_area_of_use(NAVD88_HEIGHT);
  // An unknown middle or an unknown area counts as not American, which gives the wording that
  // names no country's datum.
  const bool american = middle && area && kestry::inside_area(*area, middle->first, middle->second);
  if (!american) record.z_disclosure = Z_DISCLOSURE_ELSEWHERE;
}

RenderRecord build_render_record(const OrthoOptions& options,
                                 const OrthoExport& mesh,
                                 const UnitChoice& units,
                                 std::optional<std::uint16_t> epsg,
                                 const OrthoGrid& grid,
                                 std::optional<double> zcut,
                                 const RenderSummary& summary,
                                 const RunMeasures& measures) {
  // Both sides become double before the product, which would wrap in 32 bits for a large grid.
  const double pixels = static_cast<double>(grid.width) * static_cast<double>(grid.height);
  // realisation_replaced is not set here; run_ortho fills it in on the returned record.
  RenderRecord record;
  record.width = grid.width;
  record.height = grid.height;
  record.gsd = grid.gsd;
  record.x0 = grid.x0;
  record.y1 = grid.y1;
  // A grid in a unit near one of the three (the German legal metre) keeps its numbers in it:
  // the record names that unit, as the CRS line does.
  record.linear_unit = products_unit_name(units);
  record.mesh_linear_unit = mesh_unit_name(units);
  record.linear_unit_source = units.source;
  record.crs_wkt_linear_unit = units.crs_wkt_linear_unit;
  record.crs_unit_verified = false;
  record.epsg = epsg;
  if (const auto& geo = options.georeference) {
    // Filled by position, so the order must match GeoreferenceRecord's members: swapping two of
    // the doubles would still compile. Rotation and scale are derived from a and b: a = 3, b = 4
    // gives a scale of 5 and a rotation of about 53.13 degrees.
    record.georeference = GeoreferenceRecord{geo->a,
                                             geo->b,
                                             geo->tx,
                                             geo->ty,
                                             std::atan2(geo->b, geo->a) * DEGREES_PER_RADIAN,
                                             std::hypot(geo->a, geo->b),
                                             geo->residual_rms_m,
                                             geo->source};
  }
  record.srs_origin = mesh.srs_origin;
  // Needs the mesh and units only. The choice that depends on where the grid lies is left to
  // disclose_raw_heights.
  describe_heights(record, mesh, units);
  record.zcut = zcut;
  record.filter = options.nearest ? "nearest" : "bilinear";
  // Reads the arena the caller is in, so the build has to run inside the arena that did the
  // rendering for the figure to describe it.
  record.threads = static_cast<std::uint64_t>(tbb::this_task_arena::max_concurrency());
  record.tiles = summary.tiles;
  record.vertices = measures.vertices;
  record.atlases_decoded = summary.atlases_decoded;
  record.texels_decoded = summary.texels_decoded;
  record.covered_pixels = measures.covered_pixels;
  // A fraction, not a percentage: 250 covered pixels of 1000 give 0.25, which run_ortho multiplies
  // by 100 for its log. A grid without pixels gives 0 instead of dividing by zero.
  record.coverage = pixels > 0 ? static_cast<double>(measures.covered_pixels) / pixels : 0.0;
  record.stats = summary.stats;
  record.seconds_parse = measures.seconds_parse;
  record.seconds_render = measures.seconds_render;
  record.seconds_write = measures.seconds_write;
  // The write time was taken before the products were written, so this total can be smaller than
  // the one run_ortho logs at the end.
  record.seconds_total =
      (measures.seconds_render + measures.seconds_parse) + measures.seconds_write;
  return record;
}

// The order of the calls is the order of the members in the file, and each key must be followed by
// exactly one value. Absent values are written as null rather than left out, so every record has
// the same top-level keys.
std::string render_record_json(const RenderRecord& r) {
  kestry::JsonWriter w(&kestry::format_stats_json_number);
  w.begin_object();
  w.key("width");
  w.uint_value(r.width);
  w.key("height");
  w.uint_value(r.height);
  w.key("gsd");
  w.number_value(r.gsd);
  w.key("x0");
  w.number_value(r.x0);
  w.key("y1");
  w.number_value(r.y1);
  w.key("linear_unit");
  w.string_value(r.linear_unit);
  w.key("mesh_linear_unit");
  w.string_value(r.mesh_linear_unit);
  w.key("linear_unit_source");
  w.string_value(r.linear_unit_source);
  w.key("crs_wkt_linear_unit");
  optional_string(w, r.crs_wkt_linear_unit);
  w.key("crs_unit_verified");
  w.bool_value(r.crs_unit_verified);
  w.key("epsg");
  if (r.epsg) w.uint_value(*r.epsg);
  else w.null_value();
  w.key("realisation_replaced");
  optional_string(w, r.realisation_replaced);
  w.key("georeference");
  // Either the whole nested object or a single null; readers have to test for null before looking
  // up its members.
  if (r.georeference) {
    const auto& g = *r.georeference;
    w.begin_object();
    w.key("a");
    w.number_value(g.a);
    w.key("b");
    w.number_value(g.b);
    w.key("tx");
    w.number_value(g.tx);
    w.key("ty");
    w.number_value(g.ty);
    w.key("rotation_deg");
    w.number_value(g.rotation_deg);
    w.key("scale");
    w.number_value(g.scale);
    w.key("residual_rms_m");
    optional_number(w, g.residual_rms_m);
    w.key("source");
    w.string_value(g.source);
    w.end_object();
  } else {
    w.null_value();
  }
  w.key("srs_origin");
  w.begin_array();
  for (double v : r.srs_origin) w.number_value(v);
  w.end_array();
  w.key("z_datum");
  w.string_value(r.z_datum);
  w.key("z_datum_source");
  w.string_value(r.z_datum_source);
  w.key("z_disclosure");
  optional_string(w, r.z_disclosure);
  w.key("zcut");
  optional_number(w, r.zcut);
  w.key("filter");
  w.string_value(r.filter);
  w.key("threads");
  w.uint_value(r.threads);
  w.key("tiles");
  w.uint_value(r.tiles);
  w.key("vertices");
  w.uint_value(r.vertices);
  w.key("atlases_decoded");
  w.uint_value(r.atlases_decoded);
  w.key("texels_decoded");
  w.uint_value(r.texels_decoded);
  w.key("covered_pixels");
  w.uint_value(r.covered_pixels);
  w.key("coverage");
  w.number_value(r.coverage);
  // The renderer's counters sit in an object of their own, closed before the timings so that those
  // land at the top level again.
  w.key("stats");
  w.begin_object();
  w.key("triangles");
  w.uint_value(r.stats.triangles);
  w.key("drawn");
  w.uint_value(r.stats.drawn);
  w.key("candidates");
  w.uint_value(r.stats.candidates);
  w.key("inside");
  w.uint_value(r.stats.inside);
  w.key("clipped");
  w.uint_value(r.stats.clipped);
  w.key("written");
  w.uint_value(r.stats.written);
  w.end_object();
  w.key("seconds_parse");
  w.number_value(r.seconds_parse);
  w.key("seconds_render");
  w.number_value(r.seconds_render);
  w.key("seconds_write");
  w.number_value(r.seconds_write);
  w.key("seconds_total");
  w.number_value(r.seconds_total);
  w.end_object();
  // Taken only after the outer object is closed, so the text is a complete document.
  return w.take();
}

}  // namespace mesh_ortho
