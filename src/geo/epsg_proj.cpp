/*
 * Turns PROJ's C calls into functions over owning handles, where a failure comes back as a null
 * handle, an empty optional or list, or false. A system enters by its code or as WKT, which is
 * stripped of any binding on the way in, and comparisons bring both sides to one axis order first.
 * To find a code, `identify` collects PROJ's proposals and `first_equivalent` then tests them in
 * two passes, strict confidence first. Handles are made in the calling thread's context and depend
 * on it for as long as they live.
 */
#include "geo/epsg_proj.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <proj_experimental.h>

namespace kestry::epsg_proj {
namespace {

// One PROJ context per thread.
struct Context {
  PJ_CONTEXT* ctx = nullptr;
  Context() : ctx(proj_context_create()) {
    // With PROJ's log silent, a failed look-up shows only in the value a function returns.
    if (ctx != nullptr) proj_log_level(ctx, PJ_LOG_NONE);
  }
  ~Context() {
    if (ctx != nullptr) proj_context_destroy(ctx);
  }
  // A copy would destroy the same PJ_CONTEXT twice.
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
};

}  // namespace

PJ_CONTEXT* context() {
  // Built on a thread's first call and destroyed when that thread ends, so an Obj made here must
  // be released before then.
  thread_local Context c;
  return c.ctx;
}

Obj from_code(std::uint32_t code) {
  const std::string text = std::to_string(code);
  // The CRS category matters because EPSG numbers its units, ellipsoids and other objects
  // separately, and one number can name several things.
  return Obj(
      proj_create_from_database(context(), "EPSG", text.c_str(), PJ_CATEGORY_CRS, 0, nullptr));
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
    // A bound system lands here too, so callers pass it through `unbound` first if they want the
    // kind of its base.
    default:
      return CrsKind::Other;
  }
}

namespace {

std::optional<double> prime_meridian_degrees(const Obj& geographic) {
  const Obj meridian(proj_get_prime_meridian(context(), geographic.get()));
  if (!meridian) return std::nullopt;
  double longitude = 0;
  double radians_per_unit = 0;
  if (!proj_prime_meridian_get_parameters(
          context(), meridian.get(), &longitude, &radians_per_unit, nullptr)) {
    return std::nullopt;
  }
  // Through radians, whatever the meridian's own unit: Paris at 2.5969213 grads, 0.01570796
  // radians each, gives 2.33722917 degrees.
  return longitude * radians_per_unit / RADIANS_PER_DEGREE;
}

}  // namespace

std::optional<GridDegrees> grid_degrees(const Obj& crs, bool towards_grid) {
  if (!crs) return std::nullopt;
  const Obj geographic(proj_crs_get_geodetic_crs(context(), crs.get()));
  if (!geographic) return std::nullopt;
  // Only the unit changes; longitudes still count from the system's own meridian, which is why its
  // offset is returned beside the operation.
  const Obj degrees(proj_crs_alter_cs_angular_unit(
      context(), geographic.get(), "degree", RADIANS_PER_DEGREE, "EPSG", "9122"));
  const auto meridian = prime_meridian_degrees(geographic);
  if (!degrees || !meridian) return std::nullopt;
  const PJ* from = towards_grid ? degrees.get() : crs.get();
  const PJ* to = towards_grid ? crs.get() : degrees.get();
  Obj plain =
      normalised(Obj(proj_create_crs_to_crs_from_pj(context(), from, to, nullptr, nullptr)));
  if (!plain) return std::nullopt;
  return GridDegrees{std::move(plain), *meridian};
}

Obj unbound(Obj obj) {
  if (obj && proj_get_type(obj.get()) == PJ_TYPE_BOUND_CRS) {
    return Obj(proj_get_source_crs(context(), obj.get()));
  }
  return obj;
}

Obj from_wkt(std::string_view wkt) {
  // PROJ reads up to a terminating null, which a string_view need not have.
  const std::string text(wkt);
  return unbound(Obj(proj_create_from_wkt(context(), text.c_str(), nullptr, nullptr, nullptr)));
}

Obj normalised(const Obj& obj) {
  if (!obj) return nullptr;
  return Obj(proj_normalize_for_visualization(context(), obj.get()));
}

std::vector<std::string> axis_directions(const Obj& crs) {
  const Obj plain = normalised(crs);
  const Obj cs(plain ? proj_crs_get_coordinate_system(context(), plain.get()) : nullptr);
  if (!cs) return {};
  std::vector<std::string> directions;
  // PROJ gives -1 when it cannot count the axes; the loop then never runs and the result is empty.
  const int count = std::min(proj_cs_get_axis_count(context(), cs.get()), 2);
  for (int i = 0; i < count; ++i) {
    const char* direction = nullptr;
    if (!proj_cs_get_axis_info(context(),
                               cs.get(),
                               i,
                               nullptr,
                               nullptr,
                               &direction,
                               nullptr,
                               nullptr,
                               nullptr,
                               nullptr) ||
        direction == nullptr) {
      // Drops a direction already read, so a caller never takes half an answer for a whole one.
      return {};
    }
    directions.emplace_back(direction);
  }
  return directions;
}

