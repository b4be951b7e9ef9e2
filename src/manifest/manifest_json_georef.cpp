#include <array>
#include <string_view>
#include <variant>

#include "manifest/manifest_json.h"
#include "manifest/manifest_read_util.h"

namespace kestry {

namespace {

using namespace manifest_read;

constexpr std::array<std::string_view, 2> LINEAR_UNITS = {"Metre", "UsSurveyFoot"};
constexpr std::array<std::string_view, 3> GEOREF_CLASSES = {"A", "B", "C"};
constexpr std::array<std::string_view, 4> ANCHOR_CLASSES = {
    "ClassA", "ClassB", "ClassBDegraded", "Refused"};
constexpr std::array<JsonVariant, 4> PROJECTIONS = {JsonVariant{"Lcc2sp", true},
                                                    JsonVariant{"Lcc1sp", true},
                                                    JsonVariant{"TransverseMercator", true},
                                                    JsonVariant{"LocalFrame", false}};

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

void write_named_residual(JsonWriter& w, std::string_view key, const std::optional<NamedResidual>& v) {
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

void write_optional_code(JsonWriter& w, std::string_view key, const std::optional<std::uint32_t>& v) {
  w.key(key);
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
  if (std::holds_alternative<LocalFrame>(projection)) {
    w.string_value("LocalFrame");
    return;
  }
  w.begin_object();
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

// ---- Readers ----------------------------------------------------------------------------

constexpr std::array LENGTH_FIELDS = {JsonField{"value"}, JsonField{"unit"}};
constexpr std::array ELLIPSOID_FIELDS = {JsonField{"semi_major_axis_m"},
                                         JsonField{"inverse_flattening"}};
constexpr std::array TM_FIELDS = {JsonField{"latitude_of_origin_deg"},
                                  JsonField{"central_meridian_deg"},
                                  JsonField{"scale_factor"},
                                  JsonField{"false_easting"},
                                  JsonField{"false_northing"},
                                  JsonField{"ellipsoid"}};
constexpr std::array LCC2_FIELDS = {JsonField{"latitude_of_origin_deg"},
                                    JsonField{"central_meridian_deg"},
                                    JsonField{"standard_parallel_1_deg"},
                                    JsonField{"standard_parallel_2_deg"},
                                    JsonField{"false_easting"},
                                    JsonField{"false_northing"},
                                    JsonField{"ellipsoid"}};
constexpr std::array CRS_FIELDS = {JsonField{"epsg", JsonPresence::Optional},
                                   JsonField{"name"},
                                   JsonField{"unit"},
                                   JsonField{"label_code_realisation"},
                                   JsonField{"geodetic_epsg", JsonPresence::Optional},
                                   JsonField{"projection"}};
constexpr std::array IDENTIFICATION_FIELDS = {
    JsonField{"identified_grid"},
    JsonField{"identified_epsg_label", JsonPresence::Optional},
    JsonField{"identified_epsg_candidates"},
    JsonField{"identified_from"},
    JsonField{"identification_residual_mm"},
    JsonField{"n_candidates_executed"},
    JsonField{"nearest_rejected", JsonPresence::Optional},
    JsonField{"table_snapshot"},
    JsonField{"parameters_from"},
    JsonField{"caveat"}};
constexpr std::array ANCHOR_FIELDS = {JsonField{"model"},
                                      JsonField{"ellipsoid"},
                                      JsonField{"class"},
                                      JsonField{"tangent_lat_deg"},
                                      JsonField{"tangent_lon_deg"},
                                      JsonField{"tangent_h_ell_m"},
                                      JsonField{"translation_m"},
                                      JsonField{"residual_max_mm"},
                                      JsonField{"residual_rms_mm"},
                                      JsonField{"scale_ppm"},
                                      JsonField{"rotation_from_identity_deg"},
                                      JsonField{"n_rows"},
                                      JsonField{"lever_applied"}};
constexpr std::array GEOREFERENCE_FIELDS = {
    JsonField{"class"},
    JsonField{"crs", JsonPresence::Optional},
    JsonField{"identification", JsonPresence::Optional},
    JsonField{"residual_m"},
    JsonField{"runner_up", JsonPresence::Optional},
    JsonField{"convergence_deg"},
    JsonField{"point_scale"},
    JsonField{"geodetic_columns_are_imu"},
    JsonField{"geoid_separation"},
    JsonField{"geoid_separation_sd_m"},
    JsonField{"anchor", JsonPresence::Optional}};
constexpr std::array GEOID_FIELDS = {JsonField{"source"},
                                     JsonField{"separation_m"},
                                     JsonField{"spread_m"},
                                     JsonField{"n_fixes"}};

JsonResult<void> length(JsonReader& r, Length& out) { return store(read_length_json(r), out); }

JsonResult<void> ellipsoid(JsonReader& r, Ellipsoid& out) {
  return r.read_record({"Ellipsoid", ELLIPSOID_FIELDS}, [&](std::size_t i) {
    return number(r, i == 0 ? out.semi_major_axis_m : out.inverse_flattening);
  });
}

template <class P>
JsonResult<void> tm_like(JsonReader& r, std::string_view name, P& p) {
  return r.read_record({name, TM_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0: return number(r, p.latitude_of_origin_deg);
      case 1: return number(r, p.central_meridian_deg);
      case 2: return number(r, p.scale_factor);
      case 3: return length(r, p.false_easting);
      case 4: return length(r, p.false_northing);
      default: return ellipsoid(r, p.ellipsoid);
    }
  });
}

JsonResult<void> lcc2(JsonReader& r, Lcc2spParams& p) {
  return r.read_record({"Lcc2spParams", LCC2_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0: return number(r, p.latitude_of_origin_deg);
      case 1: return number(r, p.central_meridian_deg);
      case 2: return number(r, p.standard_parallel_1_deg);
      case 3: return number(r, p.standard_parallel_2_deg);
      case 4: return length(r, p.false_easting);
      case 5: return length(r, p.false_northing);
      default: return ellipsoid(r, p.ellipsoid);
    }
  });
}

JsonResult<void> projection(JsonReader& r, Projection& out) {
  auto index = r.read_enum(PROJECTIONS, [&](std::size_t i) -> JsonResult<void> {
    if (i == 0) {
      Lcc2spParams p;
      KESTRY_JSON_TRY(lcc2(r, p));
      out = p;
    } else if (i == 1) {
      Lcc1spParams p;
      KESTRY_JSON_TRY(tm_like(r, "Lcc1spParams", p));
      out = p;
    } else {
      TmParams p;
      KESTRY_JSON_TRY(tm_like(r, "TmParams", p));
      out = p;
    }
    return {};
  });
  if (!index) return std::unexpected(std::move(index.error()));
  if (*index == 3) out = LocalFrame{};
  return {};
}

JsonResult<void> code(JsonReader& r, std::uint32_t& out) { return store(r.read_u32(), out); }

JsonResult<void> crs(JsonReader& r, Crs& c) {
  return r.read_record({"Crs", CRS_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0: return optional(r, c.epsg, code);
      case 1: return text(r, c.name);
      case 2: return enumeration(r, LINEAR_UNITS, c.unit);
      case 3: return text(r, c.label_code_realisation);
      case 4: return optional(r, c.geodetic_epsg, code);
      default: return projection(r, c.projection);
    }
  });
}

JsonResult<void> candidate(JsonReader& r, EpsgCandidate& out) {
  return r.read_tuple(3, "a tuple of size 3", [&](std::size_t i) -> JsonResult<void> {
    if (i == 0) return code(r, std::get<0>(out));
    return text(r, i == 1 ? std::get<1>(out) : std::get<2>(out));
  });
}

JsonResult<void> identification(JsonReader& r, CrsIdentification& id) {
  return r.read_record(
      {"CrsIdentification", IDENTIFICATION_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
        switch (i) {
          case 0: return texts(r, id.identified_grid);
          case 1: return optional(r, id.identified_epsg_label, text);
          case 2: return list(r, id.identified_epsg_candidates, candidate);
          case 3: return text(r, id.identified_from);
          case 4: return number(r, id.identification_residual_mm);
          case 5: return count(r, id.n_candidates_executed);
          case 6: return optional(r, id.nearest_rejected, named_number);
          case 7: return text(r, id.table_snapshot);
          case 8: return text(r, id.parameters_from);
          default: return text(r, id.caveat);
        }
      });
}

JsonResult<void> anchor(JsonReader& r, Anchor& a) {
  return r.read_record({"Anchor", ANCHOR_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0: return text(r, a.model);
      case 1: return text(r, a.ellipsoid);
      case 2: return enumeration(r, ANCHOR_CLASSES, a.anchor_class);
      case 3: return number(r, a.tangent_lat_deg);
      case 4: return number(r, a.tangent_lon_deg);
      case 5: return number(r, a.tangent_h_ell_m);
      case 6: return numbers(r, a.translation_m, "an array of length 3");
      case 7: return number(r, a.residual_max_mm);
      case 8: return number(r, a.residual_rms_mm);
      case 9: return number(r, a.scale_ppm);
      case 10: return number(r, a.rotation_from_identity_deg);
      case 11: return count(r, a.n_rows);
      default: return flag(r, a.lever_applied);
    }
  });
}

