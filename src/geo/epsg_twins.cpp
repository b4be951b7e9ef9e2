#include "geo/epsg_catalog.h"
#include "geo/epsg_proj.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <proj_experimental.h>

namespace kestry {

using namespace epsg_proj;

namespace {

// A projected system with its axes and false origin in `unit`, before it is named for them.
Obj altered_to_unit(const Obj& crs, GridUnit unit) {
  if (!crs || proj_get_type(crs.get()) != PJ_TYPE_PROJECTED_CRS) return nullptr;
  const Obj axes = axes_in_unit(crs, unit);
  if (!axes) return nullptr;
  const std::string unit_code = std::to_string(grid_unit_epsg_code(unit));
  const std::string unit_name(grid_unit_name(unit));
  const double factor = to_metres(1.0, unit);
  return Obj(proj_crs_alter_parameters_linear_unit(
      context(), axes.get(), unit_name.c_str(), factor, "EPSG", unit_code.c_str(), 1));
}

// A system's name without the unit EPSG's names end in ("NAD83 / California zone 3 (ftUS)"
// gives "NAD83 / California zone 3"), or with the unit `in_unit` spells out.
std::string name_without_unit(std::string name) {
  for (GridUnit unit : {GridUnit::Metre, GridUnit::UsSurveyFoot, GridUnit::InternationalFoot}) {
    for (const std::string& suffix :
         {std::string(grid_unit_label_suffix(unit)), name_in_unit("", unit)}) {
      if (!suffix.empty() && name.ends_with(suffix)) {
        name.resize(name.size() - suffix.size());
        return name;
      }
    }
  }
  if (name.ends_with(" (m)")) name.resize(name.size() - 4);
  return name;
}

std::optional<std::uint32_t> rounded_twin(const Obj& restated);

// A projected system with its axes and false origin in `unit`, named for that unit: PROJ keeps
// the old name when it alters the unit, and a system named for feet over metres reads as the
// feet one to everybody, PROJ's own identification included. Where EPSG holds the same system
// in `unit` (its name is the old one with EPSG's ending for `unit`), though its rounding may
// set that a millimetre apart, that code's own definition; else the system under its old name with
// the unit spelt out, which no reader can take for a code of EPSG's ("(ftUS)" would make ESRI's
// writer name another system).
Obj in_unit(const Obj& crs, GridUnit unit) {
  const Obj altered = altered_to_unit(crs, unit);
  if (!altered) return nullptr;
  const char* old_name = proj_get_name(altered.get());
  const std::string base = name_without_unit(old_name != nullptr ? old_name : "");
  const std::string twin_name = base + std::string(grid_unit_label_suffix(unit));
  const Obj as_twin(proj_alter_name(context(), altered.get(), twin_name.c_str()));
  auto twin = identify(as_twin);
  if (!twin) twin = rounded_twin(as_twin);
  // Most of EPSG's metre grids bear no unit in their names; a few, Wisconsin's county grids
  // among them, end in " (m)".
  if (!twin && unit == GridUnit::Metre) {
    const std::string metres_name = base + " (m)";
    twin = rounded_twin(Obj(proj_alter_name(context(), altered.get(), metres_name.c_str())));
  }
  if (twin) {
    if (Obj own = from_code(*twin)) return own;
  }
  const std::string spelt = name_in_unit(base, unit);
  return Obj(proj_alter_name(context(), altered.get(), spelt.c_str()));
}

// EPSG states a false origin to 0.001 ft or 0.01 m, so a system restated in another unit
// lands up to a millimetre off the code EPSG holds for it there (North Carolina's 2,000,000
// US survey feet are 609,601.2192 m, EPSG 32119 says 609,601.22), and PROJ, which takes
// lengths as equal within a ten-billionth of their size, finds the two different. Half the
// coarser rounding tells that apart from another system; angles are stated exactly.
constexpr double TWIN_FALSE_ORIGIN_M = 0.005;
constexpr double TWIN_ANGLE_DEG = 1e-9;

// EPSG's false easting and northing, at the natural origin, the false origin or the centre.
bool is_false_origin(std::uint32_t parameter) {
  switch (parameter) {
    case 8806:
    case 8807:
    case 8826:
    case 8827:
    case 8816:
    case 8817:
      return true;
    default:
      return false;
  }
}

struct Parameter {
  const char* name = nullptr;
  const char* auth = nullptr;
  const char* code = nullptr;
  double value = 0;
  const char* unit_name = nullptr;
  double unit_factor = 1;  // SI units per unit
  std::string_view category;
};

// A conversion's parameters; the texts live as long as the conversion.
std::optional<std::vector<Parameter>> parameters_of(const Obj& conversion) {
  std::vector<Parameter> out;
  const int count = proj_coordoperation_get_param_count(context(), conversion.get());
  for (int i = 0; i < count; ++i) {
    Parameter p;
    const char* category = nullptr;
    if (!proj_coordoperation_get_param(context(),
                                       conversion.get(),
                                       i,
                                       &p.name,
                                       &p.auth,
                                       &p.code,
                                       &p.value,
                                       nullptr,
                                       &p.unit_factor,
                                       &p.unit_name,
                                       nullptr,
                                       nullptr,
                                       &category)) {
      return std::nullopt;
    }
    p.category = category != nullptr ? category : "";
    out.push_back(p);
  }
  return out;
}

std::optional<PJ_UNIT_TYPE> unit_type(std::string_view category) {
  if (category == "linear") return PJ_UT_LINEAR;
  if (category == "angular") return PJ_UT_ANGULAR;
  if (category == "scale") return PJ_UT_SCALE;
  return std::nullopt;
}

// Whether EPSG's rounding alone sets `mine` apart from `theirs`, the same parameter of two
// systems: an angle within TWIN_ANGLE_DEG, a false origin within TWIN_FALSE_ORIGIN_M.
bool within_rounding(const Parameter& mine, const Parameter& theirs) {
  if (mine.category != theirs.category) return false;
  const double difference = mine.value * mine.unit_factor - theirs.value * theirs.unit_factor;
  if (mine.category == "angular") {
    return std::fabs(difference) <= TWIN_ANGLE_DEG * RADIANS_PER_DEGREE;
  }
  const auto code = code_number(mine.code);
  return mine.category == "linear" && code && is_false_origin(*code) &&
         std::fabs(difference) <= TWIN_FALSE_ORIGIN_M;
}

// `restated` with each angle and false origin that EPSG's rounding alone sets apart from
// `candidate`'s taken as the candidate states it; none when either is no projected system,
// their methods differ or an angle differs by more than TWIN_ANGLE_DEG. Datum, axes, unit and
// every other parameter stay `restated`'s, for PROJ to compare as it compares any two systems.
Obj rounded_as(const Obj& restated, const Obj& candidate) {
  if (proj_get_type(restated.get()) != PJ_TYPE_PROJECTED_CRS ||
      proj_get_type(candidate.get()) != PJ_TYPE_PROJECTED_CRS) {
    return nullptr;
  }
  const Obj mine(proj_crs_get_coordoperation(context(), restated.get()));
  const Obj theirs(proj_crs_get_coordoperation(context(), candidate.get()));
  if (!mine || !theirs) return nullptr;
  const char* method_name = nullptr;
  const char* method_auth = nullptr;
  const char* method_code = nullptr;
  const char* their_auth = nullptr;
  const char* their_code = nullptr;
  if (!proj_coordoperation_get_method_info(
          context(), mine.get(), &method_name, &method_auth, &method_code) ||
      !proj_coordoperation_get_method_info(
          context(), theirs.get(), nullptr, &their_auth, &their_code) ||
      method_auth == nullptr || their_auth == nullptr || method_code == nullptr ||
      their_code == nullptr || std::strcmp(method_auth, their_auth) != 0 ||
      std::strcmp(method_code, their_code) != 0) {
    return nullptr;
  }
  const auto my_parameters = parameters_of(mine);
  const auto their_parameters = parameters_of(theirs);
  if (!my_parameters || !their_parameters) return nullptr;
  std::vector<PJ_PARAM_DESCRIPTION> described;
  for (const Parameter& p : *my_parameters) {
    const auto type = unit_type(p.category);
    if (!type || p.code == nullptr) return nullptr;
    Parameter taken = p;
    for (const Parameter& q : *their_parameters) {
      if (q.code == nullptr || std::strcmp(q.code, p.code) != 0) continue;
      if (within_rounding(p, q)) {
        taken.value = q.value;
        taken.unit_name = q.unit_name;
        taken.unit_factor = q.unit_factor;
      } else if (p.category == "angular") {
        return nullptr;  // PROJ's looser test of angles holds only for two systems it finds equal
      }
    }
    described.push_back(PJ_PARAM_DESCRIPTION{taken.name,
                                             taken.auth,
                                             taken.code,
                                             taken.value,
                                             taken.unit_name,
                                             taken.unit_factor,
                                             *type});
  }
  const Obj conversion(proj_create_conversion(context(),
                                              proj_get_name(mine.get()),
                                              nullptr,
                                              nullptr,
                                              method_name,
                                              method_auth,
                                              method_code,
                                              static_cast<int>(described.size()),
                                              described.data()));
  const Obj geodetic(proj_crs_get_geodetic_crs(context(), restated.get()));
  const Obj axes(proj_crs_get_coordinate_system(context(), restated.get()));
  if (!conversion || !geodetic || !axes) return nullptr;
  return Obj(proj_create_projected_crs(
      context(), proj_get_name(restated.get()), geodetic.get(), conversion.get(), axes.get()));
}

// The code of the system PROJ proposes for `restated` that bears its name and that EPSG's
// rounding of angles and false origins alone sets apart from it. PROJ puts little confidence
// in a system of the same name it finds different, so its confidence is passed over here.
std::optional<std::uint32_t> rounded_twin(const Obj& restated) {
  const char* name = restated ? proj_get_name(restated.get()) : nullptr;
  if (name == nullptr) return std::nullopt;
  const auto [list, confidence] = proposed_codes(restated);
  return first_accepted(list.get(), nullptr, 0, [&](const Obj& candidate) {
    const char* candidate_name = proj_get_name(candidate.get());
    if (candidate_name == nullptr || std::strcmp(candidate_name, name) != 0) return false;
    const Obj rounded = rounded_as(restated, candidate);
    return rounded && equivalent(candidate, rounded);
  });
}

}  // namespace

bool epsg_proj::rounded_same(const Obj& restated, const Obj& candidate) {
  if (!restated || !candidate) return false;
  const Obj rounded = rounded_as(restated, candidate);
  return rounded && equivalent(candidate, rounded);
}

std::optional<std::uint32_t> epsg_proj::unit_twin(const Obj& crs) {
  if (!crs || proj_get_type(crs.get()) != PJ_TYPE_PROJECTED_CRS) return std::nullopt;
  if (auto twin = rounded_twin(crs)) return twin;
  // A producer that restates a system in another unit may keep its old name, "(ftUS)" and all,
  // or drop the unit from it; EPSG names the twin for the unit the axes are in.
  const auto unit = axis_unit(crs);
  const auto grid_unit = unit ? grid_unit_of_factor(unit->first) : std::nullopt;
  if (!grid_unit) return std::nullopt;
  const char* name = proj_get_name(crs.get());
  const std::string own = name != nullptr ? name : "";
  const std::string base = name_without_unit(own);
  std::vector<std::string> names{base + std::string(grid_unit_label_suffix(*grid_unit))};
  if (*grid_unit == GridUnit::Metre) names.push_back(base + " (m)");
  for (const std::string& twin_name : names) {
    if (twin_name == own) continue;
    const Obj renamed(proj_alter_name(context(), crs.get(), twin_name.c_str()));
    if (auto twin = rounded_twin(renamed)) return twin;
  }
  return std::nullopt;
}

namespace {

// The same projected system with its axes and false origin in `unit`, as ESRI's WKT 1; the
// system's own text when it is already in that unit.
std::optional<std::string> prj_text_in_unit(const Obj& crs, GridUnit unit) {
  if (!crs || proj_get_type(crs.get()) != PJ_TYPE_PROJECTED_CRS) return std::nullopt;
  const auto own = axis_unit(crs);
  if (own && grid_unit_of_factor(own->first) == unit) return esri_text(crs);
  return esri_text(in_unit(crs, unit));
}

}  // namespace

std::optional<std::string> epsg_prj_text_in_unit(std::uint32_t code, GridUnit unit) {
  return prj_text_in_unit(from_code(code), unit);
}

std::optional<std::string> wkt_in_unit(std::string_view wkt, GridUnit unit) {
  return prj_text_in_unit(grid_of(from_wkt(wkt)), unit);
}

}  // namespace kestry
