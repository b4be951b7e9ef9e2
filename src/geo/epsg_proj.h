#pragma once

// The PROJ objects and look-ups that the EPSG catalog's files share: one PROJ context per
// thread, owning handles, and PROJ's identification of a system by its EPSG code. Only the
// catalog's own files include this; everything else asks through geo/epsg_catalog.h.

#include "geo/core_types.h"
#include "geo/epsg_catalog.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <proj.h>

namespace kestry::epsg_proj {

constexpr double RADIANS_PER_DEGREE = 0.017453292519943295;

// The calling thread's PROJ context: a context is not safe to share, and opening the database
// again for every question would cost more than the question.
[[nodiscard]] PJ_CONTEXT* context();

struct Destroy {
  void operator()(PJ* p) const { proj_destroy(p); }
};
using Obj = std::unique_ptr<PJ, Destroy>;

struct DestroyList {
  void operator()(PJ_OBJ_LIST* p) const { proj_list_destroy(p); }
};
using ProposedCodes = std::unique_ptr<PJ_OBJ_LIST, DestroyList>;

[[nodiscard]] Obj from_code(std::uint32_t code);

// The kind of system PROJ's type is.
[[nodiscard]] CrsKind kind_of(PJ_TYPE type);

// The operation between a grid and its own geographic system read in degrees, longitude first
// (normalised), either way, and the longitude of that system's prime meridian in degrees east of
// Greenwich. A grid on the Paris, Ferro or Bern meridian has a geographic system counted from
// that meridian, in grads for Paris, while every reader counts degrees from Greenwich: a point
// is taken in degrees, then carried over by the meridian's own longitude.
struct GridDegrees {
  Obj operation;
  double meridian_deg = 0;
};
[[nodiscard]] std::optional<GridDegrees> grid_degrees(const Obj& crs, bool towards_grid);

// A bound system (one carrying TOWGS84) compares and decomposes as the system it binds.
[[nodiscard]] Obj unbound(Obj obj);

[[nodiscard]] Obj from_wkt(std::string_view wkt);

[[nodiscard]] Obj normalised(const Obj& obj);

[[nodiscard]] bool equivalent(const Obj& a, const Obj& b);

[[nodiscard]] std::optional<std::uint32_t> code_number(const char* text);

// The linear unit of a projected system's first axis: metres per unit, and its EPSG code.
[[nodiscard]] std::optional<std::pair<double, std::optional<std::uint32_t>>> axis_unit(
    const Obj& crs);

[[nodiscard]] std::optional<GridUnit> grid_unit_of_factor(double metres);

// Where a system's first two axes point ("east", "north"), in the order GIS programs read them;
// empty where PROJ cannot say.
[[nodiscard]] std::vector<std::string> axis_directions(const Obj& crs);

// The grid a system's easting and northing are on: a compound system's horizontal part, a
// bound system's base (as `from_wkt` gives it), else the system itself.
[[nodiscard]] Obj grid_of(Obj obj);

// A system with its axes in `unit`, under its old name: PROJ keeps the name through the change.
[[nodiscard]] Obj axes_in_unit(const Obj& crs, GridUnit unit);

// "NAP height (US survey foot)": a system's name with the unit it is restated in spelt out,
// where EPSG holds no code for it.
[[nodiscard]] std::string name_in_unit(const std::string& name, GridUnit unit);

[[nodiscard]] std::optional<std::string> esri_text(const Obj& obj);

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

// The code of the first of `list`'s systems that PROJ finds equivalent to `obj`, or computes as
// one grid with it (`same_grid_by_numbers`), preferring one that is not deprecated; with
// `confidence`, PROJ's for each, those below 70 are passed over, but for one PROJ computes as
// `obj` proposed at 25 or more (by name alone).
[[nodiscard]] std::optional<std::uint32_t> first_equivalent(PJ_OBJ_LIST* list,
                                                            const int* confidence,
                                                            const Obj& obj);

// The codes PROJ proposes for `obj`, with its confidence in each.
[[nodiscard]] std::pair<ProposedCodes, std::vector<int>> proposed_codes(const Obj& obj);

// The first code PROJ proposes for `obj` that it also finds equivalent, preferring one that
// is not deprecated.
[[nodiscard]] std::optional<std::uint32_t> identify(const Obj& obj);

// The code EPSG holds for `crs` where `crs` is a projected system restated from another unit
// and EPSG's rounding of its false origin alone sets the two apart: looked for under its own
// name and under the name EPSG gives the system in `crs`'s unit. Defined with the twins.
[[nodiscard]] std::optional<std::uint32_t> unit_twin(const Obj& crs);

// Whether `candidate` is `restated` but for EPSG's rounding of angles and false origins.
// Defined with the twins.
[[nodiscard]] bool rounded_same(const Obj& restated, const Obj& candidate);

// Whether PROJ computes `named` (a code's projected system) and `system` as one grid where
// their definitions differ in form: the same geodetic system and unit, and each point of a grid
// over the code's area of use given the same easting and northing by both, in the order GIS
// programs read them. ESRI's WKT 1 writes some methods by a name PROJ reads back as another
// method (Lambert Azimuthal Equal Area (Spherical), Transverse Mercator 3D) though it computes
// both alike. Where PROJ computes neither, their ESRI texts must be one and both run east and
// north. Defined in epsg_alike.cpp.
[[nodiscard]] bool same_grid_by_numbers(const Obj& named, const Obj& system);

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

}  // namespace kestry::epsg_proj