JsonResult<void> georeference(JsonReader& r, Georeference& g) {
  return r.read_record(
      {"Georeference", GEOREFERENCE_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
        switch (i) {
          case 0: return enumeration(r, GEOREF_CLASSES, g.georef_class);
          case 1: return optional(r, g.crs, crs);
          case 2: return optional(r, g.identification, identification);
          case 3: return number_or_null(r, g.residual_m);
          case 4: return optional(r, g.runner_up, named_number);
          case 5: return number(r, g.convergence_deg);
          case 6: return number(r, g.point_scale);
          case 7: return flag(r, g.geodetic_columns_are_imu);
          case 8: return length(r, g.geoid_separation);
          case 9: return number(r, g.geoid_separation_sd_m);
          default: return optional(r, g.anchor, anchor);
        }
      });
}

JsonResult<void> geoid_separation(JsonReader& r, GeoidSeparation& g) {
  return r.read_record({"GeoidSeparation", GEOID_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0: return text(r, g.source);
      case 1: return number(r, g.separation_m);
      case 2: return number(r, g.spread_m);
      default: {
        std::uint64_t n = 0;
        KESTRY_JSON_TRY(count(r, n));
        g.n_fixes = static_cast<std::size_t>(n);
        return {};
      }
    }
  });
}

}  // namespace

void write_georeference_json(JsonWriter& w, const Georeference& g) {
  w.begin_object();
  w.key("class");
  w.string_value(GEOREF_CLASSES[static_cast<std::size_t>(g.georef_class)]);
  w.key("crs");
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

JsonResult<Length> read_length_json(JsonReader& r) {
  Length out;
  KESTRY_JSON_TRY(r.read_record({"Length", LENGTH_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
    if (i == 0) return number(r, out.value);
    return enumeration(r, LINEAR_UNITS, out.unit);
  }));
  return out;
}

JsonResult<std::optional<Georeference>> read_georeference_json(JsonReader& r) {
  std::optional<Georeference> out;
  KESTRY_JSON_TRY(optional(r, out, georeference));
  return out;
}

JsonResult<std::optional<GeoidSeparation>> read_geoid_separation_json(JsonReader& r) {
  std::optional<GeoidSeparation> out;
  KESTRY_JSON_TRY(optional(r, out, geoid_separation));
  return out;
}

}  // namespace kestry
