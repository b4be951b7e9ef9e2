#include "product_crs.h"

#include "base/number_text.h"
#include "base/one_line_text.h"
#include "base/platform.h"
#include "base/shell_word.h"
#include "base/utf8.h"
#include "deprecated_declared.h"
#include "export_text.h"
#include "geo/declared_system.h"
#include "geo/deprecated_reading.h"
#include "geo/epsg_catalog.h"
#include "geo/grid_registry.h"
#include "geo_keys.h"
#include "kept_frame.h"
#include "null_island.h"
#include "unit_choice.h"
#include "zone_identify.h"

#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace mesh_ortho {

std::optional<std::string> export_products_wkt(const std::optional<std::string>& written,
                                               kestry::GridUnit mesh_unit) {
  const auto srs = srs_as_read(written);
  if (const auto code = srs_epsg_code(srs)) {
    // A grid in a unit near the numbers' (the German legal metre) keeps its numbers in it.
    if (kestry::epsg_numbers_unit(*code) == mesh_unit) return kestry::epsg_prj_text(*code);
    return kestry::epsg_prj_text_in_unit(*code, mesh_unit);
  }
  auto declared = declared_crs_wkt(srs);
  // A code pair PROJ made no system of is no text a GIS reads.
  if (!declared || kestry::parse_code_pair(*declared)) return std::nullopt;
  const auto parts = kestry::system_parts(*declared);
  if (!parts) {
    // PROJ cannot read it, so it cannot be restated: the text as written labels the products
    // only when it names no other unit than the numbers are in.
    const auto named = wkt_linear_unit(declared);
    const auto unit = named ? parse_linear_unit_name(*named) : std::nullopt;
    if (unit && *unit != mesh_unit) return std::nullopt;
    return declared;
  }
  if (parts->unit == mesh_unit) return parts->whole ? declared : parts->grid_wkt;
  return kestry::wkt_in_unit(*declared, mesh_unit);
}

std::optional<std::uint16_t> export_products_code(const std::optional<std::string>& srs,
                                                  kestry::GridUnit mesh_unit) {
  const auto code = srs_epsg_code(srs);
  if (!code || *code == 0 || *code > UINT16_MAX) return std::nullopt;
  if (kestry::epsg_numbers_unit(*code) != mesh_unit) return std::nullopt;
  return static_cast<std::uint16_t>(*code);
}

}  // namespace mesh_ortho

