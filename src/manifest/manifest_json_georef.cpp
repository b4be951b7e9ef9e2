/*
 * Reads the manifest's georeference records from JSON: the coordinate system with its projection,
 * how it was identified, the anchor fit, lengths with their units, and the geoid separation. Each
 * record has a table of field names and a function that switches on a field's position in that
 * table, so the two must be changed together. The small functions share one shape, reader first
 * and target second, which lets them be passed to optional() and list() and nested in one another.
 * At the top, three public readers return whole values and give back an error instead of a
 * half-filled record.
 */
#include "manifest/manifest_json.h"
#include "manifest/manifest_names.h"
#include "manifest/manifest_read_util.h"

#include <array>
#include <string_view>
#include <tuple>
#include <variant>

namespace kestry {

namespace {

using namespace manifest_names;
using namespace manifest_read;

// A length is stored as a number together with its unit, so a false easting in feet is not taken
// for metres.
constexpr std::array LENGTH_FIELDS = {JsonField{"value"}, JsonField{"unit"}};
constexpr std::array ELLIPSOID_FIELDS = {JsonField{"semi_major_axis_m"},
                                         JsonField{"inverse_flattening"}};
// Shared by the two projections that tm_like() reads, which have the same six parameters.
constexpr std::array TM_FIELDS = {JsonField{"latitude_of_origin_deg"},
                                  JsonField{"central_meridian_deg"},
                                  JsonField{"scale_factor"},
                                  JsonField{"false_easting"},
                                  JsonField{"false_northing"},
                                  JsonField{"ellipsoid"}};
// Two standard parallels take the place of the single scale factor, so from position 3 on the
// numbering differs from TM_FIELDS: false_easting is 4 here and 3 there.
constexpr std::array LCC2_FIELDS = {JsonField{"latitude_of_origin_deg"},
                                    JsonField{"central_meridian_deg"},
                                    JsonField{"standard_parallel_1_deg"},
                                    JsonField{"standard_parallel_2_deg"},
                                    JsonField{"false_easting"},
                                    JsonField{"false_northing"},
                                    JsonField{"ellipsoid"}};
// The fields marked Optional, here and in the tables below, are the ones their readers pass
// through optional(). A change to one side needs the same change on the other.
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
// Position 2 has the key "class", which C++ does not allow as a member name, so it fills
// anchor_class.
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
constexpr std::array GEOREFERENCE_FIELDS = {JsonField{"class"},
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
constexpr std::array GEOID_FIELDS = {
    JsonField{"source"}, JsonField{"separation_m"}, JsonField{"spread_m"}, JsonField{"n_fixes"}};

// Turns the value-returning public reader into the reader-and-target shape, so that a Length can
// be one case of a switch like any other field.
JsonResult<void> length(JsonReader& r, Length& out) { return store(read_length_json(r), out); }

JsonResult<void> ellipsoid(JsonReader& r, Ellipsoid& out) {
  return r.read_record({"Ellipsoid", ELLIPSOID_FIELDS}, [&](std::size_t i) {
    return number(r, i == 0 ? out.semi_major_axis_m : out.inverse_flattening);
  });
}

// Works for any parameter struct with these six members. The name is passed in because it is the
// one thing in which reading Lcc1spParams and TmParams differs.
template <class P>
JsonResult<void> tm_like(JsonReader& r, std::string_view name, P& p) {
  return r.read_record({name, TM_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0:
        return number(r, p.latitude_of_origin_deg);
      case 1:
        return number(r, p.central_meridian_deg);
      case 2:
        return number(r, p.scale_factor);
      case 3:
        return length(r, p.false_easting);
      case 4:
        return length(r, p.false_northing);
      default:
        return ellipsoid(r, p.ellipsoid);
    }
  });
}

JsonResult<void> lcc2(JsonReader& r, Lcc2spParams& p) {
  return r.read_record({"Lcc2spParams", LCC2_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0:
        return number(r, p.latitude_of_origin_deg);
      case 1:
        return number(r, p.central_meridian_deg);
      case 2:
        return number(r, p.standard_parallel_1_deg);
      case 3:
        return number(r, p.standard_parallel_2_deg);
      case 4:
        return length(r, p.false_easting);
      case 5:
        return length(r, p.false_northing);
      default:
        return ellipsoid(r, p.ellipsoid);
    }
  });
}

// Reads the projection as a tagged choice: the position of its name in PROJECTIONS selects the
// parameter struct, 0 for Lcc2spParams, 1 for Lcc1spParams, 2 for TmParams and 3 for LocalFrame.
// The order of that table is therefore part of this function, and a new projection needs a branch
// of its own, since the last branch takes whatever is not 0 or 1.
JsonResult<void> projection(JsonReader& r, Projection& out) {
  auto index = r.read_enum(PROJECTIONS, [&](std::size_t i) -> JsonResult<void> {
    if (i == 0) {
      Lcc2spParams p;
      // The parameters go into a local first and are assigned only after a complete read, so a
      // failure here leaves the caller's projection as it was.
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
  // The error has to be wrapped again because read_enum returns a position and this function
  // returns nothing on success.
  if (!index) return std::unexpected(std::move(index.error()));
  // A local frame has no parameters to read, so it is set from the returned position and not in
  // the callback.
  if (*index == 3) out = LocalFrame{};
  return {};
}

// Gives read_u32 the shape that optional() expects, for the two EPSG codes of a Crs. candidate()
// uses it for its first element.
JsonResult<void> code(JsonReader& r, std::uint32_t& out) { return store(r.read_u32(), out); }

JsonResult<void> crs(JsonReader& r, Crs& c) {
  return r.read_record({"Crs", CRS_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0:
        return optional(r, c.epsg, code);
      case 1:
        return text(r, c.name);
      case 2:
        // The unit is stored by name and looked up in LINEAR_UNITS, the same table
        // read_length_json uses.
        return enumeration(r, LINEAR_UNITS, c.unit);
      case 3:
        return text(r, c.label_code_realisation);
      case 4:
        return optional(r, c.geodetic_epsg, code);
      default:
        return projection(r, c.projection);
    }
  });
}

// Stored as a bare array, so meaning comes from position alone: the code first, then the unit
// name, then the datum label. Swapping the last two would go unnoticed here, since both are
// strings.
JsonResult<void> candidate(JsonReader& r,
                           std::tuple<std::uint32_t, std::string, std::string>& out) {
  return r.read_tuple(3, "a tuple of size 3", [&](std::size_t i) -> JsonResult<void> {
    if (i == 0) return code(r, std::get<0>(out));
    return text(r, i == 1 ? std::get<1>(out) : std::get<2>(out));
  });
}

JsonResult<void> identification(JsonReader& r, CrsIdentification& id) {
  return r.read_record({"CrsIdentification", IDENTIFICATION_FIELDS},
                       [&](std::size_t i) -> JsonResult<void> {
                         switch (i) {
                           case 0:
                             return texts(r, id.identified_grid);
                           case 1:
                             return optional(r, id.identified_epsg_label, text);
                           case 2:
                             // Each element is one three-part array, read by candidate(). The
                             // reader is passed as a function, so its parameter must match the
                             // vector's element type exactly.
                             return list(r, id.identified_epsg_candidates, candidate);
                           case 3:
                             return text(r, id.identified_from);
                           case 4:
                             return number(r, id.identification_residual_mm);
                           case 5:
                             return count(r, id.n_candidates_executed);
                           case 6:
                             // The nearest rejected grid is a pair of name and residual, and none
                             // when the field holds no value.
                             return optional(r, id.nearest_rejected, named_number);
                           case 7:
                             return text(r, id.table_snapshot);
                           case 8:
                             return text(r, id.parameters_from);
                           default:
                             return text(r, id.caveat);
                         }
                       });
}

// The tangent point must be made of real numbers, while the translation and the four fit figures
// after it may be null. Reading one of those five with number() would refuse a manifest whose fit
// did not come out finite.
JsonResult<void> anchor(JsonReader& r, Anchor& a) {
  return r.read_record({"Anchor", ANCHOR_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0:
        return text(r, a.model);
      case 1:
        return text(r, a.ellipsoid);
      case 2:
        return enumeration(r, ANCHOR_CLASSES, a.anchor_class);
      case 3:
        return number(r, a.tangent_lat_deg);
      case 4:
        return number(r, a.tangent_lon_deg);
      case 5:
        return number(r, a.tangent_h_ell_m);
      // The fit's figures are what G13 is judged by: on a hostile export (an Easting of 1e300)
      // they are not finite, are written as null and read back as not-a-number, so that the
      // trip's own manifest can be stored.
      case 6:
        // Null is accepted for each component on its own, so an anchor can come back with a finite
        // north and a not-a-number east.
        return r.read_tuple(3, "an array of length 3", [&](std::size_t k) {
          return number_or_null(r, a.translation_m[k]);
        });
      case 7:
        return number_or_null(r, a.residual_max_mm);
      case 8:
        return number_or_null(r, a.residual_rms_mm);
      case 9:
        return number_or_null(r, a.scale_ppm);
      case 10:
        return number_or_null(r, a.rotation_from_identity_deg);
      case 11:
        return count(r, a.n_rows);
      default:
        return flag(r, a.lever_applied);
    }
  });
}

// Joins the parts: the coordinate system, the identification, the runner-up and the anchor may
// each be none, independently of the others. No relation between them, or between them and the
// class, is checked here.
JsonResult<void> georeference(JsonReader& r, Georeference& g) {
  return r.read_record({"Georeference", GEOREFERENCE_FIELDS},
                       [&](std::size_t i) -> JsonResult<void> {
                         switch (i) {
                           case 0:
                             return enumeration(r, GEOREF_CLASSES, g.georef_class);
                           case 1:
                             return optional(r, g.crs, crs);
                           case 2:
                             return optional(r, g.identification, identification);
                           case 3:
                             // This residual is not-a-number when nothing was identified, and JSON
                             // has no such number, so null has to be accepted. The convergence and
                             // the point scale below have no such case.
                             return number_or_null(r, g.residual_m);
                           case 4:
                             return optional(r, g.runner_up, named_number);
                           case 5:
                             return number(r, g.convergence_deg);
                           case 6:
                             return number(r, g.point_scale);
                           case 7:
                             return flag(r, g.geodetic_columns_are_imu);
                           case 8:
                             // Carries its own unit, unlike the standard deviation that follows
                             // it, which is a plain number.
                             return length(r, g.geoid_separation);
                           case 9:
                             return number(r, g.geoid_separation_sd_m);
                           default:
                             return optional(r, g.anchor, anchor);
                         }
                       });
}

JsonResult<void> geoid_separation(JsonReader& r, GeoidSeparation& g) {
  return r.read_record({"GeoidSeparation", GEOID_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
    switch (i) {
      case 0:
        return text(r, g.source);
      case 1:
        return number(r, g.separation_m);
      case 2:
        return number(r, g.spread_m);
      default: {
        // count() fills a 64-bit integer by reference, and n_fixes is a size_t, which on some
        // platforms is a distinct type even at the same width. The local bridges the two, and
        // n_fixes is set only once the count was read.
        std::uint64_t n = 0;
        KESTRY_JSON_TRY(count(r, n));
        g.n_fixes = static_cast<std::size_t>(n);
        return {};
      }
    }
  });
}

}  // namespace

// Used by length() above and by the calibration reader for each component of the camera
// translation. The number is returned in the unit it was written in, with no conversion, so
// callers must look at the unit before they calculate with the value.
JsonResult<Length> read_length_json(JsonReader& r) {
  Length out;
  KESTRY_JSON_TRY(r.read_record({"Length", LENGTH_FIELDS}, [&](std::size_t i) -> JsonResult<void> {
    if (i == 0) return number(r, out.value);
    return enumeration(r, LINEAR_UNITS, out.unit);
  }));
  return out;
}

// The result has two layers: an error when reading failed, and otherwise an optional that may be
// empty. A caller must test the first before it looks at the second, because a missing
// georeference is a valid reading and not a failure.
JsonResult<std::optional<Georeference>> read_georeference_json(JsonReader& r) {
  std::optional<Georeference> out;
  KESTRY_JSON_TRY(optional(r, out, georeference));
  return out;
}

// Layered in the same way as read_georeference_json: an empty optional says that no separation was
// recorded, which differs from a recorded separation of zero.
JsonResult<std::optional<GeoidSeparation>> read_geoid_separation_json(JsonReader& r) {
  std::optional<GeoidSeparation> out;
  KESTRY_JSON_TRY(optional(r, out, geoid_separation));
  return out;
}

}  // namespace kestry
