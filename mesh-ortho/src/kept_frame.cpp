/*
 * Finds out whether a georeference that leaves the mesh's coordinates unchanged labels them with a
 * different system than the mesh's own WKT declares. check_kept_system first tests the transform,
 * then has the mesh's WKT restated in the georeference's unit, and compares the two systems last.
 * Whatever cannot be determined on the way ends in an empty result, meaning no objection. The
 * restated systems are kept in a process-wide memo guarded by a mutex.
 */
#include "kept_frame.h"

#include "base/number_text.h"
#include "export_text.h"
#include "geo/epsg_catalog.h"
#include "zone_identify.h"

#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include <fmt/format.h>

namespace mesh_ortho {
namespace {

using kestry::GridUnit;

// Whether a WKT's grid is in `unit`: a mesh asserted in another unit over its WKT is not in
// that WKT's system, and nothing here can say which one it is in.
bool grid_in_unit(std::string_view wkt, GridUnit unit) {
  const auto parts = kestry::projected_parts(wkt);
  // The tolerance is in metres per unit; the US survey foot and the international foot differ by
  // about 6e-7, so they stay apart.
  return parts && std::fabs(parts->metres_per_unit - kestry::to_metres(1.0, unit)) <= 1e-12;
}

std::string named(const std::string& name, std::optional<std::uint32_t> code) {
  return code ? fmt::format("\"{}\" (EPSG {})", name, *code) : fmt::format("\"{}\"", name);
}

std::optional<OwnSystem> make_own_system(std::string_view own_wkt,
                                         GridUnit mesh_unit,
                                         GridUnit unit) {
  // Without this check, a WKT in one unit would be taken to describe numbers measured in another.
  if (!grid_in_unit(own_wkt, mesh_unit)) return std::nullopt;
  OwnSystem out;
  if (unit == mesh_unit) {
    out.wkt = std::string(own_wkt);
  } else {
    auto text = kestry::wkt_in_unit(own_wkt, unit);
    if (!text) return std::nullopt;
    out.wkt = std::move(*text);
  }
  // The code is looked up for the restated text, so it stands for the system in the requested
  // unit, not the mesh's.
  out.code = kestry::equivalent_epsg_code(out.wkt);
  // GDAL reads a deprecated code as its replacement, which can be another system: such a code
  // names nothing here, and the system is spelled out instead.
  if (out.code && kestry::epsg_deprecation(*out.code)) out.code.reset();
  const auto crs = out.code ? kestry::find_epsg_crs(*out.code) : std::nullopt;
  if (crs) {
    out.name = crs->name;
  } else {
    const auto own_name = kestry::wkt_system_name(own_wkt);
    // The WKT's quoted name is the fallback, and a fixed phrase comes after it, so the name is
    // always filled.
    out.name = own_name ? *own_name : wkt_crs_name(own_wkt).value_or("a system without a name");
    // This name comes from the WKT before conversion, so the new unit has to be added to it.
    if (unit != mesh_unit) {
      out.name += fmt::format(", in {}", mesh_georef::grid_unit_plural(unit));
    }
  }
  return out;
}

}  // namespace

std::optional<OwnSystem> own_system_in_unit(std::string_view own_wkt,
                                            GridUnit mesh_unit,
                                            GridUnit unit) {
  // The window asks every frame; the answer never changes within a process.
  using Key = std::tuple<std::string, GridUnit, GridUnit>;
  static std::mutex lock;
  static std::map<Key, std::optional<OwnSystem>> memo;
  // The key owns a copy of the WKT, since the caller's view need not outlive the call.
  Key key{std::string(own_wkt), mesh_unit, unit};
  {
    std::lock_guard guard(lock);
    if (const auto it = memo.find(key); it != memo.end()) return it->second;
  }
  // The lock is not held during the slow work, so two threads may compute the same entry; emplace
  // then keeps the first. Failures are remembered as well.
  auto found = make_own_system(own_wkt, mesh_unit, unit);
  std::lock_guard guard(lock);
  // Bounds the memo by dropping it whole; callers hold copies, so nothing they use is lost.
  if (memo.size() > 64) memo.clear();
  memo.emplace(std::move(key), found);
  return found;
}

bool keeps_mesh_numbers(const mesh_georef::MeshGeoreference& geo, GridUnit mesh_unit) {
  const GridUnit from = geo.local_unit.value_or(mesh_unit);
  // Keeping the numbers may still mean changing their unit: from international feet to metres the
  // ratio is 0.3048, and between equal units it is 1. Only a scale equal to this ratio, with no
  // rotation or shift, counts as kept.
  const double ratio = kestry::to_metres(1.0, from) / kestry::to_metres(1.0, geo.unit);
  return geo.b == 0.0 && geo.tx == 0.0 && geo.ty == 0.0 &&
         std::fabs(geo.a - ratio) <= 1e-12 * ratio;
}

std::optional<std::string> check_kept_system(std::string_view own_wkt,
                                             GridUnit mesh_unit,
                                             const mesh_georef::MeshGeoreference& geo,
                                             std::string_view way_on) {
  if (!keeps_mesh_numbers(geo, mesh_unit)) return std::nullopt;
  const auto own = own_system_in_unit(own_wkt, mesh_unit, geo.unit);
  if (!own) return std::nullopt;
  // Only a definite difference is reported; any other outcome of the comparison stays silent.
  if (kestry::wkts_match(own->wkt, geo.wkt) != kestry::Equivalence::Differs) return std::nullopt;
  // A code set in the georeference takes precedence over one derived from its WKT.
  const auto label_code =
      geo.epsg ? std::optional<std::uint32_t>(*geo.epsg) : kestry::equivalent_epsg_code(geo.wkt);
  const auto label_name = kestry::wkt_system_name(geo.wkt);
  // The caller's advice replaces the default one, which names the mesh's code where it has one.
  const std::string what_to_do =
      !way_on.empty() ? std::string(way_on)
                      : fmt::format("Label them with {}, or leave the georeference out.",
                                    own->code ? fmt::format("EPSG {}", *own->code)
                                              : std::string("the mesh's own system"));
  return fmt::format(
      "the georeference keeps this mesh's own numbers (a = {}, b = 0, tx = 0, ty = 0), which "
      "are in {} as metadata.xml declares, but it labels them {}, and PROJ finds the two "
      "different systems: the products would name a system their numbers are not in. {}",
      kestry::format_shortest(geo.a),
      named(own->name, own->code),
      named(label_name.value_or(wkt_crs_name(geo.wkt).value_or("a system without a name")),
            label_code),
      what_to_do);
}

}  // namespace mesh_ortho