namespace mesh_ortho {
namespace {

using kestry::GridUnit;

// The name as the text writes it: PROJ would put EPSG's name on an ESRI text, which can be the
// very name of the code it differs from.
std::string system_name(const std::string& wkt) {
  if (const auto name = wkt_crs_name(wkt)) return "\"" + *name + "\"";
  if (const auto name = kestry::wkt_system_name(wkt)) return "\"" + *name + "\"";
  return "a system without a name";
}

// The code PROJ finds for the grid the products are on: the one to offer in every refusal,
// so only one the products take, a grid in their unit that PROJ finds the very system.
std::optional<std::uint32_t> own_code(const ProductsSystem& system) {
  if (!system.wkt) return std::nullopt;
  const auto code = kestry::grid_epsg_code(*system.wkt);
  if (!code || *code > UINT16_MAX || kestry::epsg_deprecation(*code)) return std::nullopt;
  if (kestry::epsg_linear_unit(*code) != system.unit ||
      kestry::epsg_matches_wkt(*code, *system.wkt) != kestry::Equivalence::Same) {
    return std::nullopt;
  }
  return code;
}

// Whether the products take `code`: the way on a refusal offers has to be one the next run
// goes through. A mesh with no system of its own is held where its numbers lie, as the next
// run holds it once its extent is known.
bool takes(std::uint32_t code, const ProductsSystem& system) {
  if (check_products_code(code, system)) return false;
  if (system.wkt || system.placed || !system.numbers) return true;
  const kestry::NumbersExtent& x = *system.numbers;
  return !check_code_area(code, x.min_e, x.min_n, x.max_e, x.max_n);
}

// Whether every corner of the numbers, read on `code`, lies inside `area`.
bool corners_inside(std::uint32_t code,
                    const kestry::AreaOfUse& area,
                    const kestry::NumbersExtent& x) {
  for (const auto& [e, n] : {std::pair{x.min_e, x.min_n},
                             std::pair{x.max_e, x.min_n},
                             std::pair{x.max_e, x.max_n},
                             std::pair{x.min_e, x.max_n}}) {
    const auto lon_lat = kestry::epsg_lon_lat(code, e, n);
    if (!lon_lat || !kestry::inside_area(area, lon_lat->first, lon_lat->second)) return false;
  }
  return true;
}

// Whether a refusal of `typed` may offer `code`: the products take it, and, for a mesh with no
// system of its own, it puts the numbers inside `typed`'s area of use, where the operator says
// the site is. A grid that takes them elsewhere would place the products abroad or at sea.
bool offerable(std::uint32_t code, std::uint32_t typed, const ProductsSystem& system) {
  if (!takes(code, system)) return false;
  if (system.wkt || system.placed || !system.numbers) return true;
  const auto area = kestry::epsg_area_of_use(typed);
  return area && corners_inside(code, *area, *system.numbers);
}

// The products' grid by its EPSG name and code where PROJ finds one, else as the text names it.
std::string own_grid_text(const ProductsSystem& system) {
  if (const auto code = own_code(system)) {
    if (const auto found = kestry::find_epsg_crs(*code)) {
      return fmt::format("{} (EPSG {})", found->name, *code);
    }
  }
  return system_name(*system.wkt);
}

std::string numbers_text(const ProductsSystem& system) {
  const std::string_view unit = mesh_georef::grid_unit_plural(system.unit);
  if (system.placed && system.wkt) {
    return fmt::format("the products are placed on {}, a grid in {}", own_grid_text(system), unit);
  }
  if (system.placed) return fmt::format("the products are placed on a grid in {}", unit);
  if (system.wkt) {
    return fmt::format("this mesh's coordinates are {} on {}", unit, own_grid_text(system));
  }
  return fmt::format("this mesh has no coordinate system of its own, and its numbers are {}", unit);
}

// The way forward from a refused code: the products' own code where PROJ finds one.
std::string own_code_advice(const ProductsSystem& system) {
  if (const auto code = own_code(system)) {
    return fmt::format("Give --epsg {}, or leave --epsg out.", *code);
  }
  return "Give the EPSG code of the projected grid the mesh is in, or leave --epsg out.";
}

// The same system in the products' unit, where the grid table holds one: a way forward for a
// code in the wrong unit.
std::string twin_advice(std::uint32_t code, const ProductsSystem& system) {
  if (own_code(system)) return own_code_advice(system);
  const GridUnit unit = system.unit;
  const auto found = kestry::find_grid_code(code);
  if (found) {
    for (const kestry::GridCode& other : found->record->codes) {
      if (other.unit == unit && other.label == found->code->label &&
          offerable(other.code, code, system)) {
        return fmt::format("EPSG {} is the same system in {}: give --epsg {}, or leave --epsg out.",
                           other.code,
                           mesh_georef::grid_unit_plural(unit),
                           other.code);
      }
    }
  }
  return "Give the code of the system the mesh is in, or leave --epsg out.";
}

// The datum a realisation label realises: "NAD83" for "NAD83(2011)" and "NAD83(CSRS)v6".
std::string_view datum_of(std::string_view label) { return label.substr(0, label.find('(')); }

// Whether `other` is the same grid of the grid table as `own`, in the same unit, on another
// realisation of the same datum.
bool same_grid_other_realisation(const kestry::GridCodeMatch& own, const kestry::GridCode& other) {
  return other.unit == own.code->unit && other.label != own.code->label &&
         datum_of(other.label) == datum_of(own.code->label);
}

// A code of the grid table's zone of `system` on another realisation of its datum: the one
// road to a realisation metadata.xml declares wrongly, since the numbers are the same grid's
// either way and only the survey they are tied to differs.
bool other_realisation(std::uint32_t code, const ProductsSystem& system) {
  const auto own = own_code(system);
  if (!own) return false;
  const auto typed = kestry::find_grid_code(code);
  const auto declared = kestry::find_grid_code(*own);
  return typed && declared && typed->record == declared->record &&
         same_grid_other_realisation(*declared, *typed->code);
}

// " If the site was surveyed on another realisation than NAD83(2011), give --epsg with that
// one's code for this grid: 2767 for NAD83(HARN), ...", or nothing when the table holds none.
std::string realisation_advice(const ProductsSystem& system) {
  const auto own = own_code(system);
  const auto declared = own ? kestry::find_grid_code(*own) : std::nullopt;
  if (!declared) return "";
  std::vector<std::string> others;
  for (const kestry::GridCode& other : declared->record->codes) {
    if (same_grid_other_realisation(*declared, other)) {
      others.push_back(fmt::format("{} for {}", other.code, other.label));
    }
  }
  if (others.empty()) return "";
  return fmt::format(
      " If the site was surveyed on another realisation than {}, give --epsg with that one's "
      "code for this grid: {}.",
      declared->code->label,
      fmt::join(others, ", "));
}

// The code of a compound code's grid, where PROJ finds one.
std::optional<std::uint32_t> compound_grid_code(std::uint32_t code) {
  const auto text = kestry::compound_epsg_wkt1_text(code);
  return text ? kestry::grid_epsg_code(*text) : std::nullopt;
}

// A compound code names a grid with the system of its heights, and the key a GeoTIFF is labelled
// by holds a grid alone: the refusal says so, and offers the compound's grid where that is the
// system the numbers are in.
std::string compound_code_refusal(std::uint32_t code,
                                  const kestry::EpsgCrs& found,
                                  const ProductsSystem& system) {
  const std::string what = fmt::format(
      "--epsg {} is {}, {}, and a GeoTIFF's ProjectedCSTypeGeoKey holds a projected grid alone, "
      "so no compound code can label it",
      code,
      found.name,
      kestry::crs_kind_text(found.kind));
  // A compound code typed over an export that names a deprecated one stands for the system
  // itself, heights and all; its products are on its grid, and only that is held.
  ProductsSystem grids = system;
  if (system.wkt) {
    if (const auto parts = kestry::system_parts(*system.wkt); parts && !parts->whole) {
      grids.wkt = parts->grid_wkt;
    }
  }
  const auto grid = compound_grid_code(code);
  const auto grid_crs = grid ? kestry::find_epsg_crs(*grid) : std::nullopt;
  if (!grid || !grid_crs) return fmt::format("{}. {}", what, own_code_advice(grids));
  if (offerable(*grid, code, grids)) {
    return fmt::format(
        "{}. Its grid, {}, is EPSG {}, which can: give --epsg {}, or leave --epsg out.",
        what,
        grid_crs->name,
        *grid,
        *grid);
  }
  return fmt::format(
      "{}. Its grid, {} (EPSG {}), is not the system of these products either: {}. {}",
      what,
      grid_crs->name,
      *grid,
      numbers_text(grids),
      own_code_advice(grids));
}

// A code taken through `other_realisation`: the sentence that says its realisation replaces
// the one `whose` system names, so that the log and the stats record show the correction
// rather than a label that silently differs from metadata.xml; none for any other code.
std::optional<std::string> realisation_replaced(std::uint32_t code,
                                                const ProductsSystem& system,
                                                std::string_view whose) {
  if (!system.wkt || kestry::epsg_matches_wkt(code, *system.wkt) != kestry::Equivalence::Differs ||
      !other_realisation(code, system)) {
    return std::nullopt;
  }
  const std::uint32_t own = *own_code(system);
  const auto typed = kestry::find_grid_code(code);
  const auto declared = kestry::find_grid_code(own);
  const auto typed_crs = kestry::find_epsg_crs(code);
  const auto own_crs = kestry::find_epsg_crs(own);
  const std::string_view typed_label = typed->code->label;
  return fmt::format(
      "--epsg {} is {}: the realisation typed, {}, replaces {}, the one {} ({}, EPSG {}). The "
      "grid is the same; the GeoTIFF keys and the .prj files name {}.",
      code,
      typed_crs ? typed_crs->name : fmt::format("EPSG {}", code),
      typed_label,
      declared->code->label,
      whose,
      own_crs ? own_crs->name : system_name(*system.wkt),
      own,
      typed_label);
}

// A code a deprecated code's replacement offers: the replacement's own, or its grid's where the
// replacement is a compound system, which no GeoTIFF key holds.
struct Offer {
  std::uint32_t code = 0;
  const kestry::EpsgReplacement* replacement = nullptr;
  bool grid_of_compound = false;
};

Offer offer_of(const kestry::EpsgReplacement& replacement) {
  if (replacement.crs.kind != kestry::CrsKind::Compound) {
    return {replacement.crs.code, &replacement, false};
  }
  return {compound_grid_code(replacement.crs.code).value_or(0), &replacement, true};
}

// "EPSG 2955 (NAD83(CSRS) / UTM zone 11N)"; a compound replacement's grid as "the grid of
// EPSG 7415, EPSG 28992 (Amersfoort / RD New)" unless `grid_alone`.
std::string offer_name(const Offer& offer, bool grid_alone = false) {
  const auto found = offer.code != 0 ? kestry::find_epsg_crs(offer.code) : std::nullopt;
  const std::string name = found ? fmt::format("EPSG {} ({})", offer.code, found->name)
                                 : fmt::format("EPSG {}", offer.replacement->crs.code);
  if (!offer.grid_of_compound || !found || grid_alone) return name;
  return fmt::format("the grid of EPSG {}, {}", offer.replacement->crs.code, name);
}

std::string upper_first(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  return text;
}

// The way on from a deprecated code: its one replacement, or the one of several the mesh is on,
// each offered only where these products take it, and otherwise the code they do take.
std::string replacement_advice(const kestry::EpsgDeprecation& deprecation,
                               const ProductsSystem& system) {
  const auto& replacements = deprecation.replacements;
  if (replacements.empty()) {
    if (own_code(system)) return own_code_advice(system);
    return "Give the EPSG code of the grid the mesh's coordinates are on, or leave --epsg out.";
  }
  std::vector<Offer> offers;
  for (const kestry::EpsgReplacement& replacement : replacements) {
    const Offer offer = offer_of(replacement);
    if (offer.code != 0 && offerable(offer.code, deprecation.deprecated.code, system)) {
      offers.push_back(offer);
    }
  }
  if (offers.empty()) {
    const Offer first = offer_of(replacements.front());
    return fmt::format("{} the system of these products either: {}. {}",
                       replacements.size() == 1 ? upper_first(offer_name(first)) + " is not"
                                                : std::string("None of them is"),
                       numbers_text(system),
                       first.code != 0 ? twin_advice(first.code, system) : own_code_advice(system));
  }
  if (replacements.size() == 1) {
    const Offer& only = offers.front();
    const std::string condition =
        only.replacement->same_system ? "" : " if the mesh's coordinates are on it";
    const std::string why =
        only.replacement->same_system
            ? ""
            : "GIS programs would read the GeoTIFFs as another system than their .prj files "
              "name. ";
    if (only.grid_of_compound) {
      return fmt::format(
          "{}EPSG {} is a compound system, which no GeoTIFF key holds; its grid is {}: give "
          "--epsg {}{}, or leave --epsg out.",
          why,
          only.replacement->crs.code,
          offer_name(only, true),
          only.code,
          condition);
    }
    if (only.replacement->same_system) return fmt::format("Give --epsg {}.", only.code);
    return fmt::format("{}Give --epsg {}{}, or leave --epsg out.", why, only.code, condition);
  }
  const bool all_own =
      std::none_of(offers.begin(), offers.end(), [](const Offer& o) { return o.grid_of_compound; });
  if (offers.size() == replacements.size() && all_own) {
    return "Give --epsg with the one of them the mesh's coordinates are on, or leave --epsg out.";
  }
  std::vector<std::string> names;
  std::vector<std::string> options;
  for (const Offer& offer : offers) {
    names.push_back(offer_name(offer));
    options.push_back(fmt::format("--epsg {}", offer.code));
  }
  return fmt::format(
      "Of them, only {} can label these products: give {}, whichever the mesh's coordinates are "
      "on, or leave --epsg out.",
      fmt::join(names, " and "),
      fmt::join(options, " or "));
}

// What sets the code's system apart from the products' own, as PROJ reads the two, which can
// bear one name: a producer's rounded false origin, or another datum under the same name.
// "(projection, parameters, datum or unit):" where PROJ names nothing that differs.
std::string differences_text(std::uint32_t code, const std::string& wkt, std::string_view whose) {
  const auto differences = kestry::epsg_differences(code, wkt);
  if (differences.empty()) return "(projection, parameters, datum or unit):";
  std::vector<std::string> items;
  for (const kestry::SystemDifference& d : differences) {
    items.push_back(fmt::format("the {} is {} in EPSG {} and {} in {}{}",
                                d.what,
                                d.first,
                                code,
                                d.second,
                                whose,
                                d.apart ? ", " + *d.apart + " apart" : std::string()));
  }
  return fmt::format("({}), and", fmt::join(items, "; "));
}

}  // namespace

std::optional<std::string> check_products_code(std::uint32_t code, const ProductsSystem& system) {
  if (code == 0) {
    return std::string(
        "--epsg 0 names no coordinate system: EPSG has no code 0. Give the EPSG code of the grid "
        "the mesh is in, or leave --epsg out.");
  }
  const auto found = kestry::find_epsg_crs(code);
  if (!found) {
    if (auto problem = kestry::proj_database_problem()) {
      return fmt::format("--epsg {} cannot be checked: {}", code, *problem);
    }
    return fmt::format(
        "--epsg {} is not a coordinate system in PROJ's EPSG database, so nothing can say it is "
        "the system this mesh is in, and a GIS could not read it either. Check the number, or "
        "leave --epsg out.",
        code);
  }
  // GDAL reads a deprecated code in the keys as its replacement, which can lie a thousand
  // kilometres from the system the .prj names.
  if (const auto deprecation = kestry::epsg_deprecation(code)) {
    return fmt::format("--epsg {} cannot label these GeoTIFFs: {}. {}",
                       code,
                       kestry::deprecation_text(*deprecation),
                       replacement_advice(*deprecation, system));
  }
  if (found->kind == kestry::CrsKind::Compound) return compound_code_refusal(code, *found, system);
  if (found->kind != kestry::CrsKind::Projected) {
    return fmt::format(
        "--epsg {} is {}, {}, but {}, so the GeoTIFFs would name a system their numbers are not "
        "in. {}",
        code,
        found->name,
        kestry::crs_kind_text(found->kind),
        numbers_text(system),
        own_code_advice(system));
  }
  const auto unit = kestry::epsg_numbers_unit(code);
  if (unit != system.unit) {
    return fmt::format(
        "--epsg {} is {}, a grid in {}, but {}, so the GeoTIFFs would name a system their "
        "numbers are not in. {}",
        code,
        found->name,
        unit && kestry::epsg_linear_unit(code)
            ? std::string(mesh_georef::grid_unit_plural(*unit))
            : kestry::epsg_axis_unit(code)
                  .transform([](const kestry::EpsgUnit& u) { return u.name + "s"; })
                  .value_or("another unit"),
        numbers_text(system),
        twin_advice(code, system) +
            (system.wkt || system.placed ? std::string() : keep_code_way(code, system.unit)));
  }
  if (!system.wkt) return std::nullopt;
  // The code the export's WKT names in its AUTHORITY for another system than the text (PROJ's
  // WKT 1 of a grid running south and west): typed, it says the numbers are on that code, and
  // the run holds them to its area once their extent is known.
  if (const auto other = system.placed ? std::nullopt : kestry::wkt_names_other_code(*system.wkt);
      other && other->code == code) {
    return std::nullopt;
  }
  const std::string whose = system.placed ? "the georeference's system" : "the export's system";
  switch (kestry::epsg_matches_wkt(code, *system.wkt)) {
    case kestry::Equivalence::Same:
      return std::nullopt;
    case kestry::Equivalence::Unreadable:
      return fmt::format(
          "--epsg {} is {}, but PROJ cannot read {} ({}), so nothing can check that the two are "
          "one system. Leave --epsg out and the .prj alone names it.",
          code,
          found->name,
          whose,
          system_name(*system.wkt));
    case kestry::Equivalence::Differs:
      if (other_realisation(code, system)) return std::nullopt;
      break;
  }
  const auto own = own_code(system);
  return fmt::format(
      "--epsg {} is {}, but {} is {}, and PROJ finds them different systems {} the GeoTIFFs would "
      "name one system and their .prj files another. {}",
      code,
      found->name,
      whose,
      system_name(*system.wkt),
      differences_text(code, *system.wkt, whose),
      own ? fmt::format("That system is EPSG {}: give --epsg {}, or leave --epsg out.{}",
                        *own,
                        *own,
                        realisation_advice(system))
      : geo_keys(std::nullopt, kestry::projected_parts(*system.wkt), system.unit).names_system
          ? std::string("Leave --epsg out: the .prj files and the GeoTIFF keys then name it.")
          : std::string("Leave --epsg out and the .prj alone names it."));
}

namespace {

// The numbers of a mesh without a system of its own read on `code`, in the code's unit: where
// PROJ places them and how far past the code's area of use.
kestry::DeprecatedReading numbers_on_code(
    std::uint32_t code, double min_e, double min_n, double max_e, double max_n) {
  return kestry::read_numbers_on(code,
                                 kestry::epsg_linear_unit(code).value_or(GridUnit::Metre),
                                 kestry::NumbersExtent{min_e, min_n, max_e, max_n});
}

// A scanner counts its frame from where it was switched on: its numbers lie within a few
// kilometres of 0, 0.
constexpr double SCANNER_REACH_M = 10000.0;

bool within_scanner_reach(
    std::uint32_t code, double min_e, double min_n, double max_e, double max_n) {
  const GridUnit unit = kestry::epsg_linear_unit(code).value_or(GridUnit::Metre);
  const auto near = [&](double value) {
    return std::fabs(kestry::to_metres(value, unit)) <= SCANNER_REACH_M;
  };
  return near(min_e) && near(min_n) && near(max_e) && near(max_n);
}

// Whether the grid's false origin, E 0, N 0, is no place its numbers are surveyed at: PROJ puts
// it outside the code's area of use, or nearer its edge than a zone is carried past it. A grid's
// false origin is set off to the south and west so that every number in its area is positive:
// a UTM zone's lies on the equator 500 km west of its meridian, the British National Grid's in
// the sea off the Scilly Isles, just inside the box of its area. A grid counted from its own
// natural origin (Namibia's Lo22 grids, Bern's LV03C) has 0, 0 in the middle of its area, where
// numbers that small are a survey's.
bool false_origin_off_area(std::uint32_t code) {
  constexpr double R = kestry::NEAR_AREA_M;
  const kestry::DeprecatedReading origin =
      kestry::read_numbers_on(code, GridUnit::Metre, kestry::NumbersExtent{-R, -R, R, R});
  return !origin.placed || (origin.past_m && *origin.past_m > 0.0);
}

std::string area_text(std::uint32_t code) {
  const auto area = kestry::epsg_area_of_use(code);
  if (!area) return {};
  return fmt::format(", a grid for {} (longitude {} to {}, latitude {} to {})",
                     kestry::area_name_text(area->name),
                     kestry::format_shortest(area->west),
                     kestry::format_shortest(area->east),
                     kestry::format_shortest(area->south),
                     kestry::format_shortest(area->north));
}

// The refusal of a code a mesh without a system of its own cannot be on: PROJ places its
// numbers nowhere on it, or they are a scanner's frame at the grid's false origin.
std::optional<std::string> scanner_frame_refusal(
    std::uint32_t code, double min_e, double min_n, double max_e, double max_n) {
  const kestry::DeprecatedReading reading = numbers_on_code(code, min_e, min_n, max_e, max_n);
  std::string why;
  if (!reading.placed) {
    why = fmt::format("read on that grid it {}", reading.where);
  } else if (within_scanner_reach(code, min_e, min_n, max_e, max_n) &&
             false_origin_off_area(code)) {
    why = fmt::format(
        "its numbers lie within {} km of E 0, N 0, the grid's false origin, which lies at the "
        "edge of its area of use or past it, where no survey's numbers are that small: read on "
        "that grid it {}",
        kestry::format_shortest(SCANNER_REACH_M / 1000.0),
        reading.where);
  } else {
    return std::nullopt;
  }
  const auto found = kestry::find_epsg_crs(code);
  return fmt::format(
      "--epsg {} is {}{}, but this mesh has no coordinate system of its own, and {}. Its numbers "
      "are the scanner's own frame, not that grid's. Leave --epsg out, or place the mesh on the "
      "ground first.",
      code,
      found ? found->name : std::string("that code"),
      area_text(code),
      why);
}

// A grid whose area runs round the whole Earth, a world-wide or a polar one (WGS 84 / North
// Pole LAEA Canada holds everything north of 45° N): its area holds numbers from anywhere in
// that band, and says nothing of where they lie.
bool round_the_earth(std::uint32_t code) {
  const auto area = kestry::epsg_area_of_use(code);
  return area && area->west <= -180.0 && area->east >= 180.0;
}

// The refusals of a code whose grid cannot hold a scanner's frame: none where the numbers can
// be the grid's, wherever they lie.
std::optional<std::string> frame_refusal(std::uint32_t code, const kestry::NumbersExtent& x) {
  if (auto refusal = check_null_island(code, x.min_e, x.min_n, x.max_e, x.max_n)) return refusal;
  if (auto refusal = scanner_frame_refusal(code, x.min_e, x.min_n, x.max_e, x.max_n)) {
    return refusal;
  }
  // A world-wide grid's area holds every point: the sea off Null Island is where a frame read
  // as one lands. Another grid's area says where numbers may lie: a survey's numbers that land
  // there, far from it, are another grid's, and the far refusal says which.
  if (!round_the_earth(code)) return std::nullopt;
  return check_frame_at_sea(code, x.min_e, x.min_n, x.max_e, x.max_n);
}

// The codes in force, in `unit`, that put the numbers inside their own area of use and inside
// `typed`'s, where the operator says the site is, and that a mesh without a system of its own
// takes: the ways on from `typed`. A grid round the whole Earth is none.
std::vector<std::uint32_t> codes_holding(std::uint32_t typed,
                                         const kestry::AreaOfUse& area,
                                         GridUnit unit,
                                         const kestry::NumbersExtent& x) {
  // The window asks every frame: the search reads hundreds of grids once.
  static std::mutex lock;
  static std::map<std::tuple<std::uint32_t, int, double, double, double, double>,
                  std::vector<std::uint32_t>>
      memo;
  const auto key = std::tuple{typed, static_cast<int>(unit), x.min_e, x.min_n, x.max_e, x.max_n};
  {
    std::lock_guard guard(lock);
    if (const auto it = memo.find(key); it != memo.end()) return it->second;
  }
  std::vector<std::uint32_t> held;
  for (const std::uint32_t code : kestry::codes_placing_near(
           area, 0.0, unit, (x.min_e + x.max_e) / 2, (x.min_n + x.max_n) / 2)) {
    if (code == typed || round_the_earth(code) ||
        check_products_code(code, ProductsSystem{unit, false, std::nullopt})) {
      continue;
    }
    if (!kestry::read_numbers_on(code, unit, x).fits || !corners_inside(code, area, x) ||
        frame_refusal(code, x)) {
      continue;
    }
    held.push_back(code);
  }
  std::lock_guard guard(lock);
  if (memo.size() > 64) memo.clear();
  memo.emplace(key, held);
  return held;
}

// "EPSG 2056 (CH1903+ / LV95)".
std::string code_named(std::uint32_t code) {
  const auto found = kestry::find_epsg_crs(code);
  return found ? fmt::format("EPSG {} ({})", code, found->name) : fmt::format("EPSG {}", code);
}

// "a, b or c".
std::string either_of(const std::vector<std::string>& items) {
  if (items.size() <= 1) return fmt::format("{}", fmt::join(items, ""));
  return fmt::format("{} or {}", fmt::join(items.begin(), items.end() - 1, ", "), items.back());
}

// The refusal of a code a mesh without a system of its own lies further past the area of use
// of than a country carries its grid: its numbers are another grid's. It names where the code
// puts them, the grids that put them inside their own areas and inside the code's, each as the
// --epsg that takes it, and the way to keep the code all the same. Where nothing says the
// numbers' unit, each --epsg comes with the --units it reads them in (`units_lead`, "--units
// metres "), and leaving --epsg out is no way on: the next run would ask for the unit.
std::optional<std::string> far_from_area_refusal(std::uint32_t code,
                                                 const kestry::NumbersExtent& x,
                                                 std::string_view units_lead = {}) {
  const kestry::DeprecatedReading reading =
      numbers_on_code(code, x.min_e, x.min_n, x.max_e, x.max_n);
  if (!reading.placed || !reading.past_m || *reading.past_m <= TYPED_CODE_REACH_M) {
    return std::nullopt;
  }
  const auto area = kestry::epsg_area_of_use(code);
  if (!area) return std::nullopt;
  const GridUnit unit = kestry::epsg_linear_unit(code).value_or(GridUnit::Metre);
  const auto found = kestry::find_epsg_crs(code);
  std::string text = fmt::format(
      "--epsg {} is {}{}, but this mesh has no coordinate system of its own, and read on that "
      "grid it {}. Its furthest corner lies {} past that area, further than the {} a country "
      "carries its grid past the area PROJ states for it, so its numbers are not that grid's.",
      code,
      found ? found->name : std::string("that code"),
      area_text(code),
      reading.where,
      kestry::distance_text(*reading.past_m),
      kestry::distance_text(TYPED_CODE_REACH_M));
  const auto held = codes_holding(code, *area, unit, x);
  const std::string_view leave_out = units_lead.empty() ? ", or leave --epsg out" : "";
  if (held.empty()) {
    text += fmt::format(
        " No grid in {} that PROJ's EPSG database holds puts them inside its own area of use "
        "and inside EPSG {}'s. {}.",
        mesh_georef::grid_unit_plural(unit),
        code,
        units_lead.empty()
            ? std::string("Give the code of the grid the site was surveyed on, or leave --epsg out")
            : fmt::format("Give {}--epsg with the code of the grid the site was surveyed on",
                          units_lead));
  } else if (held.size() == 1) {
    const kestry::DeprecatedReading on = kestry::read_numbers_on(held.front(), unit, x);
    text += fmt::format(
        " Read on {}, the mesh {}, inside EPSG {}'s too: give {}--epsg {} if the site was "
        "surveyed on it{}.",
        code_named(held.front()),
        on.where,
        code,
        units_lead,
        held.front(),
        leave_out);
  } else {
    std::vector<std::string> names;
    std::vector<std::string> ways;
    for (const std::uint32_t other : held) {
      names.push_back(code_named(other));
      ways.push_back(fmt::format("{}--epsg {}", units_lead, other));
    }
    text += fmt::format(
        " Read on any of {}, the mesh lies inside that grid's area of use and inside EPSG {}'s: "
        "give {}, whichever the site was surveyed on{}.",
        either_of(names),
        code,
        either_of(ways),
        leave_out);
  }
  return text + keep_code_way(code);
}

}  // namespace

std::optional<std::string> check_code_area(
    std::uint32_t code, double min_e, double min_n, double max_e, double max_n) {
  const kestry::NumbersExtent x{min_e, min_n, max_e, max_n};
  if (auto refusal = frame_refusal(code, x)) return refusal;
  return far_from_area_refusal(code, x);
}

std::optional<std::string> check_code_area_unit_unsaid(std::uint32_t code,
                                                       const kestry::NumbersExtent& x) {
  // A scanner's frame is in whatever unit the scanner counts: leaving --epsg out, the operator
  // still says which.
  if (auto refusal = frame_refusal(code, x)) return *refusal + std::string(SAY_UNITS_WAY);
  const GridUnit unit = kestry::epsg_linear_unit(code).value_or(GridUnit::Metre);
  return far_from_area_refusal(code, x, fmt::format("--units {} ", units_option_word(unit)));
}

std::optional<std::string> typed_code_warning(std::uint32_t code, const kestry::NumbersExtent& x) {
  const kestry::DeprecatedReading reading = numbers_on_code(code, x.min_e, x.min_n, x.max_e, x.max_n);
  if (!reading.placed || !reading.past_m || *reading.past_m <= kestry::FAR_AREA_M ||
      *reading.past_m > TYPED_CODE_REACH_M) {
    return std::nullopt;
  }
  const auto area = kestry::epsg_area_of_use(code);
  if (!area) return std::nullopt;
  const GridUnit unit = kestry::epsg_linear_unit(code).value_or(GridUnit::Metre);
  std::string text = fmt::format(
      "warning: the products are labelled {}, and read on it this mesh's furthest corner lies {} "
      "past that grid's area of use, further than a zone is carried past its edge; ",
      code_named(code),
      kestry::distance_text(*reading.past_m));
  const auto held = codes_holding(code, *area, unit, x);
  if (held.empty()) {
    text += fmt::format(
        "no grid in {} that PROJ's EPSG database holds puts it inside its own area of use and "
        "inside EPSG {}'s",
        mesh_georef::grid_unit_plural(unit),
        code);
  } else {
    std::vector<std::string> names;
    for (const std::uint32_t other : held) names.push_back(code_named(other));
    text += fmt::format(
        "read on {}, it lies inside that grid's area of use and inside EPSG {}'s",
        held.size() == 1 ? names.front() : "any of " + either_of(names),
        code);
  }
  return text + ": check which grid the site was surveyed on";
}

std::string keep_code_way(std::uint32_t code, std::optional<GridUnit> numbers_unit) {
  const auto unit = kestry::epsg_linear_unit(code);
  const auto found = kestry::find_epsg_crs(code);
  if (!unit || !found || found->kind != kestry::CrsKind::Projected || code > UINT16_MAX ||
      kestry::epsg_deprecation(code)) {
    return "";
  }
  const auto wkt = kestry::epsg_prj_text(code);
  if (!wkt) return "";
  const std::string_view word = units_option_word(*unit);
  const std::string definition = kestry::quote_shell_word(kestry::one_line_text(*wkt));
  if (!numbers_unit || *numbers_unit == *unit) {
    return fmt::format(
        " If the site was surveyed on EPSG {} all the same, {}--units {} --georef 1 0 0 0 "
        "--georef-unit {} --georef-wkt {} --epsg {}.",
        code,
        OWN_DEFINITION_WAY_LEAD,
        word,
        word,
        definition,
        code);
  }
  // Numbers in another unit than the grid's are carried into its unit: read as the grid's own,
  // Brooklyn's metres would put the products in Pennsylvania.
  const std::string_view own = units_option_word(*numbers_unit);
  return fmt::format(
      " If the site was surveyed on EPSG {} all the same, with its numbers in {}, as read, "
      "carried into that grid's {} by the --georef factor, {}--units {} --georef {} 0 0 0 "
      "--georef-unit {} --georef-wkt {} --epsg {}.",
      code,
      mesh_georef::grid_unit_plural(*numbers_unit),
      mesh_georef::grid_unit_plural(*unit),
      OWN_DEFINITION_WAY_LEAD,
      own,
      kestry::format_shortest(kestry::to_metres(1.0, *numbers_unit) /
                              kestry::to_metres(1.0, *unit)),
      word,
      definition,
      code);
}

}  // namespace mesh_ortho

