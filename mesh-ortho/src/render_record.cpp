#include "render_record.h"

#include "base/json.h"
#include "base/number_text.h"

namespace mesh_ortho {
namespace {

void optional_number(kestry::JsonWriter& w, const std::optional<double>& value) {
  if (value) w.number_value(*value);
  else w.null_value();
}

void optional_string(kestry::JsonWriter& w, const std::optional<std::string>& value) {
  if (value) w.string_value(*value);
  else w.null_value();
}

}  // namespace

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
  w.key("georeference");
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
  return w.take();
}

}  // namespace mesh_ortho
