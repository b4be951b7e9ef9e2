#include "geo/epsg_catalog.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <proj.h>
#include <proj_experimental.h>

namespace kestry {
namespace {

constexpr double RADIANS_PER_DEGREE = 0.017453292519943295;

// One PROJ context per thread: a context is not safe to share, and opening the database
// again for every question would cost more than the question.
struct Context {
  PJ_CONTEXT* ctx = nullptr;
  Context() : ctx(proj_context_create()) {
    if (ctx != nullptr) proj_log_level(ctx, PJ_LOG_NONE);
  }
  ~Context() {
    if (ctx != nullptr) proj_context_destroy(ctx);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
};

PJ_CONTEXT* context() {
  thread_local Context c;
  return c.ctx;
}

struct Destroy {
  void operator()(PJ* p) const { proj_destroy(p); }
};
using Obj = std::unique_ptr<PJ, Destroy>;

struct DestroyList {
  void operator()(PJ_OBJ_LIST* p) const { proj_list_destroy(p); }
};

Obj from_code(std::uint32_t code) {
  const std::string text = std::to_string(code);
  return Obj(
      proj_create_from_database(context(), "EPSG", text.c_str(), PJ_CATEGORY_CRS, 0, nullptr));
}

// A bound system (one carrying TOWGS84) compares and decomposes as the system it binds.
Obj unbound(Obj obj) {
  if (obj && proj_get_type(obj.get()) == PJ_TYPE_BOUND_CRS) {
    return Obj(proj_get_source_crs(context(), obj.get()));
  }
  return obj;
}

Obj from_wkt(std::string_view wkt) {
  const std::string text(wkt);
  return unbound(Obj(proj_create_from_wkt(context(), text.c_str(), nullptr, nullptr, nullptr)));
}

Obj normalised(const Obj& obj) {
  if (!obj) return nullptr;
  return Obj(proj_normalize_for_visualization(context(), obj.get()));
}

bool equivalent(const Obj& a, const Obj& b) {
  const Obj na = normalised(a);
  const Obj nb = normalised(b);
  if (!na || !nb) return false;
  return proj_is_equivalent_to_with_ctx(
             context(), na.get(), nb.get(), PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS) != 0;
}

CrsKind kind_of(PJ_TYPE type) {
  switch (type) {
    case PJ_TYPE_PROJECTED_CRS:
      return CrsKind::Projected;
    case PJ_TYPE_GEOGRAPHIC_CRS:
    case PJ_TYPE_GEOGRAPHIC_2D_CRS:
    case PJ_TYPE_GEOGRAPHIC_3D_CRS:
      return CrsKind::Geographic;
    case PJ_TYPE_GEOCENTRIC_CRS:
    case PJ_TYPE_GEODETIC_CRS:
      return CrsKind::Geocentric;
    case PJ_TYPE_VERTICAL_CRS:
      return CrsKind::Vertical;
    case PJ_TYPE_COMPOUND_CRS:
      return CrsKind::Compound;
    case PJ_TYPE_ENGINEERING_CRS:
      return CrsKind::Engineering;
    default:
      return CrsKind::Other;
  }
}

std::optional<std::uint32_t> code_number(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::uint32_t value = 0;
  const char* end = text + std::strlen(text);
  const auto [ptr, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// The linear unit of a projected system's first axis: metres per unit, and its EPSG code.
std::optional<std::pair<double, std::optional<std::uint32_t>>> axis_unit(const Obj& crs) {
  const Obj cs(proj_crs_get_coordinate_system(context(), crs.get()));
  if (!cs) return std::nullopt;
  double factor = 0;
  const char* auth = nullptr;
  const char* code = nullptr;
  if (!proj_cs_get_axis_info(
          context(), cs.get(), 0, nullptr, nullptr, nullptr, &factor, nullptr, &auth, &code)) {
    return std::nullopt;
  }
  std::optional<std::uint32_t> unit_code;
  if (auth != nullptr && std::strcmp(auth, "EPSG") == 0) unit_code = code_number(code);
  return std::pair{factor, unit_code};
}

std::optional<GridUnit> grid_unit_of_factor(double metres) {
  for (GridUnit unit : {GridUnit::Metre, GridUnit::UsSurveyFoot, GridUnit::InternationalFoot}) {
    if (std::fabs(metres - to_metres(1.0, unit)) <= 1e-12) return unit;
  }
  return std::nullopt;
}

// The grid a system's easting and northing are on: a compound system's horizontal part, a
// bound system's base (as `from_wkt` gives it), else the system itself.
Obj grid_of(Obj obj) {
  if (obj && proj_get_type(obj.get()) == PJ_TYPE_COMPOUND_CRS) {
    return unbound(Obj(proj_crs_get_sub_crs(context(), obj.get(), 0)));
  }
  return obj;
}

// A system with its axes in `unit`, under its old name: PROJ keeps the name through the change.
Obj axes_in_unit(const Obj& crs, GridUnit unit) {
  const std::string unit_code = std::to_string(grid_unit_epsg_code(unit));
  const std::string unit_name(grid_unit_name(unit));
  return Obj(proj_crs_alter_cs_linear_unit(
      context(), crs.get(), unit_name.c_str(), to_metres(1.0, unit), "EPSG", unit_code.c_str()));
}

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

// "NAP height (US survey foot)": a system's name with the unit it is restated in spelt out,
// where EPSG holds no code for it.
std::string name_in_unit(const std::string& name, GridUnit unit) {
  return name + " (" + std::string(grid_unit_name(unit)) + ")";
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

std::optional<std::uint32_t> identify(const Obj& obj);
std::optional<std::uint32_t> rounded_twin(const Obj& restated);

// A projected system with its axes and false origin in `unit`, named for that unit: PROJ keeps
// the old name when it alters the unit, and a system named for feet over metres reads as the
// feet one to everybody, PROJ's own identification included. Where EPSG holds the same system
// in `unit` (its name is the old one with EPSG's ending for `unit`), though its rounding may
// set that a millimetre apart, that code's own definition; else the system under its old name with the unit spelt out, which no reader can
// take for a code of EPSG's ("(ftUS)" would make ESRI's writer name another system).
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

std::optional<std::string> esri_text(const Obj& obj) {
  if (!obj) return std::nullopt;
  const char* text = proj_as_wkt(context(), obj.get(), PJ_WKT1_ESRI, nullptr);
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

// The code of the first of `list`'s systems that `accept` takes, preferring one that is not
// deprecated; with `confidence`, PROJ's for each, those below `least` are passed over.
template <class Accept>
std::optional<std::uint32_t> first_accepted(PJ_OBJ_LIST* list,
                                            const int* confidence,
                                            int least,
                                            Accept accept) {
  if (list == nullptr) return std::nullopt;
  std::optional<std::uint32_t> deprecated;
  const int count = proj_list_get_count(list);
  for (int i = 0; i < count; ++i) {
    if (confidence != nullptr && confidence[i] < least) continue;
    const Obj candidate(proj_list_get(context(), list, i));
    if (!candidate || !accept(candidate)) continue;
    const auto code = code_number(proj_get_id_code(candidate.get(), 0));
    if (!code) continue;
    if (!proj_is_deprecated(candidate.get())) return code;
    if (!deprecated) deprecated = code;
  }
  return deprecated;
}

// The code of the first of `list`'s systems that PROJ finds equivalent to `obj`, preferring one
// that is not deprecated; with `confidence`, PROJ's for each, those below 70 are passed over.
std::optional<std::uint32_t> first_equivalent(PJ_OBJ_LIST* list,
                                              const int* confidence,
                                              const Obj& obj) {
  return first_accepted(
      list, confidence, 70, [&](const Obj& candidate) { return equivalent(candidate, obj); });
}

using ProposedCodes = std::unique_ptr<PJ_OBJ_LIST, DestroyList>;

// The codes PROJ proposes for `obj`, with its confidence in each.
std::pair<ProposedCodes, std::vector<int>> proposed_codes(const Obj& obj) {
  int* confidence = nullptr;
  ProposedCodes list(proj_identify(context(), obj.get(), "EPSG", nullptr, &confidence));
  std::vector<int> confidences;
  if (list && confidence != nullptr) {
    confidences.assign(confidence, confidence + proj_list_get_count(list.get()));
  }
  proj_int_list_destroy(confidence);
  return {std::move(list), std::move(confidences)};
}

// The first code PROJ proposes for `obj` that it also finds equivalent, preferring one that
// is not deprecated.
std::optional<std::uint32_t> identify(const Obj& obj) {
  if (!obj) return std::nullopt;
  const auto [list, confidence] = proposed_codes(obj);
  if (!list || confidence.empty()) return std::nullopt;
  return first_equivalent(list.get(), confidence.data(), obj);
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

// The same projected system with its axes and false origin in `unit`, as ESRI's WKT 1; the
// system's own text when it is already in that unit.
std::optional<std::string> prj_text_in_unit(const Obj& crs, GridUnit unit) {
  if (!crs || proj_get_type(crs.get()) != PJ_TYPE_PROJECTED_CRS) return std::nullopt;
  const auto own = axis_unit(crs);
  if (own && grid_unit_of_factor(own->first) == unit) return esri_text(crs);
  return esri_text(in_unit(crs, unit));
}

// The longitude of a geographic system's prime meridian, in degrees east of Greenwich.
std::optional<double> prime_meridian_degrees(const Obj& geographic) {
  const Obj meridian(proj_get_prime_meridian(context(), geographic.get()));
  if (!meridian) return std::nullopt;
  double longitude = 0;
  double radians_per_unit = 0;
  if (!proj_prime_meridian_get_parameters(
          context(), meridian.get(), &longitude, &radians_per_unit, nullptr)) {
    return std::nullopt;
  }
  return longitude * radians_per_unit / RADIANS_PER_DEGREE;
}

// The GUI asks the same questions every frame; the answers never change within a process.
template <class Key, class Value, class Make>
Value remembered(std::map<Key, Value>& memo, std::mutex& lock, const Key& key, Make make) {
  {
    std::lock_guard guard(lock);
    if (const auto it = memo.find(key); it != memo.end()) return it->second;
  }
  Value value = make();
  std::lock_guard guard(lock);
  if (memo.size() > 256) memo.clear();
  memo.emplace(key, value);
  return value;
}

}  // namespace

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

std::optional<GridUnit> epsg_linear_unit(std::uint32_t code) {
  const Obj obj = from_code(code);
  if (!obj || proj_get_type(obj.get()) != PJ_TYPE_PROJECTED_CRS) return std::nullopt;
  const auto unit = axis_unit(obj);
  if (!unit) return std::nullopt;
  return grid_unit_of_factor(unit->first);
}

Equivalence epsg_matches_wkt(std::uint32_t code, std::string_view wkt) {
  static std::mutex lock;
  static std::map<std::pair<std::uint32_t, std::string>, Equivalence> memo;
  return remembered(memo, lock, std::pair{code, std::string(wkt)}, [&] {
    const Obj system = from_wkt(wkt);
    if (!system) return Equivalence::Unreadable;
    const Obj named = from_code(code);
    if (!named) return Equivalence::Differs;
    return equivalent(named, system) ? Equivalence::Same : Equivalence::Differs;
  });
}

Equivalence wkts_match(std::string_view first, std::string_view second) {
  const Obj a = from_wkt(first);
  const Obj b = from_wkt(second);
  if (!a || !b) return Equivalence::Unreadable;
  return equivalent(a, b) ? Equivalence::Same : Equivalence::Differs;
}

std::optional<std::uint32_t> equivalent_epsg_code(std::string_view wkt) {
  static std::mutex lock;
  static std::map<std::string, std::optional<std::uint32_t>> memo;
  return remembered(memo, lock, std::string(wkt), [&] { return identify(from_wkt(wkt)); });
}

std::optional<std::string> wkt_system_name(std::string_view wkt) {
  const Obj obj = from_wkt(wkt);
  if (!obj) return std::nullopt;
  const char* name = proj_get_name(obj.get());
  if (name == nullptr) return std::nullopt;
  return std::string(name);
}

std::optional<AreaOfUse> epsg_area_of_use(std::uint32_t code) {
  const Obj obj = from_code(code);
  if (!obj) return std::nullopt;
  AreaOfUse area;
  const char* name = nullptr;
  if (!proj_get_area_of_use(
          context(), obj.get(), &area.west, &area.south, &area.east, &area.north, &name)) {
    return std::nullopt;
  }
  if (area.west == -1000 || area.south == -1000) return std::nullopt;  // PROJ's "unknown"
  if (name != nullptr) area.name = name;
  return area;
}

std::optional<std::pair<double, double>> epsg_lon_lat(std::uint32_t code,
                                                      double easting,
                                                      double northing) {
  const Obj crs = from_code(code);
  if (!crs) return std::nullopt;
  const Obj geographic(proj_crs_get_geodetic_crs(context(), crs.get()));
  if (!geographic) return std::nullopt;
  // A grid on the Paris, Ferro or Bern meridian has a geographic system counted from that
  // meridian, in grads for Paris, while areas of use and every reader count degrees from
  // Greenwich: the point is read in degrees, then carried over by the meridian's own longitude.
  const Obj degrees(proj_crs_alter_cs_angular_unit(
      context(), geographic.get(), "degree", RADIANS_PER_DEGREE, "EPSG", "9122"));
  const auto meridian = prime_meridian_degrees(geographic);
  if (!degrees || !meridian) return std::nullopt;
  const Obj operation(
      proj_create_crs_to_crs_from_pj(context(), crs.get(), degrees.get(), nullptr, nullptr));
  const Obj plain = normalised(operation);
  if (!plain) return std::nullopt;
  const PJ_COORD out = proj_trans(plain.get(), PJ_FWD, proj_coord(easting, northing, 0, 0));
  if (!std::isfinite(out.xy.x) || !std::isfinite(out.xy.y)) return std::nullopt;
  double lon = out.xy.x + *meridian;
  if (lon > 180.0) lon -= 360.0;
  if (lon < -180.0) lon += 360.0;
  return std::pair{lon, out.xy.y};
}

bool inside_area(const AreaOfUse& area, double lon, double lat) {
  if (lat < area.south || lat > area.north) return false;
  if (area.west <= area.east) return lon >= area.west && lon <= area.east;
  return lon >= area.west || lon <= area.east;  // across the antimeridian
}

std::optional<std::string> epsg_prj_text(std::uint32_t code) { return esri_text(from_code(code)); }

std::optional<std::string> epsg_wkt1_text(std::uint32_t code) {
  const Obj obj = from_code(code);
  if (!obj) return std::nullopt;
  // One line, as a log line or a command-line argument carries it.
  const char* const options[] = {"MULTILINE=NO", nullptr};
  const char* text = proj_as_wkt(context(), obj.get(), PJ_WKT1_GDAL, options);
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> compound_epsg_wkt1_text(std::uint32_t code) {
  const auto found = find_epsg_crs(code);
  if (!found || found->kind != CrsKind::Compound) return std::nullopt;
  return epsg_wkt1_text(code);
}

std::optional<std::string> epsg_prj_text_in_unit(std::uint32_t code, GridUnit unit) {
  return prj_text_in_unit(from_code(code), unit);
}

std::optional<std::string> wkt_in_unit(std::string_view wkt, GridUnit unit) {
  return prj_text_in_unit(grid_of(from_wkt(wkt)), unit);
}

std::optional<std::string> prj_text_of_wkt(std::string_view wkt) {
  return esri_text(from_wkt(wkt));
}

std::optional<ProjectedParts> projected_parts(std::string_view wkt) {
  const Obj crs = from_wkt(wkt);
  if (!crs || proj_get_type(crs.get()) != PJ_TYPE_PROJECTED_CRS) return std::nullopt;
  ProjectedParts parts;
  if (const char* name = proj_get_name(crs.get())) parts.name = name;
  const auto unit = axis_unit(crs);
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
    if (auth == nullptr || std::strcmp(auth, "EPSG") != 0 || !number) return std::nullopt;
    const std::string_view kind = category != nullptr ? category : "";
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

namespace {

// The name of a system's first axis unit as the text gives it, with its size in metres.
std::optional<std::pair<std::string, double>> named_axis_unit(const Obj& crs) {
  const Obj cs(proj_crs_get_coordinate_system(context(), crs.get()));
  if (!cs) return std::nullopt;
  double factor = 0;
  const char* name = nullptr;
  if (!proj_cs_get_axis_info(
          context(), cs.get(), 0, nullptr, nullptr, nullptr, &factor, &name, nullptr, nullptr)) {
    return std::nullopt;
  }
  return std::pair{std::string(name != nullptr ? name : ""), factor};
}

// The code of a height system restated in another unit. PROJ looks a height system up by its
// name, which stays the old unit's ("NAVD88 height (ftUS)"), so the systems named like it
// without the unit's mark are asked too; the one PROJ finds equivalent, datum and unit, is it.
std::optional<std::uint32_t> identify_heights(const Obj& vertical) {
  std::string name = proj_get_name(vertical.get()) != nullptr ? proj_get_name(vertical.get()) : "";
  if (const auto mark = name.rfind(" ("); mark != std::string::npos && name.ends_with(")")) {
    name.resize(mark);
  }
  const PJ_TYPE types[] = {PJ_TYPE_VERTICAL_CRS};
  const std::unique_ptr<PJ_OBJ_LIST, DestroyList> list(
      proj_create_from_name(context(), "EPSG", name.c_str(), types, 1, 1, 0, nullptr));
  return first_equivalent(list.get(), nullptr, vertical);
}

// A compound system's heights: its second part, the system a bound one binds, when that is a
// vertical system; none otherwise.
Obj heights_of(const Obj& compound) {
  Obj vertical = unbound(Obj(proj_crs_get_sub_crs(context(), compound.get(), 1)));
  if (!vertical || proj_get_type(vertical.get()) != PJ_TYPE_VERTICAL_CRS) return nullptr;
  return vertical;
}

// A height system as its text gives it: name, the code PROJ finds, and its unit.
HeightSystem height_system(const Obj& vertical) {
  HeightSystem heights;
  if (const char* name = proj_get_name(vertical.get())) heights.name = name;
  heights.code = identify(vertical);
  if (const auto unit = named_axis_unit(vertical)) {
    heights.unit_name = unit->first;
    heights.metres_per_unit = unit->second;
    heights.unit = grid_unit_of_factor(unit->second);
  }
  return heights;
}

}  // namespace

std::optional<SystemParts> system_parts(std::string_view wkt) {
  const std::string text(wkt);
  const Obj whole(proj_create_from_wkt(context(), text.c_str(), nullptr, nullptr, nullptr));
  if (!whole || !proj_is_crs(whole.get())) return std::nullopt;
  const PJ_TYPE type = proj_get_type(whole.get());
  SystemParts parts;
  parts.whole = type != PJ_TYPE_COMPOUND_CRS && type != PJ_TYPE_BOUND_CRS;
  const Obj grid = grid_of(unbound(Obj(proj_clone(context(), whole.get()))));
  if (!grid) return std::nullopt;
  if (auto esri = esri_text(grid)) {
    parts.grid_wkt = std::move(*esri);
  } else if (const char* gdal = proj_as_wkt(context(), grid.get(), PJ_WKT1_GDAL, nullptr)) {
    parts.grid_wkt = gdal;
  } else {
    return std::nullopt;
  }
  if (const auto unit = named_axis_unit(grid)) {
    parts.unit_name = unit->first;
    parts.unit = grid_unit_of_factor(unit->second);
  }
  if (type == PJ_TYPE_COMPOUND_CRS) {
    if (const Obj vertical = heights_of(whole)) parts.heights = height_system(vertical);
  }
  return parts;
}

std::optional<std::uint32_t> grid_epsg_code(std::string_view wkt) {
  static std::mutex lock;
  static std::map<std::string, std::optional<std::uint32_t>> memo;
  return remembered(memo, lock, std::string(wkt), [&] { return identify(grid_of(from_wkt(wkt))); });
}

std::optional<HeightSystem> heights_in_unit(std::string_view wkt, GridUnit unit) {
  const std::string text(wkt);
  const Obj whole(proj_create_from_wkt(context(), text.c_str(), nullptr, nullptr, nullptr));
  if (!whole || proj_get_type(whole.get()) != PJ_TYPE_COMPOUND_CRS) return std::nullopt;
  const Obj vertical = heights_of(whole);
  if (!vertical) return std::nullopt;
  const auto own = named_axis_unit(vertical);
  if (!own) return std::nullopt;
  if (grid_unit_of_factor(own->second) == unit) {
    HeightSystem heights = height_system(vertical);
    heights.metres_per_unit = to_metres(1.0, unit);
    return heights;
  }
  const Obj restated = axes_in_unit(vertical, unit);
  if (!restated) return std::nullopt;
  HeightSystem heights;
  heights.unit = unit;
  heights.unit_name = std::string(grid_unit_name(unit));
  heights.metres_per_unit = to_metres(1.0, unit);
  heights.code = identify_heights(restated);
  const auto named = heights.code ? find_epsg_crs(*heights.code) : std::nullopt;
  // PROJ keeps the name through the change of unit: a name without the unit would read as the
  // system in its own.
  const char* own_name = proj_get_name(vertical.get());
  heights.name = named ? named->name : name_in_unit(own_name != nullptr ? own_name : "", unit);
  return heights;
}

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