namespace mesh_ortho {
namespace {

namespace fs = std::filesystem;

// " EPSG replaces 3785 with EPSG 3857 (...), which PROJ finds this very system: give --epsg
// 3857 and the GeoTIFF keys name it", for the code a system is known by only deprecated: each
// replacement said to be this system or not, and offered where the products take it.
std::string deprecated_only_advice(const kestry::EpsgDeprecation& deprecation,
                                   const std::string& wkt,
                                   GridUnit unit) {
  const ProductsSystem system{unit, false, wkt};
  std::vector<std::string> named;
  std::vector<std::uint32_t> offered;
  for (const kestry::EpsgReplacement& r : deprecation.replacements) {
    const bool taken = takes(r.crs.code, system);
    named.push_back(fmt::format("EPSG {} ({}), which {}",
                                r.crs.code,
                                r.crs.name,
                                taken ? "PROJ finds this very system" : "is another system"));
    if (taken) offered.push_back(r.crs.code);
  }
  if (named.empty()) {
    return fmt::format(". EPSG names no code that replaces {}", deprecation.deprecated.code);
  }
  std::string text = fmt::format(
      ". EPSG replaces {} with {}", deprecation.deprecated.code, fmt::join(named, ", and "));
  if (offered.size() == 1) {
    text += fmt::format(": give --epsg {} and the GeoTIFF keys name it", offered.front());
  }
  return text;
}

// The closing note of a run whose WKT went into the .prj files only: PROJ found no EPSG code
// in force for it, and the keys cannot spell it out, so there is no code to ask the user for
// unless a deprecated code's replacement is this very system.
std::string no_epsg_note(const std::string& wkt,
                         const fs::path& prefix,
                         GridUnit unit,
                         const std::optional<kestry::OtherSystemCode>& other_code) {
  const std::optional<std::string> name = wkt_crs_name(wkt);
  const std::string named = name ? "\"" + *name + "\"" : "a coordinate system without a name";
  // A system PROJ knows only by a deprecated code has one, but no key may carry it: GDAL would
  // read the replacement in its place.
  const bool readable = kestry::wkt_system_name(wkt).has_value();
  std::optional<kestry::EpsgDeprecation> deprecation;
  if (readable) {
    if (const auto code = kestry::deprecated_epsg_code(wkt)) {
      deprecation = kestry::epsg_deprecation(*code);
    }
  }
  std::string why = "which PROJ cannot read";
  if (deprecation) {
    why = fmt::format(
        "whose only EPSG code, {}, is deprecated, and whose projection GeoTIFF keys cannot spell "
        "out",
        deprecation->deprecated.code);
  } else if (readable && other_code) {
    why = fmt::format(
        "whose AUTHORITY names EPSG {}, which PROJ finds another system (said above), and whose "
        "projection GeoTIFF keys cannot spell out",
        other_code->code);
  } else if (readable) {
    why =
        "which has no EPSG code in PROJ's database and whose projection GeoTIFF keys cannot "
        "spell out";
  }
  std::string text = fmt::format(
      "note: the GeoTIFF keys of {} and {} carry no coordinate system. The export's WKT names {}, "
      "{}, so it went into {} and {} alone, which GDAL's GeoTIFF reader does not read: a GIS "
      "shows the rasters in an unnamed frame until it is given the system of the .prj files",
      kestry::display_path(fs::path(prefix.native() + ".tif")),
      kestry::display_path(fs::path(prefix.native() + "_dsm.tif")),
      named,
      why,
      kestry::display_path(fs::path(prefix.native() + ".prj")),
      kestry::display_path(fs::path(prefix.native() + "_dsm.prj")));
  if (deprecation) text += deprecated_only_advice(*deprecation, wkt, unit);
  return text;
}

// The closing note of a run whose products name no coordinate system at all.
std::string no_system_note(const fs::path& prefix) {
  return fmt::format(
      "note: {} and {} carry no coordinate system, and no .prj names one: nothing names the "
      "system this mesh's coordinates are in, so a GIS shows the rasters in an unnamed frame. "
      "Give --epsg CODE when you know that system",
      kestry::display_path(fs::path(prefix.native() + ".tif")),
      kestry::display_path(fs::path(prefix.native() + "_dsm.tif")));
}

}  // namespace

std::expected<ProductsLabel, std::string> decide_products_label(const OrthoOptions& options,
                                                                const OrthoExport& mesh,
                                                                const UnitChoice& units) {
  const GridUnit mesh_unit = units.mesh_unit;
  const auto& geo = options.georeference;
  // A placement that keeps the mesh's own numbers keeps them in the mesh's own system, whatever
  // it calls that system.
  if (geo) {
    if (const auto own = export_products_wkt(mesh.srs, mesh_unit)) {
      // Over a deprecated declaration the mesh's own system may lie far from the numbers: the
      // refusal sends the operator to the road that says which reading fits them.
      const auto deprecated = deprecated_declaration(mesh.srs);
      const std::string way_on =
          deprecated ? deprecated_kept_way(*deprecated, geo->wkt, mesh_unit) : std::string();
      if (auto refusal = check_kept_system(*own, mesh_unit, *geo, way_on)) {
        return std::unexpected(std::move(*refusal));
      }
    }
  }
  // The code the GeoTIFF keys will carry must be the system of the .prj and of the numbers.
  ProductsLabel label;
  label.wkt = geo ? std::optional<std::string>(geo->wkt) : export_products_wkt(mesh.srs, mesh_unit);
  // An export that names its system by a deprecated code says one system to PROJ and another
  // to GDAL: the products keep the code's own definition and are never labelled with the code.
  if (const auto deprecated = geo ? std::nullopt : deprecated_declaration(mesh.srs)) {
    auto decided = deprecated_declared_label(*deprecated, mesh_unit, options.epsg);
    if (!decided) return std::unexpected(std::move(decided.error()));
    label.wkt = std::move(decided->wkt);
    label.code = decided->code;
    label.deprecated_declared = std::move(decided->line);
    label.deprecated_code = deprecated->code;
    label.numbers_unit = mesh_unit;
    return label;
  }
  // A WKT whose AUTHORITY names another system than the text labels nothing with that code: the
  // text is what GDAL and PROJ read as written. Typed, the code says the numbers are on it.
  if (const auto declared =
          geo || srs_epsg_code(mesh.srs) ? std::nullopt : declared_crs_wkt(mesh.srs)) {
    label.other_code = kestry::wkt_names_other_code(*declared);
    label.numbers_unit = mesh_unit;
    if (label.other_code && options.epsg && *options.epsg == label.other_code->code &&
        kestry::epsg_linear_unit(*options.epsg) == units.products_unit) {
      label.code = options.epsg;
      label.other_code_typed = true;
      return label;
    }
  }
  label.code =
      geo ? geo->epsg : (options.epsg ? options.epsg : export_products_code(mesh.srs, mesh_unit));
  if (label.code) {
    ProductsSystem system{units.products_unit, geo.has_value(), label.wkt};
    // Before its tiles are read, a mesh with no system of its own lies about its origin.
    if (!geo && !label.wkt) {
      const auto& o = mesh.srs_origin;
      system.numbers = kestry::NumbersExtent{o[0], o[1], o[0], o[1]};
    }
    if (auto refusal = check_products_code(*label.code, system)) {
      return std::unexpected(std::move(*refusal));
    }
    // A placement that keeps the mesh's numbers keeps them in the system metadata.xml
    // declares; one that moves them is in the system its WKT names.
    const bool declared = !geo || (export_products_wkt(mesh.srs, mesh_unit).has_value() &&
                                   keeps_mesh_numbers(*geo, mesh_unit));
    label.realisation_replaced = realisation_replaced(
        *label.code, system, declared ? "metadata.xml declares" : "the georeference's WKT names");
  } else if (label.wkt) {
    // A system PROJ knows by a code is named by that code, as GIS programs read it best.
    // A deprecated code is passed over: GDAL would read it as its replacement. A text whose
    // AUTHORITY names another system is identified without it, as what it describes: PROJ's
    // WKT 1 of 5513 without axes is 5514's system.
    const std::string text =
        label.other_code ? kestry::wkt_without_misleading_ids(*label.wkt) : *label.wkt;
    const auto found =
        label.other_code ? kestry::text_system_code(*label.wkt) : kestry::grid_epsg_code(text);
    if (found && *found <= 0xFFFF && !kestry::epsg_deprecation(*found) &&
        (!label.other_code || *found != label.other_code->code) &&
        !check_products_code(*found, ProductsSystem{units.products_unit, geo.has_value(), text})) {
      label.code = static_cast<std::uint16_t>(*found);
    }
  }
  return label;
}

namespace {

// The products' extent, the numbers as they stand where nothing places the mesh.
kestry::NumbersExtent grid_extent(const OrthoGrid& grid) {
  return {grid.x0,
          grid.y1 - grid.gsd * static_cast<double>(grid.height),
          grid.x0 + grid.gsd * static_cast<double>(grid.width),
          grid.y1};
}

const char* const EXPORT_WKT = "The export's WKT";

}  // namespace

std::optional<std::string> other_code_line(const ProductsLabel& label, const OrthoGrid& grid) {
  if (!label.other_code) return std::nullopt;
  const kestry::OtherSystemCode& other = *label.other_code;
  const auto reading = kestry::numbers_on_named_code(other, label.numbers_unit, grid_extent(grid));
  if (label.other_code_typed) {
    return fmt::format(
        "{}. --epsg {} says the mesh's numbers are on EPSG {}, and read on it the mesh {}: the "
        "products are labelled EPSG {}, with EPSG's definition in their .prj files",
        kestry::other_code_text(other, EXPORT_WKT),
        other.code,
        other.code,
        reading.where,
        other.code);
  }
  std::string line = fmt::format(
      "{}. The products' .prj files and GeoTIFF keys name the system by the text's own "
      "definition, never by EPSG {}. Read on EPSG {}, the mesh {}",
      kestry::other_code_text(other, EXPORT_WKT),
      other.code,
      other.code,
      reading.where);
  if (reading.fits) {
    line += fmt::format(
        ". If the mesh's numbers are on EPSG {}, give --epsg {} and the products are labelled "
        "with it",
        other.code,
        other.code);
  }
  return line;
}

std::optional<std::string> other_code_refusal(const ProductsLabel& label, const OrthoGrid& grid) {
  if (!label.other_code || label.other_code_typed || !label.wkt) return std::nullopt;
  const kestry::OtherSystemCode& other = *label.other_code;
  const kestry::NumbersExtent extent = grid_extent(grid);
  const auto on_code = kestry::numbers_on_named_code(other, label.numbers_unit, extent);
  if (!on_code.fits) return std::nullopt;
  // PROJ's WKT 1 of 5513 read as written puts positive S-JTSK numbers 2,408 km from Prague:
  // where they fit the code and not the text, the text is not what they were surveyed on.
  const auto on_text =
      kestry::read_numbers_on_text(*label.wkt, other.code, label.numbers_unit, extent);
  if (on_text.fits) return std::nullopt;
  std::string text = fmt::format(
      "{}. Read on EPSG {}, the mesh {}; read on the text as written, as GDAL and PROJ read it, "
      "it {}. The numbers fit EPSG {}, so no product is written on the text unasked",
      kestry::other_code_text(other, EXPORT_WKT),
      other.code,
      on_code.where,
      on_text.where,
      other.code);
  if (label.code) {
    text += fmt::format(", and --epsg {}, typed, names the text's own system", *label.code);
  }
  text += fmt::format(
      ". If the mesh's numbers are on EPSG {}, give --epsg {}.", other.code, other.code);
  // The text itself, its axes written out, is the operator's word that the numbers are on it.
  if (const auto axes = kestry::text_with_axes_written_out(*label.wkt)) {
    text += fmt::format(
        " If they are truly on the text's own definition, {}--georef 1 0 0 0 --georef-unit {} "
        "--georef-wkt {}.",
        OWN_DEFINITION_WAY_LEAD,
        units_option_word(label.numbers_unit),
        kestry::quote_shell_word(kestry::one_line_text(*axes)));
  }
  return text;
}

namespace {

// "longitude -5.2612, latitude 50.9874": where the grid of `code` puts the point E, N taken in
// `unit`, restated into the grid's own unit first.
std::string corner_place(std::uint32_t code, GridUnit unit, double e, double n) {
  const auto own = kestry::epsg_axis_unit(code);
  const double scale = kestry::to_metres(1.0, unit) / (own ? own->metres_per_unit : 1.0);
  const auto lon_lat = kestry::epsg_lon_lat(code, e * scale, n * scale);
  if (!lon_lat) return "no point PROJ can place";
  return fmt::format("longitude {}, latitude {}",
                     kestry::format_fixed(lon_lat->first, 4),
                     kestry::format_fixed(lon_lat->second, 4));
}

}  // namespace

std::expected<std::optional<std::string>, std::string> asserted_units_place(const UnitChoice& units,
                                                                            const OrthoGrid& grid) {
  if (!units.asserted_over) return std::nullopt;
  const std::uint32_t code = *units.asserted_over;
  const GridUnit asserted = units.mesh_unit;
  const kestry::NumbersExtent extent = grid_extent(grid);
  const auto r = kestry::read_asserted_unit(code, units.declared_unit, asserted, extent);
  const auto found = kestry::find_epsg_crs(code);
  const std::string system =
      fmt::format("EPSG:{}{}", code, found ? " (" + found->name + ")" : std::string());
  const std::string_view asserted_units = mesh_georef::grid_unit_plural(asserted);
  const std::string_view declared_units = mesh_georef::grid_unit_plural(units.declared_unit);
  // Past the grid's area, the declared reading says how far, as a typed code's would.
  const std::string declared_where =
      r.declared.fits || !r.declared_within_reach
          ? r.declared.where
          : fmt::format(
                "{}{}, within the {} a country carries its grid past the area PROJ states for it",
                r.declared.where,
                *r.declared.past_m > kestry::FAR_AREA_M
                    ? ", " + kestry::distance_text(*r.declared.past_m) + " past it"
                    : std::string(),
                kestry::distance_text(TYPED_CODE_REACH_M));
  if (r.refused) {
    return std::unexpected(fmt::format(
        "--units {} says the mesh's numbers are in {}, not in the {} metadata.xml's {} "
        "declares, but so taken they fit no reading of that grid: read on it in {}, the mesh {}. "
        "Taken in {}, as declared, it {}, so the numbers are the declared grid's. Leave --units "
        "out, or give --units {}.",
        units_option_word(asserted),
        asserted_units,
        declared_units,
        system,
        asserted_units,
        r.asserted.where,
        declared_units,
        declared_where,
        units_option_word(units.declared_unit)));
  }
  if (r.both_fit) {
    // As for two readings of a deprecated code: the survey says which is right, not the option.
    std::string text = fmt::format(
        "--units {} says the mesh's numbers are in {}, not in the {} metadata.xml's {} declares, "
        "and both readings put them on that grid: read on it in {}, as --units says, the mesh "
        "has its south-west corner at {} and {}; taken in {}, as declared, it has that corner at "
        "{} and {}. The numbers fit both readings; only the survey the mesh was made on can say "
        "which is right. If they are in {}, leave --units out.",
        units_option_word(asserted),
        asserted_units,
        declared_units,
        system,
        asserted_units,
        corner_place(code, asserted, extent.min_e, extent.min_n),
        r.asserted.where,
        declared_units,
        corner_place(code, units.declared_unit, extent.min_e, extent.min_n),
        declared_where,
        declared_units);
    if (units.asserted_wkt) {
      text += fmt::format(
          " If they are truly in {}, give that grid in {} as the one the mesh stays on: --units "
          "{} --georef 1 0 0 0 --georef-unit {} --georef-wkt {}.",
          asserted_units,
          asserted_units,
          units_option_word(asserted),
          units_option_word(asserted),
          kestry::quote_shell_word(kestry::one_line_text(*units.asserted_wkt)));
    }
    return std::unexpected(std::move(text));
  }
  return fmt::format(
      "--units {} is held to the numbers: read on {} in {}, as --units says, the mesh {}; taken "
      "in {}, as metadata.xml declares, it {}",
      units_option_word(asserted),
      system,
      asserted_units,
      r.asserted.where,
      declared_units,
      r.declared.where);
}

std::optional<std::string> asserted_units_warning(const UnitChoice& units, const OrthoGrid& grid) {
  if (!units.asserted_over) return std::nullopt;
  const std::uint32_t code = *units.asserted_over;
  const auto r =
      kestry::read_asserted_unit(code, units.declared_unit, units.mesh_unit, grid_extent(grid));
  if (r.refused || r.both_fit || !r.asserted.fits || !r.declared_within_reach ||
      *r.declared.past_m <= kestry::FAR_AREA_M) {
    return std::nullopt;
  }
  return fmt::format(
      "warning: --units {} puts this mesh on EPSG:{} where it fits that grid's area of use, and "
      "read in {}, as metadata.xml declares, its furthest corner lies {} past that area, within "
      "the {} a country carries its grid: check which unit the site was surveyed in",
      units_option_word(units.mesh_unit),
      code,
      mesh_georef::grid_unit_plural(units.declared_unit),
      kestry::distance_text(*r.declared.past_m),
      kestry::distance_text(TYPED_CODE_REACH_M));
}

std::optional<std::string> code_area_line(const ProductsLabel& label, const OrthoGrid& grid) {
  if (!label.code || label.wkt) return std::nullopt;
  const kestry::NumbersExtent x = grid_extent(grid);
  const kestry::DeprecatedReading reading =
      numbers_on_code(*label.code, x.min_e, x.min_n, x.max_e, x.max_n);
  if (!reading.past_m || *reading.past_m <= 0.0) return std::nullopt;
  return fmt::format(
      "--epsg {} says this mesh's numbers are on {}: read on it, the mesh {}. Its furthest "
      "corner lies {} past that grid's area of use; the products are labelled EPSG {}, as a "
      "grid metadata.xml declared would be there, so check that the site was surveyed on it",
      *label.code,
      reading.name,
      reading.where,
      kestry::distance_text(*reading.past_m),
      *label.code);
}

std::optional<std::string> typed_code_warning(const ProductsLabel& label, const OrthoGrid& grid) {
  if (!label.code || label.wkt) return std::nullopt;
  return typed_code_warning(*label.code, grid_extent(grid));
}

std::optional<std::string> check_label_place(const ProductsLabel& label, const OrthoGrid& grid) {
  if (!label.code) return std::nullopt;
  if (label.other_code_typed && label.other_code) {
    // The code typed is the one the text's AUTHORITY names: it holds only numbers on its grid.
    const auto reading =
        kestry::numbers_on_named_code(*label.other_code, label.numbers_unit, grid_extent(grid));
    if (!reading.fits) {
      return fmt::format(
          "--epsg {} cannot label these products: {}. Read on EPSG {}, the mesh {}, so its "
          "numbers are not on that grid. Leave --epsg out and the products are labelled with "
          "the text's own definition.",
          label.other_code->code,
          kestry::other_code_text(*label.other_code, "the export's WKT"),
          label.other_code->code,
          reading.where);
    }
  }
  const double x1 = grid.x0 + grid.gsd * static_cast<double>(grid.width);
  const double y0 = grid.y1 - grid.gsd * static_cast<double>(grid.height);
  // A mesh without a system of its own takes a code where its numbers can be on the grid: not
  // the scanner's own frame, nor numbers further past its area than a zone is carried.
  if (!label.wkt) return check_code_area(*label.code, grid.x0, y0, x1, grid.y1);
  // Whatever names it, a code that puts the products on Null Island names a frame's origin.
  return check_null_island(*label.code, grid.x0, y0, x1, grid.y1);
}

ProductCrs products_crs(const ProductsLabel& label, const UnitChoice& units) {
  ProductCrs crs;
  crs.wkt = label.wkt;
  if (label.code) {
    if (auto text = kestry::epsg_prj_text(*label.code)) crs.wkt = std::move(*text);
  } else if (crs.wkt) {
    // A GIS labels what it makes from a .prj with the codes the text carries, down to its
    // GEOGCS, and reads a deprecated one back as its replacement: Monte Mario (Rome)'s 26591
    // as Monte Mario's 3003, a thousand kilometres east. The definition stays as written, with
    // its current codes: without them GDAL spells a system out itself, and its spelling of NTF
    // (Paris)'s meridian in grads puts the grids over 150 km off.
    // A code the text's AUTHORITY names for another system than the text is dropped alike:
    // GDAL would label the GeoTIFFs with it, and PROJ name the .prj by it.
    crs.wkt = kestry::wkt_without_misleading_ids(*crs.wkt);
  }
  crs.epsg = label.code;
  crs.unit = units.products_unit;
  if (label.code && !kestry::epsg_linear_unit(*label.code)) {
    if (const auto own = kestry::epsg_axis_unit(*label.code);
        own && own->code && *own->code <= UINT16_MAX) {
      crs.unit_code = static_cast<std::uint16_t>(*own->code);
    }
  }
  if (!crs.epsg && crs.wkt) crs.parts = kestry::projected_parts(*crs.wkt);
  crs.heights = units.heights;
  return crs;
}

std::optional<std::string> unnamed_system_note(
    const ProductCrs& crs,
    const fs::path& prefix,
    const std::optional<kestry::OtherSystemCode>& other_code) {
  // Without an EPSG code the GeoTIFF keys name no coordinate system, and GDAL's GeoTIFF reader
  // does not read the .prj beside them: a GIS then shows an unnamed frame unless the user is
  // told how to name it.
  if (geo_keys(crs.epsg, crs.parts, crs.unit).names_system) return std::nullopt;
  return crs.wkt ? no_epsg_note(*crs.wkt, prefix, crs.unit, other_code) : no_system_note(prefix);
}

}  // namespace mesh_ortho
