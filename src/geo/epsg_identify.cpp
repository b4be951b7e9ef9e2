/*
 * Answers questions about EPSG codes and WKT texts by building PROJ objects and reading them back:
 * what kind of system a code is, whether it is deprecated and for what, which unit it counts in,
 * whether a text describes it. A code enters through from_code and a text through from_wkt, and an
 * object that can't be built ends in an empty result, false or an Equivalence value. Deprecation
 * runs in steps: epsg_deprecation gathers the replacements, then same_system_codes picks usable
 * codes from them and deprecation_text words them for a reader. Several answers are kept in
 * function-local maps, each with its own mutex, so repeated questions don't go back to PROJ.
 */
#include "geo/epsg_catalog.h"
#include "geo/epsg_proj.h"

#include <cmath>
#include <cstring>
#include <memory>

#include <proj_experimental.h>

namespace kestry {

using namespace epsg_proj;

// Accepts any kind of coordinate system, deprecated ones included, but not other objects a code
// may name. The map holds optionals, so a code that gives nothing is remembered as well as one
// that is found.
std::optional<EpsgCrs> find_epsg_crs(std::uint32_t code) {
  static std::mutex lock;
  static std::map<std::uint32_t, std::optional<EpsgCrs>> memo;
  return remembered(memo, lock, code, [&]() -> std::optional<EpsgCrs> {
    const Obj obj = from_code(code);
    if (!obj || !proj_is_crs(obj.get())) return std::nullopt;
    const char* name = proj_get_name(obj.get());
    return EpsgCrs{code, kind_of(proj_get_type(obj.get())), name != nullptr ? name : ""};
  });
}

// Each phrase is a noun with its article, made to stand inside a caller's sentence. The switch has
// no default label, so a compiler can warn when CrsKind gains a value; Other leaves the switch for
// the general phrase at the end.
std::string_view crs_kind_text(CrsKind kind) {
  switch (kind) {
    case CrsKind::Projected:
      return "a projected grid";
    case CrsKind::Geographic:
      return "a geographic system in degrees of latitude and longitude";
    case CrsKind::Geocentric:
      return "a geocentric system of X, Y, Z from the earth's centre";
    case CrsKind::Vertical:
      return "a vertical system of heights alone";
    case CrsKind::Compound:
      return "a compound system, a grid with a height system";
    case CrsKind::Engineering:
      return "an engineering system of a local site";
    case CrsKind::Other:
      break;
  }
  return "a system that is not a projected grid";
}

// Empty when the code isn't a coordinate system or isn't deprecated, so other functions here also
// use it as a plain test for deprecation. A deprecated code with no known replacement still gives
// a result, with an empty list.
std::optional<EpsgDeprecation> epsg_deprecation(std::uint32_t code) {
  const Obj obj = from_code(code);
  if (!obj || !proj_is_crs(obj.get()) || !proj_is_deprecated(obj.get())) return std::nullopt;
  EpsgDeprecation out;
  const char* name = proj_get_name(obj.get());
  out.deprecated = EpsgCrs{code, kind_of(proj_get_type(obj.get())), name != nullptr ? name : ""};
  const std::unique_ptr<PJ_OBJ_LIST, DestroyList> list(
      proj_get_non_deprecated(context(), obj.get()));
  // PROJ may return no list at all, which counts as no replacements.
  const int count = list ? proj_list_get_count(list.get()) : 0;
  for (int i = 0; i < count; ++i) {
    const Obj replacement(proj_list_get(context(), list.get(), i));
    if (!replacement) continue;
    const char* auth = proj_get_id_auth_name(replacement.get(), 0);
    const auto number = code_number(proj_get_id_code(replacement.get(), 0));
    // Numbers are unique only within one authority: the same number from another authority would
    // name some other system, so a replacement without an EPSG id is left out. The null test must
    // come before strcmp.
    if (auth == nullptr || std::strcmp(auth, "EPSG") != 0 || !number) continue;
    const char* replacement_name = proj_get_name(replacement.get());
    // The flag same_system is settled here, by comparing the two definitions; deprecation_text and
    // same_system_codes rely on it and don't compare again.
    out.replacements.push_back({EpsgCrs{*number,
                                        kind_of(proj_get_type(replacement.get())),
                                        replacement_name != nullptr ? replacement_name : ""},
                                equivalent(obj, replacement)});
  }
  return out;
}

namespace {

// Three items read "a, b and c", two "a and b", one stands alone, and an empty list gives an empty
// text.
std::string joined_with_and(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

// What PROJ finds different between a deprecated code and its replacement, each value said with
// the code it belongs to: "PROJ finds the datum (Mhast in EPSG 26432, Mhast (onshore) in EPSG
// 3353) different".
std::string difference_words_now(std::uint32_t deprecated, std::uint32_t replacement) {
  const bool degrees = epsg_in_degrees(deprecated);
  // One code in degrees and the other in grid units is said first and alone: epsg_code_differences
  // takes only projected systems apart, so it would return nothing for such a pair.
  if (degrees != epsg_in_degrees(replacement)) {
    return "EPSG " + std::to_string(deprecated) + " reads the numbers as " +
           (degrees ? "degrees of longitude and latitude" : "a map grid's easting and northing") +
           ", EPSG " + std::to_string(replacement) + " as " +
           (degrees ? "a map grid's easting and northing" : "degrees of longitude and latitude");
  }
  std::vector<std::string> items;
  for (const SystemDifference& d : epsg_code_differences(deprecated, replacement)) {
    items.push_back("the " + d.what + " (" + d.first + " in EPSG " + std::to_string(deprecated) +
                    ", " + d.second + " in EPSG " + std::to_string(replacement) + ")");
  }
  // The values in the list above are compared in SI units, so two grids that differ only in their
  // axis unit would show no difference there. The unit is therefore compared on its own, when both
  // codes have one that GridUnit knows.
  const auto first_unit = epsg_linear_unit(deprecated);
  const auto second_unit = epsg_linear_unit(replacement);
  if (first_unit && second_unit && *first_unit != *second_unit) {
    items.push_back("the unit (" + std::string(grid_unit_name(*first_unit)) + " in EPSG " +
                    std::to_string(deprecated) + ", " + std::string(grid_unit_name(*second_unit)) +
                    " in EPSG " + std::to_string(replacement) + ")");
  }
  // The list can be empty, for instance for two geographic codes, which have neither projection
  // parameters nor a linear unit. The sentence then says that PROJ finds "their definitions
  // different".
  return "PROJ finds " +
         (items.empty() ? std::string("their definitions") : joined_with_and(items)) + " different";
}

std::string difference_words(std::uint32_t deprecated, std::uint32_t replacement) {
  // The window says this under a code field each frame: PROJ is asked once per pair.
  static std::mutex lock;
  static std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> memo;
  return remembered(memo, lock, std::pair{deprecated, replacement}, [&] {
    return difference_words_now(deprecated, replacement);
  });
}

}  // namespace

// Codes that can stand in for a deprecated one without moving any point, none of them deprecated
// itself. The memo's key is the deprecated code alone, so the argument must be what
// epsg_deprecation gives for that code: another replacement list under the same code would get the
// first list's answer.
std::vector<std::uint32_t> same_system_codes(const EpsgDeprecation& deprecation) {
  static std::mutex lock;
  static std::map<std::uint32_t, std::vector<std::uint32_t>> memo;
  return remembered(memo, lock, deprecation.deprecated.code, [&] {
    std::vector<std::uint32_t> codes;
    for (const EpsgReplacement& r : deprecation.replacements) {
      // A replacement may have been deprecated in its turn, so each is asked about again before it
      // is offered.
      if (r.same_system && !epsg_deprecation(r.crs.code)) codes.push_back(r.crs.code);
    }
    if (!codes.empty()) return codes;
    // PROJ proposes a deprecated code for its own definition, by its name and code: the
    // definition bare of both is looked up by what it says. A candidate is then held to the
    // definition as the database has it, ids and all, both ways round, as PROJ's comparison of
    // the two is not symmetric: it finds Malongo 1987's 25932 equivalent to 26432 (Mhast) but
    // not 26432 to 25932, which lies 116 m away.
    const Obj database = from_code(deprecation.deprecated.code);
    const auto text = epsg_wkt1_text(deprecation.deprecated.code);
    const Obj own = text ? from_wkt(wkt_without_deprecated_ids(*text)) : nullptr;
    const Obj bare = own ? Obj(proj_alter_name(context(), own.get(), "unnamed")) : nullptr;
    // Each step above may fail: the code may have no WKT 1 form, or the stripped text may not read
    // back. The answer is then the empty list, not an error.
    if (!bare || !database) return codes;
    const auto [list, confidence] = proposed_codes(bare);
    const auto found = first_accepted(list.get(), confidence.data(), 70, [&](const Obj& candidate) {
      return equivalent(candidate, database) && equivalent(database, candidate);
    });
    if (found && !epsg_deprecation(*found)) codes.push_back(*found);
    return codes;
  });
}

// Also false for a code that can't be built, so false doesn't prove that the code is a map grid.
// The type is taken from what grid_of returns, not from the code's own object.
bool epsg_in_degrees(std::uint32_t code) {
  static std::mutex lock;
  static std::map<std::uint32_t, bool> memo;
  return remembered(memo, lock, code, [&] {
    const Obj grid = grid_of(from_code(code));
    if (!grid) return false;
    const PJ_TYPE type = proj_get_type(grid.get());
    return type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS ||
           type == PJ_TYPE_GEOGRAPHIC_CRS;
  });
}

// Builds one sentence without a closing full stop, in three forms: no replacement, one, or
// several. Only the form for one replacement spells out what differs, through difference_words;
// with several, each is merely marked as the same system or not.
std::string deprecation_text(const EpsgDeprecation& deprecation) {
  const auto named = [](const EpsgCrs& crs) {
    return "EPSG " + std::to_string(crs.code) + " (" + crs.name + ")";
  };
  std::string text = named(deprecation.deprecated) + " is deprecated: ";
  const auto& replacements = deprecation.replacements;
  if (replacements.empty()) {
    return text +
           "EPSG names no code that replaces it, and a GIS may read it as another system than "
           "its definition";
  }
  if (replacements.size() == 1) {
    const EpsgReplacement& only = replacements.front();
    text += "EPSG replaces it with " + named(only.crs) + ", which GDAL reads in its place";
    if (only.same_system) return text + ", the same system under its current code";
    return text + ", and which is not the same system: " +
           difference_words(deprecation.deprecated.code, only.crs.code) +
           ", so the same easting and northing lie elsewhere on it";
  }
  // The count decides where sameness is said. With 0 of 3 or 3 of 3 it is said once, before the
  // list; with 1 of 3 each code carries its own remark, since a single statement would be wrong
  // for some of them.
  std::size_t same = 0;
  for (const EpsgReplacement& r : replacements) same += r.same_system ? 1 : 0;
  text += "EPSG replaces it with " + std::to_string(replacements.size()) + " codes";
  if (same == 0) text += ", none of them the same system";
  if (same == replacements.size()) text += ", each the same system";
  text += ": ";
  for (std::size_t i = 0; i < replacements.size(); ++i) {
    if (i > 0) text += i + 1 == replacements.size() ? " and " : ", ";
    text += named(replacements[i].crs);
    if (same != 0 && same != replacements.size()) {
      text += replacements[i].same_system ? ", the same system" : ", not the same system";
    }
  }
  return text;
}

// Empty for systems that aren't projected, and for grids whose unit grid_unit_of_factor doesn't
// recognise. Callers that need such a unit use epsg_axis_unit, which gives the factor itself.
std::optional<GridUnit> epsg_linear_unit(std::uint32_t code) {
  const Obj obj = from_code(code);
  if (!obj || proj_get_type(obj.get()) != PJ_TYPE_PROJECTED_CRS) return std::nullopt;
  const auto unit = axis_unit(obj);
  if (!unit) return std::nullopt;
  return grid_unit_of_factor(unit->first);
}

std::optional<EpsgUnit> epsg_axis_unit(std::uint32_t code) {
  const Obj obj = from_code(code);
  if (!obj || proj_get_type(obj.get()) != PJ_TYPE_PROJECTED_CRS) return std::nullopt;
  const Obj cs(proj_crs_get_coordinate_system(context(), obj.get()));
  if (!cs) return std::nullopt;
  double factor = 0;
  const char* name = nullptr;
  const char* auth = nullptr;
  const char* unit_code = nullptr;
  // Axis 0 speaks for the whole grid. The test is written as !(factor > 0) so that it turns away
  // NaN along with zero and negative factors; epsg_numbers_unit later treats the factor as a
  // length.
  if (!proj_cs_get_axis_info(
          context(), cs.get(), 0, nullptr, nullptr, nullptr, &factor, &name, &auth, &unit_code) ||
      !(factor > 0)) {
    return std::nullopt;
  }
  EpsgUnit unit;
  unit.name = name != nullptr ? name : "";
  unit.metres_per_unit = factor;
  // A unit code from another authority is left out, as its number would mean something else in
  // EPSG's list; the name and factor are still given.
  if (auth != nullptr && std::strcmp(auth, "EPSG") == 0) unit.code = code_number(unit_code);
  return unit;
}

// The GridUnit to read a grid's numbers in: the exact one where there is one, else the nearest
// within NEAR_UNIT_SHARE, else none. The result may thus be an approximation, unlike that of
// epsg_linear_unit.
std::optional<GridUnit> epsg_numbers_unit(std::uint32_t code) {
  if (const auto exact = epsg_linear_unit(code)) return exact;
  const auto unit = epsg_axis_unit(code);
  if (!unit) return std::nullopt;
  std::optional<GridUnit> nearest;
  double least = NEAR_UNIT_SHARE;
  for (GridUnit g : {GridUnit::Metre, GridUnit::InternationalFoot, GridUnit::UsSurveyFoot}) {
    // The relative gap between the two units. A unit of 0.3047972654 m lies about 0.000009 from
    // the international foot (0.3048 m) and 0.000011 from the US survey foot, so the international
    // foot is the nearer. As least shrinks with each match, the order of the list matters only for
    // a tie.
    const double share = std::fabs(unit->metres_per_unit / to_metres(1.0, g) - 1.0);
    if (share <= least) {
      least = share;
      nearest = g;
    }
  }
  return nearest;
}

// The text is judged before the code: an unreadable text gives Unreadable whatever the code, and a
// code that can't be built gives Differs. The key holds its own copy of the text, since a
// string_view could outlive the characters it points to.
Equivalence epsg_matches_wkt(std::uint32_t code, std::string_view wkt) {
  static std::mutex lock;
  static std::map<std::pair<std::uint32_t, std::string>, Equivalence> memo;
  return remembered(memo, lock, std::pair{code, std::string(wkt)}, [&] {
    const Obj system = from_wkt(wkt);
    if (!system) return Equivalence::Unreadable;
    const Obj named = from_code(code);
    if (!named) return Equivalence::Differs;
    // A system restated in another unit with its false origin rounded is still the code EPSG
    // holds for it in that unit; one whose method a text spells as another that PROJ computes
    // alike (ESRI's form of 9311) is still the code.
    return equivalent(named, system) || rounded_same(system, named) ||
                   same_grid_by_numbers(named, system)
               ? Equivalence::Same
               : Equivalence::Differs;
  });
}

// Stricter than epsg_matches_wkt: there is no allowance for rounded false origins or for methods
// spelt differently, so two texts may differ here though both match one code.
Equivalence wkts_match(std::string_view first, std::string_view second) {
  const Obj a = from_wkt(first);
  const Obj b = from_wkt(second);
  if (!a || !b) return Equivalence::Unreadable;
  return equivalent(a, b) ? Equivalence::Same : Equivalence::Differs;
}

std::optional<std::uint32_t> equivalent_epsg_code(std::string_view wkt) {
  static std::mutex lock;
  static std::map<std::string, std::optional<std::uint32_t>> memo;
  return remembered(memo, lock, std::string(wkt), [&] {
    const Obj system = from_wkt(wkt);
    // A direct match comes first; unit_twin is tried only when identify finds no code.
    if (auto code = identify(system)) return code;
    return unit_twin(system);
  });
}

std::optional<std::string> wkt_system_name(std::string_view wkt) {
  const Obj obj = from_wkt(wkt);
  if (!obj) return std::nullopt;
  const char* name = proj_get_name(obj.get());
  if (name == nullptr) return std::nullopt;
  // Copied because the name belongs to the PROJ object, which is destroyed on return.
  return std::string(name);
}

std::optional<std::string> epsg_prj_text(std::uint32_t code) {
  const Obj obj = from_code(code);
  auto esri = esri_text(obj);
  // ESRI's form is used only if it reads back as the same code. Without an ESRI form the result is
  // empty and WKT 2 isn't tried; if WKT 2 can't be written, ESRI's form is returned after all.
  if (!esri || epsg_matches_wkt(code, *esri) == Equivalence::Same) return esri;
  // ESRI's form has no axes and no name for some of EPSG's methods, so for a few grids it
  // describes another system: 8044's southing and westing read as easting and northing, 3052's
  // westing as easting. Their definition stays whole in WKT 2, which GDAL and PROJ read from a
  // .prj as the very code; one line, as a log line or a command-line argument carries it.
  const char* const options[] = {"MULTILINE=NO", nullptr};
  const char* text = proj_as_wkt(context(), obj.get(), PJ_WKT2_2019, options);
  if (text == nullptr) return esri;
  return std::string(text);
}

std::optional<std::string> epsg_wkt1_text(std::uint32_t code) {
  const Obj obj = from_code(code);
  if (!obj) return std::nullopt;
  // One line, as a log line or a command-line argument carries it.
  const char* const options[] = {"MULTILINE=NO", nullptr};
  const char* text = proj_as_wkt(context(), obj.get(), PJ_WKT1_GDAL, options);
  // WKT 1 can't express every system, so a valid code may still give no text.
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> prj_text_of_wkt(std::string_view wkt) {
  return esri_text(from_wkt(wkt));
}

// Takes a projected system apart into numbers and EPSG codes. It is all or nothing for what
// defines the grid: a missing unit, method, parameter code, meridian or ellipsoid gives an empty
// result, while a missing name, unit code, geographic code or datum leaves its field unset.
std::optional<ProjectedParts> projected_parts(std::string_view wkt) {
  const Obj crs = from_wkt(wkt);
  if (!crs || proj_get_type(crs.get()) != PJ_TYPE_PROJECTED_CRS) return std::nullopt;
  ProjectedParts parts;
  if (const char* name = proj_get_name(crs.get())) parts.name = name;
  const auto unit = axis_unit(crs);
  // Must be settled before the parameters are read, as linear values are divided by this factor
  // below.
  if (!unit || !(unit->first > 0)) return std::nullopt;
  parts.metres_per_unit = unit->first;
  if (const auto known = grid_unit_of_factor(unit->first)) {
    parts.unit_code = grid_unit_epsg_code(*known);
  }

  const Obj conversion(proj_crs_get_coordoperation(context(), crs.get()));
  if (!conversion) return std::nullopt;
  const char* method_auth = nullptr;
  const char* method_code = nullptr;
  if (!proj_coordoperation_get_method_info(
          context(), conversion.get(), nullptr, &method_auth, &method_code) ||
      method_auth == nullptr || std::strcmp(method_auth, "EPSG") != 0) {
    return std::nullopt;
  }
  const auto method = code_number(method_code);
  if (!method) return std::nullopt;
  parts.method_code = *method;
  const int count = proj_coordoperation_get_param_count(context(), conversion.get());
  for (int i = 0; i < count; ++i) {
    const char* auth = nullptr;
    const char* code = nullptr;
    double value = 0;
    double factor = 1;
    const char* category = nullptr;
    if (!proj_coordoperation_get_param(context(),
                                       conversion.get(),
                                       i,
                                       nullptr,
                                       &auth,
                                       &code,
                                       &value,
                                       nullptr,
                                       &factor,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       &category)) {
      return std::nullopt;
    }
    const auto number = code_number(code);
    // One parameter without an EPSG code refuses the whole system, since a list with a gap would
    // describe another projection.
    if (auth == nullptr || std::strcmp(auth, "EPSG") != 0 || !number) return std::nullopt;
    const std::string_view kind = category != nullptr ? category : "";
    // The product is in SI units, then goes to degrees or to the grid's own unit. An angle of 100
    // grads becomes 1.5708 radians, then 90 degrees; a false easting of 500000 m on a grid in US
    // survey feet becomes about 1640416.67. A scale stays a plain number, so 0.9996 is kept as it
    // is.
    double plain = value * factor;
    if (kind == "angular") plain /= RADIANS_PER_DEGREE;
    if (kind == "linear") plain /= parts.metres_per_unit;
    parts.parameters.push_back({*number, plain});
  }

  const Obj geographic(proj_crs_get_geodetic_crs(context(), crs.get()));
  if (!geographic) return std::nullopt;
  if (const char* name = proj_get_name(geographic.get())) parts.geographic_name = name;
  parts.geographic_code = identify(geographic);
  const Obj datum(proj_crs_get_datum_forced(context(), crs.get()));
  if (datum) {
    if (const char* name = proj_get_name(datum.get())) parts.datum_name = name;
  }
  const Obj meridian(proj_get_prime_meridian(context(), crs.get()));
  double longitude = 0;
  double radians_per_unit = 0;
  if (!meridian || !proj_prime_meridian_get_parameters(
                       context(), meridian.get(), &longitude, &radians_per_unit, nullptr)) {
    return std::nullopt;
  }
  if (const char* name = proj_get_name(meridian.get())) parts.prime_meridian_name = name;
  // Degrees whatever unit the meridian is stated in: Paris at 2.5969213 grads gives 2.33722917.
  parts.prime_meridian_deg = longitude * radians_per_unit / RADIANS_PER_DEGREE;
  const Obj ellipsoid(proj_get_ellipsoid(context(), crs.get()));
  if (!ellipsoid) return std::nullopt;
  if (const char* name = proj_get_name(ellipsoid.get())) parts.ellipsoid_name = name;
  double semi_minor = 0;
  int computed = 0;
  if (!proj_ellipsoid_get_parameters(context(),
                                     ellipsoid.get(),
                                     &parts.semi_major_m,
                                     &semi_minor,
                                     &computed,
                                     &parts.inverse_flattening)) {
    return std::nullopt;
  }
  return parts;
}

// Empty means that the database was found. Otherwise the text is a full message for the user,
// naming the folders PROJ searched, or "no folder" when its search path is null or empty.
std::optional<std::string> proj_database_problem() {
  if (proj_context_get_database_path(context()) != nullptr) return std::nullopt;
  const char* searched = proj_info().searchpath;
  return std::string(
             "PROJ could not open its database, proj.db, so no EPSG code can be looked up or "
             "checked (PROJ looked in: ") +
         (searched != nullptr && *searched != '\0' ? searched : "no folder") +
         "). A PROJ_DATA or PROJ_LIB set for another program's PROJ points this one away from "
         "its own: unset it, or point it at the folder that holds this PROJ's proj.db.";
}

}  // namespace kestry
