#include "product_crs.h"

#include "base/number_parse.h"
#include "base/number_text.h"
#include "base/utf8.h"
#include "export_text.h"
#include "geo/crs_from_grid.h"
#include "geo/grid_registry.h"
#include "geo/wkt.h"
#include "unit_choice.h"
#include "zone_identify.h"

#include <cmath>

#include <fmt/format.h>

namespace mesh_ortho {

std::optional<std::string> export_products_wkt(const std::optional<std::string>& srs,
                                               kestry::GridUnit mesh_unit) {
  const auto code = srs_epsg_code(srs);
  if (!code) return declared_crs_wkt(srs);
  const auto found = kestry::find_grid_code(*code);
  if (!found || found->code->unit != mesh_unit) return std::nullopt;
  return kestry::write_wkt(*found->record, *found->code, found->code->unit);
}

std::optional<std::uint16_t> export_products_code(const std::optional<std::string>& srs,
                                                  kestry::GridUnit mesh_unit) {
  const auto code = srs_epsg_code(srs);
  if (!code || *code == 0 || *code > UINT16_MAX) return std::nullopt;
  if (const auto unit = kestry::grid_code_unit(*code); unit && *unit != mesh_unit) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(*code);
}

}  // namespace mesh_ortho

namespace mesh_ortho {
namespace {

using kestry::GridMethod;
using kestry::GridUnit;

std::string key_of(std::string_view name) {
  std::string key(kestry::trim_white_space(name));
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == ' ') c = '_';
  }
  return key;
}

// The quoted name after `at` (which points at an opening quote), and where it ends.
std::optional<std::pair<std::string_view, std::size_t>> quoted_at(std::string_view text,
                                                                  std::size_t at) {
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  const auto close = text.find('"', at + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(at + 1, close - at - 1), close + 1};
}