// Two null handles are not equivalent: a system that could not be built matches nothing.
bool equivalent(const Obj& a, const Obj& b) {
  const Obj na = normalised(a);
  const Obj nb = normalised(b);
  if (!na || !nb) return false;
  return proj_is_equivalent_to_with_ctx(
             context(), na.get(), nb.get(), PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS) != 0;
}

std::optional<std::uint32_t> code_number(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::uint32_t value = 0;
  const char* end = text + std::strlen(text);
  const auto [ptr, ec] = std::from_chars(text, end, value);
  // The whole text must be a number that fits 32 bits: "32119" gives 32119, while "32119a", "-5"
  // and an empty text give none.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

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
  // A unit from another authority keeps its factor but gets no code, since its number would mean
  // something else in EPSG.
  if (auth != nullptr && std::strcmp(auth, "EPSG") == 0) unit_code = code_number(code);
  return std::pair{factor, unit_code};
}

std::optional<GridUnit> grid_unit_of_factor(double metres) {
  for (GridUnit unit : {GridUnit::Metre, GridUnit::UsSurveyFoot, GridUnit::InternationalFoot}) {
    // The two feet differ by about 6e-7 m, far more than this tolerance, so neither can pass for
    // the other.
    if (std::fabs(metres - to_metres(1.0, unit)) <= 1e-12) return unit;
  }
  return std::nullopt;
}

Obj grid_of(Obj obj) {
  if (obj && proj_get_type(obj.get()) == PJ_TYPE_COMPOUND_CRS) {
    // Part 0 is the horizontal one, and it may itself be bound even though the compound system is
    // not.
    return unbound(Obj(proj_crs_get_sub_crs(context(), obj.get(), 0)));
  }
  return obj;
}

Obj axes_in_unit(const Obj& crs, GridUnit unit) {
  const std::string unit_code = std::to_string(grid_unit_epsg_code(unit));
  const std::string unit_name(grid_unit_name(unit));
  // Changes the axes alone; the false origin keeps its old unit until the conversion's parameters
  // are altered as well.
  return Obj(proj_crs_alter_cs_linear_unit(
      context(), crs.get(), unit_name.c_str(), to_metres(1.0, unit), "EPSG", unit_code.c_str()));
}

std::string name_in_unit(const std::string& name, GridUnit unit) {
  return name + " (" + std::string(grid_unit_name(unit)) + ")";
}

std::optional<std::string> esri_text(const Obj& obj) {
  if (!obj) return std::nullopt;
  const char* text = proj_as_wkt(context(), obj.get(), PJ_WKT1_ESRI, nullptr);
  if (text == nullptr) return std::nullopt;
  // PROJ owns the text and may reuse it, so it is copied while `obj` is still alive.
  return std::string(text);
}

std::optional<std::uint32_t> first_equivalent(PJ_OBJ_LIST* list,
                                              const int* confidence,
                                              const Obj& obj) {
  // A match in this pass ends the search, even a deprecated one, before any weaker proposal is
  // tried.
  if (auto code = first_accepted(list, confidence, 70, [&](const Obj& candidate) {
        return equivalent(candidate, obj) || same_grid_by_numbers(candidate, obj);
      })) {
    return code;
  }
  // PROJ proposes a system whose text spells its method otherwise by its name alone, at 25;
  // so weak a proposal is taken only where PROJ computes the two as one grid.
  return first_accepted(list, confidence, 25, [&](const Obj& candidate) {
    return same_grid_by_numbers(candidate, obj);
  });
}

std::pair<ProposedCodes, std::vector<int>> proposed_codes(const Obj& obj) {
  int* confidence = nullptr;
  ProposedCodes list(proj_identify(context(), obj.get(), "EPSG", nullptr, &confidence));
  std::vector<int> confidences;
  if (list && confidence != nullptr) {
    confidences.assign(confidence, confidence + proj_list_get_count(list.get()));
  }
  // The array is the caller's to free, apart from the list, so its values are copied out first.
  proj_int_list_destroy(confidence);
  return {std::move(list), std::move(confidences)};
}

std::optional<std::uint32_t> identify(const Obj& obj) {
  if (!obj) return std::nullopt;
  const auto [list, confidence] = proposed_codes(obj);
  // `first_accepted` reads a null confidence pointer as no threshold at all, and an empty vector's
  // data() may be null.
  if (!list || confidence.empty()) return std::nullopt;
  return first_equivalent(list.get(), confidence.data(), obj);
}

}  // namespace kestry::epsg_proj
