/*
 * Turns a Georeference into one JSON object on a JsonWriter that the caller supplies.
 * write_georeference_json lays out the outer object and passes the CRS, the identification and the
 * anchor to helpers that go on with the same writer, so call order is output order. A key must be
 * followed by exactly one value before the next key: some helpers write both, others write just
 * the value and rely on the caller for the key. An empty optional becomes null with its key kept.
 */
#include "manifest/manifest_json.h"
#include "manifest/manifest_names.h"

#include <string_view>
#include <variant>

namespace kestry {

namespace {

using namespace manifest_names;

// Writes its own key as well as the object, so it needs an open object in which no key is waiting
// for a value.
void write_ellipsoid(JsonWriter& w, const Ellipsoid& e) {
  w.key("ellipsoid");
  w.begin_object();
  w.key("semi_major_axis_m");
  w.number_value(e.semi_major_axis_m);
  w.key("inverse_flattening");
  w.number_value(e.inverse_flattening);
  w.end_object();
}

void write_number(JsonWriter& w, std::string_view key, double v) {
  w.key(key);
  w.number_value(v);
}

// The pair is stored by position, name first and figure second: "grid A" with 12.5 becomes ["grid
// A",12.5]. The order is therefore part of the format.
void write_named_residual(JsonWriter& w,
                          std::string_view key,
                          const std::optional<NamedResidual>& v) {
  w.key(key);
  if (!v) {
    w.null_value();
    return;
  }
  w.begin_array();
  w.string_value(v->first);
  w.number_value(v->second);
  w.end_array();
}

void write_optional_code(JsonWriter& w,
                         std::string_view key,
                         const std::optional<std::uint32_t>& v) {
  w.key(key);
  // Presence decides, not the number: a stored 0 is written as 0, and only an empty optional
  // becomes null.
  if (v) {
    w.uint_value(*v);
  } else {
    w.null_value();
  }
}

// TmParams and Lcc1spParams share their keys.
template <class P>
void write_tm_like(JsonWriter& w, const P& p) {
  w.begin_object();
  write_number(w, "latitude_of_origin_deg", p.latitude_of_origin_deg);
  write_number(w, "central_meridian_deg", p.central_meridian_deg);
  write_number(w, "scale_factor", p.scale_factor);
  w.key("false_easting");
  write_length_json(w, p.false_easting);
  w.key("false_northing");
  write_length_json(w, p.false_northing);
  write_ellipsoid(w, p.ellipsoid);
  w.end_object();
}

void write_projection(JsonWriter& w, const Projection& projection) {
  // This case leaves before begin_object because it is written as a bare string, while the other
  // projections become an object with a single key, their name, over the parameters.
  if (std::holds_alternative<LocalFrame>(projection)) {
    w.string_value("LocalFrame");
    return;
  }
  w.begin_object();
  // The variant index picks the name, so PROJECTIONS has to follow the order of the alternatives
  // in Projection. Reordering one alone would put a wrong name over correct parameters.
  w.key(PROJECTIONS[projection.index()].name);
  if (const auto* lcc2 = std::get_if<Lcc2spParams>(&projection)) {
    w.begin_object();
    write_number(w, "latitude_of_origin_deg", lcc2->latitude_of_origin_deg);
    write_number(w, "central_meridian_deg", lcc2->central_meridian_deg);
    write_number(w, "standard_parallel_1_deg", lcc2->standard_parallel_1_deg);
    write_number(w, "standard_parallel_2_deg", lcc2->standard_parallel_2_deg);
    w.key("false_easting");
    write_length_json(w, lcc2->false_easting);
    w.key("false_northing");
    write_length_json(w, lcc2->false_northing);
    write_ellipsoid(w, lcc2->ellipsoid);
    w.end_object();
  } else if (const auto* lcc1 = std::get_if<Lcc1spParams>(&projection)) {
    write_tm_like(w, *lcc1);
  } else {
    // An alternative added to Projection without a branch of its own ends up here, where std::get
    // throws std::bad_variant_access after the object has been opened.
    write_tm_like(w, std::get<TmParams>(projection));
  }
  w.end_object();
}

void write_crs(JsonWriter& w, const Crs& crs) {
  w.begin_object();
  write_optional_code(w, "epsg", crs.epsg);
  w.key("name");
  w.string_value(crs.name);
  w.key("unit");
  // The enumerator's value is used as the table index with no range check, so LINEAR_UNITS needs
  // an entry for each enumerator, in the same order.
  w.string_value(LINEAR_UNITS[static_cast<std::size_t>(crs.unit)]);
  w.key("label_code_realisation");
  w.string_value(crs.label_code_realisation);
  write_optional_code(w, "geodetic_epsg", crs.geodetic_epsg);
  w.key("projection");
  write_projection(w, crs.projection);
  w.end_object();
}

void write_identification(JsonWriter& w, const CrsIdentification& id) {
  w.begin_object();
  w.key("identified_grid");
  w.begin_array();
  for (const auto& g : id.identified_grid) w.string_value(g);
  w.end_array();
  w.key("identified_epsg_label");
  if (id.identified_epsg_label) {
    w.string_value(*id.identified_epsg_label);
  } else {
    w.null_value();
  }
  w.key("identified_epsg_candidates");
  w.begin_array();
  // Each candidate becomes a three-element array in the order code, unit, datum. With no
  // candidates the key still gets an empty array, not null.
  for (const auto& [code, unit, datum] : id.identified_epsg_candidates) {
    w.begin_array();
    w.uint_value(code);
    w.string_value(unit);
    w.string_value(datum);
    w.end_array();
  }
  w.end_array();
  w.key("identified_from");
  w.string_value(id.identified_from);
  write_number(w, "identification_residual_mm", id.identification_residual_mm);
  w.key("n_candidates_executed");
  w.uint_value(id.n_candidates_executed);
  write_named_residual(w, "nearest_rejected", id.nearest_rejected);
  w.key("table_snapshot");
  w.string_value(id.table_snapshot);
  w.key("parameters_from");
  w.string_value(id.parameters_from);
  w.key("caveat");
  w.string_value(id.caveat);
  w.end_object();
}

void write_anchor(JsonWriter& w, const Anchor& a) {
  w.begin_object();
  w.key("model");
  w.string_value(a.model);
  w.key("ellipsoid");
  w.string_value(a.ellipsoid);
  w.key("class");
  w.string_value(ANCHOR_CLASSES[static_cast<std::size_t>(a.anchor_class)]);
  write_number(w, "tangent_lat_deg", a.tangent_lat_deg);
  write_number(w, "tangent_lon_deg", a.tangent_lon_deg);
  write_number(w, "tangent_h_ell_m", a.tangent_h_ell_m);
  w.key("translation_m");
  w.begin_array();
  for (const double t : a.translation_m) w.number_value(t);
  w.end_array();
  write_number(w, "residual_max_mm", a.residual_max_mm);
  write_number(w, "residual_rms_mm", a.residual_rms_mm);
  write_number(w, "scale_ppm", a.scale_ppm);
  write_number(w, "rotation_from_identity_deg", a.rotation_from_identity_deg);
  w.key("n_rows");
  w.uint_value(a.n_rows);
  w.key("lever_applied");
  w.bool_value(a.lever_applied);
  w.end_object();
}

}  // namespace

void write_georeference_json(JsonWriter& w, const Georeference& g) {
  w.begin_object();
  w.key("class");
  w.string_value(GEOREF_CLASSES[static_cast<std::size_t>(g.georef_class)]);
  w.key("crs");
  // crs, identification and anchor are tested separately, so any mix of objects and nulls can come
  // out. The helpers take plain references, which is why the test has to happen here.
  if (g.crs) {
    write_crs(w, *g.crs);
  } else {
    w.null_value();
  }
  w.key("identification");
  if (g.identification) {
    write_identification(w, *g.identification);
  } else {
    w.null_value();
  }
  write_number(w, "residual_m", g.residual_m);
  write_named_residual(w, "runner_up", g.runner_up);
  write_number(w, "convergence_deg", g.convergence_deg);
  write_number(w, "point_scale", g.point_scale);
  w.key("geodetic_columns_are_imu");
  w.bool_value(g.geodetic_columns_are_imu);
  w.key("geoid_separation");
  write_length_json(w, g.geoid_separation);
  write_number(w, "geoid_separation_sd_m", g.geoid_separation_sd_m);
  w.key("anchor");
  if (g.anchor) {
    write_anchor(w, *g.anchor);
  } else {
    w.null_value();
  }
  w.end_object();
}

}  // namespace kestry