// Whether a WKT projection name can be the registry's method. ESRI writes both Lambert forms
// under one name.
std::optional<bool> same_method(std::string_view wkt_method, GridMethod method) {
  const std::string key = key_of(wkt_method);
  const bool tm = key == "transverse_mercator";
  const bool l1 = key == "lambert_conformal_conic_1sp";
  const bool l2 = key == "lambert_conformal_conic_2sp";
  const bool lcc = key == "lambert_conformal_conic";
  if (!tm && !l1 && !l2 && !lcc) return std::nullopt;  // a method this check cannot read
  switch (method) {
    case GridMethod::TransverseMercator:
      return tm;
    case GridMethod::Lcc1sp:
      return l1 || lcc;
    case GridMethod::Lcc2sp:
      return l2 || lcc;
    case GridMethod::Unsupported:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string_view method_text(GridMethod method) {
  switch (method) {
    case GridMethod::TransverseMercator:
      return "a Transverse Mercator grid";
    case GridMethod::Lcc1sp:
    case GridMethod::Lcc2sp:
      return "a Lambert Conformal Conic grid";
    case GridMethod::Unsupported:
      break;
  }
  return "a grid";
}

std::string code_label(const kestry::GridCodeMatch& found) {
  return kestry::epsg_label(*found.code, kestry::grid_zone_name(*found.record));
}

std::string wkt_name_text(const std::string& wkt) {
  const auto name = wkt_crs_name(wkt);
  return name ? "\"" + *name + "\"" : std::string("a system without a name");
}

// The first parameter of the WKT that differs from the registry row, as "its NAME is X where
// EPSG n's is Y"; none when every parameter the WKT gives agrees.
std::optional<std::string> differing_parameter(const WktProjection& projection,
                                               const std::optional<std::string>& wkt,
                                               const kestry::GridRecord& row,
                                               std::uint32_t code) {
  // Metres per unit of the WKT's false origin; 0 when its unit is not one this tool knows.
  double metres_per_unit = 0.0;
  if (const auto unit_name = wkt_linear_unit(wkt)) {
    if (const auto unit = parse_linear_unit_name(*unit_name)) {
      metres_per_unit = kestry::to_metres(1.0, *unit);
    }
  }
  for (const auto& [name, value] : projection.parameters) {
    const std::string key = key_of(name);
    double expected = 0.0;
    double tolerance = 1e-7;  // degrees: about a centimetre
    if (key == "latitude_of_origin") {
      expected = row.latitude_of_origin;
    } else if (key == "central_meridian") {
      expected = row.central_meridian;
    } else if (key == "scale_factor" && row.method != GridMethod::Lcc2sp) {
      expected = row.scale_factor;
      tolerance = 1e-9;
    } else if (key == "standard_parallel_1" && row.method == GridMethod::Lcc2sp) {
      expected = row.standard_parallel_1;
    } else if (key == "standard_parallel_2" && row.method == GridMethod::Lcc2sp) {
      expected = row.standard_parallel_2;
    } else if ((key == "false_easting" || key == "false_northing") && metres_per_unit > 0.0) {
      // In the WKT's own unit; a centimetre of slack for the rounding of foot origins.
      expected =
          (key == "false_easting" ? row.false_easting : row.false_northing) / metres_per_unit;
      tolerance = 0.01 / metres_per_unit;
    } else {
      continue;
    }
    if (std::fabs(value - expected) <= tolerance) continue;
    return fmt::format("whose {} is {} where EPSG {}'s is {}",
                       name,
                       kestry::format_shortest(value),
                       code,
                       kestry::format_shortest(expected));
  }
  return std::nullopt;
}

}  // namespace

std::optional<WktProjection> wkt_projection(std::string_view wkt) {
  constexpr std::string_view PROJECTION = "PROJECTION[";
  constexpr std::string_view PARAMETER = "PARAMETER[";
  const auto at = wkt.find(PROJECTION);
  if (at == std::string_view::npos) return std::nullopt;
  const auto method = quoted_at(wkt, at + PROJECTION.size());
  if (!method) return std::nullopt;
  WktProjection out{std::string(method->first), {}};
  std::size_t from = 0;
  while ((from = wkt.find(PARAMETER, from)) != std::string_view::npos) {
    from += PARAMETER.size();
    const auto name = quoted_at(wkt, from);
    if (!name || name->second >= wkt.size() || wkt[name->second] != ',') continue;
    const auto start = name->second + 1;
    const auto end = wkt.find_first_of(",]", start);
    if (end == std::string_view::npos) break;
    if (const auto value =
            kestry::parse_double(kestry::trim_white_space(wkt.substr(start, end - start)))) {
      out.parameters.emplace_back(std::string(name->first), *value);
    }
  }
  return out;
}

CodeCheck check_products_code(std::uint32_t code, const ProductsSystem& system) {
  CodeCheck check;
  const auto found = kestry::find_grid_code(code);
  if (!found) {
    check.note = fmt::format(
        "EPSG:{} is not in this tool's grid table, so nothing here can check it against the "
        "mesh; the GeoTIFFs carry it as given",
        code);
    return check;
  }
  const std::string label = code_label(*found);
  const auto refuse = [&](std::string text) {
    check.refusal = std::move(text);
    return check;
  };

  const GridUnit unit = found->code->unit;
  if (unit != system.unit) {
    const kestry::GridCode* twin = nullptr;
    for (const kestry::GridCode& other : found->record->codes) {
      if (other.unit == system.unit && other.label == found->code->label) {
        twin = &other;
        break;
      }
    }
    return refuse(fmt::format(
        "--epsg {} is {}, a grid in {}, but {} in {}, so the GeoTIFFs would name a system their "
        "numbers are not in. {}",
        code,
        label,
        mesh_georef::grid_unit_plural(unit),
        system.placed ? "the products are placed on a grid" : "this mesh's coordinates are",
        mesh_georef::grid_unit_plural(system.unit),
        twin ? fmt::format("EPSG {} is the same system in {}: give --epsg {}, or leave --epsg out.",
                           twin->code,
                           mesh_georef::grid_unit_plural(system.unit),
                           twin->code)
             : std::string("Give the code of the system the mesh is in, or leave --epsg out.")));
  }

  if (system.declared_code && !system.placed && *system.declared_code != code) {
    const auto declared = kestry::find_grid_code(*system.declared_code);
    if (declared && declared->record != found->record) {
      return refuse(fmt::format(
          "--epsg {} is {}, but metadata.xml names the mesh's system as EPSG:{}, {}, another "
          "grid: the GeoTIFFs would name one system and their .prj files another. Give --epsg "
          "{}, or leave --epsg out and the export's own code is used.",
          code,
          label,
          *system.declared_code,
          code_label(*declared),
          *system.declared_code));
    }
    return check;
  }

  if (!system.wkt) return check;
  const auto projection = wkt_projection(*system.wkt);
  if (!projection) return check;
  const auto method = same_method(projection->method, found->record->method);
  if (!method) return check;  // a projection this check cannot compare
  const std::string whose = system.placed ? "the georeference's WKT" : "the export's WKT";
  std::optional<std::string> differs;
  if (!*method) {
    differs = fmt::format("a {} projection, where EPSG {} is {}",
                          projection->method,
                          code,
                          method_text(found->record->method));
  } else {
    differs = differing_parameter(*projection, system.wkt, *found->record, code);
  }
  if (!differs) return check;
  return refuse(fmt::format(
      "--epsg {} is {}, but {} names {}, {}: the GeoTIFFs would name one system and their .prj "
      "files another. Give the EPSG code of {}, or leave --epsg out and the .prj alone names "
      "it.",
      code,
      label,
      whose,
      wkt_name_text(*system.wkt),
      *differs,
      wkt_name_text(*system.wkt)));
}

}  // namespace mesh_ortho
