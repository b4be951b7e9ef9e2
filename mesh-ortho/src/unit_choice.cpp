#include "unit_choice.h"

#include "base/number_text.h"
#include "base/utf8.h"
#include "export_text.h"
#include "geo/declared_system.h"
#include "geo/epsg_catalog.h"
#include "geo/grid_registry.h"
#include "kept_frame.h"
#include "ortho_args.h"
#include "product_crs.h"
#include "zone_identify.h"

#include <cmath>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace mesh_ortho {
namespace {

using kestry::GridUnit;

std::unexpected<OrthoError> refuse(std::string text) {
  return std::unexpected(OrthoError{OrthoError::Refusal{std::move(text)}});
}

std::unexpected<OrthoError> refuse_unit(std::string text) {
  return std::unexpected(OrthoError{OrthoError::Refusal{std::move(text), true}});
}

std::string unit_name(GridUnit unit) { return std::string(kestry::grid_unit_name(unit)); }

// A WKT's grid and heights as PROJ takes it apart, a compound "EPSG:n" by PROJ's text of n; none
// for another "EPSG:n" or what PROJ cannot read.
std::optional<kestry::SystemParts> grid_and_heights(const std::optional<std::string>& srs) {
  const auto text = srs_as_read(srs);
  if (srs_epsg_code(text)) return std::nullopt;
  const auto declared = declared_crs_wkt(text);
  if (!declared) return std::nullopt;
  return kestry::system_parts(*declared);
}

// A system by its code and name, or by its name alone: "EPSG:5498, \"NAD83 + NAVD88 height\"".
std::string system_text(std::optional<std::uint32_t> code, const std::optional<std::string>& srs) {
  const auto declared = declared_crs_wkt(srs_as_read(srs));
  const auto name = declared ? kestry::wkt_system_name(*declared) : std::nullopt;
  if (code && name) return fmt::format("EPSG:{}, \"{}\"", *code, *name);
  if (code) return fmt::format("EPSG:{}", *code);
  if (name) return fmt::format("\"{}\"", *name);
  return "a system without a name";
}

// A compound system's heights as the products carry them: in their own unit where the mesh's
// numbers stay as they are, else carried into the products' unit by a placement that keeps
// them.
void choose_heights(UnitChoice& choice,
                    const std::optional<kestry::SystemParts>& parts,
                    const std::optional<std::string>& srs,
                    const OrthoOptions& options,
                    kestry::LineSink& sink) {
  choice.height_unit = choice.products_unit;
  choice.mesh_height_unit = choice.mesh_unit;
  const auto& heights = parts ? parts->heights : std::nullopt;
  if (!heights || !heights->unit) return;
  // An operator's --units in the unit the system declares its numbers in confirms that system,
  // heights and all. In another unit it speaks for every number of the mesh, the heights' too:
  // their system is still the one declared, taken in the operator's unit as the numbers stand.
  if (options.units && (!parts->unit || *options.units != *parts->unit)) {
    choice.declared_heights = heights;
    sink.line(
        fmt::format("  heights in {} as --units says, {} ({} in {} by the export's compound "
                    "system)",
                    unit_name(choice.mesh_height_unit),
                    choice.mesh_height_unit == choice.height_unit
                        ? std::string("unconverted")
                        : "carried into " + unit_name(choice.height_unit) + " with the grid",
                    heights->name,
                    unit_name(*heights->unit)));
    return;
  }
  // A placement that moves the numbers leaves their system behind.
  const auto& geo = options.georeference;
  if (geo && !keeps_mesh_numbers(*geo, choice.mesh_unit)) return;
  choice.mesh_height_unit = *heights->unit;
  if (!geo || *heights->unit == choice.products_unit) {
    choice.height_unit = *heights->unit;
    choice.heights = heights;
    sink.line(fmt::format("  heights in {} ({}, the height part of the export's compound system)",
                          unit_name(choice.height_unit),
                          heights->name));
    return;
  }
  const auto declared = declared_crs_wkt(srs_as_read(srs));
  auto restated =
      declared ? kestry::heights_in_unit(*declared, choice.products_unit) : std::nullopt;
  if (!restated) {
    choice.mesh_height_unit = choice.mesh_unit;
    return;
  }
  choice.heights = std::move(restated);
  choice.mesh_heights_name = heights->name;
  sink.line(fmt::format(
      "  heights in {} ({}, the height part of the export's compound system in {}, carried into "
      "{} with the grid)",
      unit_name(choice.height_unit),
      choice.heights->name,
      unit_name(*heights->unit),
      unit_name(choice.height_unit)));
}

// "EPSG:29377, a grid in the German legal metre of 1.0000135965 metres ...": what the products
// keep, and how the options' lengths are read.
std::string near_unit_text(std::uint32_t code, const kestry::EpsgUnit& unit, GridUnit near) {
  const double share = unit.metres_per_unit / kestry::to_metres(1.0, near) - 1.0;
  // The options are given in metres: near a foot they are converted into feet first.
  const std::string read = near == GridUnit::Metre
                               ? std::string("read in that unit")
                               : fmt::format("converted into {} and read in that unit",
                                             mesh_georef::grid_unit_plural(near));
  return fmt::format(
      "EPSG:{}, a grid in the {} of {} metres by PROJ's EPSG database; the products keep the "
      "mesh's numbers in it, named by the code, and --gsd, --zcut and --bbox are {}, {} parts "
      "per million {} than {}",
      code,
      unit.name,
      kestry::format_shortest(unit.metres_per_unit),
      read,
      kestry::format_fixed(std::fabs(share) * 1e6, 1),
      share > 0 ? "longer" : "shorter",
      near == GridUnit::Metre ? std::string("the metres they are given in")
                              : fmt::format("{}", mesh_georef::grid_unit_plural(near)));
}

// The --units a refusal offers over the system metadata.xml declares, judged on the grid its
// easting and northing are on (a compound system's horizontal part): where that grid is
// projected and has an area of use, only the units whose reading puts the numbers, about the
// origin, on it, none where no reading does. None judged (nullopt) where nothing can place the
// numbers by their unit: a grid in degrees, a system without an area, a text PROJ cannot read.
std::optional<std::vector<GridUnit>> units_judged(std::optional<std::uint32_t> grid,
                                                  const OrthoExport& mesh) {
  if (!grid) return std::nullopt;
  const auto found = kestry::find_epsg_crs(*grid);
  if (!found || found->kind != kestry::CrsKind::Projected) return std::nullopt;
  if (!kestry::epsg_area_of_use(*grid)) return std::nullopt;
  const auto& o = mesh.srs_origin;
  return kestry::units_numbers_fit(*grid, {o[0], o[1], o[0], o[1]});
}

// The code of the grid a declared system's easting and northing are on, in the very unit the
// text names (`unit_name`): the code its AUTHORITY or ID gives, else the one PROJ identifies.
// PROJ may identify a grid by its twin in another unit, whose reading of the numbers is not
// the text's: none then.
std::optional<std::uint32_t> declared_grid_code(const OrthoExport& mesh,
                                                std::string_view unit_name) {
  const auto declared = declared_crs_wkt(srs_as_read(mesh.srs));
  if (!declared) return std::nullopt;
  std::vector<std::uint32_t> codes = kestry::wkt_epsg_ids(*declared);
  if (const auto identified = kestry::grid_epsg_code(*declared)) codes.push_back(*identified);
  for (const std::uint32_t code : codes) {
    const auto found = kestry::find_epsg_crs(code);
    if (!found || found->kind != kestry::CrsKind::Projected) continue;
    const auto own = kestry::epsg_axis_unit(code);
    if (own && own->name == unit_name) return code;
  }
  return std::nullopt;
}

// "--units metres or --units ft".
std::string units_ways_text(const std::vector<GridUnit>& units) {
  std::vector<std::string> ways;
  for (const GridUnit unit : units) {
    ways.push_back(fmt::format("--units {}", units_option_word(unit)));
  }
  return fmt::format("{}", fmt::join(ways, " or "));
}

// The closing way of a refusal that cannot say what the numbers are measured in: each --units
// the judgement leaves, every one where nothing can judge them (the operator's word then stands
// for the unit, not for a place), none where no reading puts them on the grid.
std::string say_units_way(const std::optional<std::vector<GridUnit>>& judged) {
  if (!judged) return std::string(SAY_UNITS_WAY);
  if (judged->empty()) {
    return " Read in metres or feet the numbers lie on no reading of that grid: bring the mesh "
           "onto a grid in metres or feet first.";
  }
  return fmt::format(
      " Read so they lie on that grid, say what the mesh's own coordinates are "
      "with {}.",
      units_ways_text(*judged));
}

// The grid a --units in another unit than the declared one is held to: the code metadata.xml
// names, or the one PROJ reads a written-out grid as, where it is in force (a deprecated one
// has a road of its own) and a plain grid whose numbers are in one of the three units.
void held_to_numbers(UnitChoice& choice, const OrthoExport& mesh, GridUnit asserted) {
  if (!mesh.srs) return;
  const auto code = kestry::declared_system_code(*mesh.srs);
  if (!code || kestry::epsg_deprecation(*code)) return;
  const auto found = kestry::find_epsg_crs(*code);
  if (!found || found->kind != kestry::CrsKind::Projected) return;
  const auto declared = kestry::epsg_numbers_unit(*code);
  if (!declared || *declared == asserted) return;
  choice.asserted_over = code;
  choice.declared_unit = *declared;
  choice.asserted_wkt = export_products_wkt(mesh.srs, asserted);
}

// The refusal of a mesh whose metadata.xml names no system and whose unit nothing says. A code
// typed with it takes the numbers in its own unit only: just that --units is offered where,
// about the origin, the numbers so read lie on the code's grid; else where the code puts them,
// with the far refusal's ways, each with its --units; or, where the code labels products in
// none of the three, why.
std::string no_system_units_refusal(const OrthoExport& mesh, std::optional<std::uint16_t> epsg) {
  const std::string head = fmt::format(
      "this export's metadata.xml names no CRS{}, so nothing says what its coordinates are "
      "measured in, and --gsd, --zcut and --bbox are metres. A mesh in US survey feet rendered "
      "as metres gives a grid 3.28x too fine over 3.28x too little ground, in files that look "
      "correct.",
      mesh.srs_unread ? ": its <SRS> holds " + kestry::neither_code_nor_wkt_text(*mesh.srs_unread)
                      : std::string());
  if (!epsg) return head + std::string(SAY_UNITS_WAY);
  const auto& o = mesh.srs_origin;
  const kestry::NumbersExtent origin{o[0], o[1], o[0], o[1]};
  std::vector<GridUnit> taken;
  for (const GridUnit unit :
       {GridUnit::Metre, GridUnit::UsSurveyFoot, GridUnit::InternationalFoot}) {
    if (!check_products_code(*epsg, ProductsSystem{unit, false, std::nullopt, origin})) {
      taken.push_back(unit);
    }
  }
  if (taken.empty()) {
    const GridUnit unit = kestry::epsg_linear_unit(*epsg).value_or(GridUnit::Metre);
    return head +
           fmt::format(
               " Nor does --epsg {} say it, as it labels no products: {}",
               *epsg,
               check_products_code(*epsg, ProductsSystem{unit, false, {}}).value_or(std::string()));
  }
  // The code takes them in its unit only where, so read, they lie on its grid, as the next run
  // holds them: a --units that run would refuse is no way on.
  if (auto refusal = check_code_area_unit_unsaid(*epsg, origin)) {
    return head + fmt::format(" Nor does --epsg {} say it, as it takes them in {} only: {}",
                              *epsg,
                              mesh_georef::grid_unit_plural(taken.front()),
                              *refusal);
  }
  const auto found = kestry::find_epsg_crs(*epsg);
  return head + fmt::format(
                    " --epsg {}{} is a grid in {}, and takes the mesh's numbers in that unit "
                    "only: if they are in {}, say so with {}.",
                    *epsg,
                    found ? " (" + found->name + ")" : std::string(),
                    mesh_georef::grid_unit_plural(taken.front()),
                    mesh_georef::grid_unit_plural(taken.front()),
                    units_ways_text(taken));
}

}  // namespace

std::optional<std::uint32_t> srs_compound_code(const std::optional<std::string>& srs) {
  const auto code = srs_epsg_code(srs);
  if (!code) return std::nullopt;
  const auto found = kestry::find_epsg_crs(*code);
  if (!found || found->kind != kestry::CrsKind::Compound) return std::nullopt;
  return code;
}

std::optional<std::string> srs_as_read(const std::optional<std::string>& srs) {
  if (const auto code = srs_epsg_code(srs)) {
    if (auto text = kestry::compound_epsg_wkt1_text(*code)) return text;
  }
  return srs;
}

std::expected<UnitChoice, OrthoError> decide_units(const OrthoOptions& options,
                                                   const OrthoExport& mesh,
                                                   kestry::LineSink& sink) {
  UnitChoice choice;
  const auto parts = grid_and_heights(mesh.srs);
  // An <SRS> of "EPSG:n" names a registered system instead of spelling it out; its unit is the
  // one PROJ's database gives the code, a compound code's that of its grid.
  const std::optional<std::uint32_t> declared = srs_epsg_code(mesh.srs);
  const std::optional<std::uint32_t> compound = srs_compound_code(mesh.srs);
  if (!declared) {
    choice.crs_wkt_linear_unit = parts && !parts->whole
                                     ? std::optional<std::string>(parts->unit_name)
                                     : wkt_linear_unit(mesh.srs);
  }
  const auto& w = choice.crs_wkt_linear_unit;
  // A plain flag and value rather than an optional: g++ 12 takes the optional's value for
  // uninitialised in the branches below.
  bool has_declared_unit = false;
  GridUnit declared_unit = GridUnit::Metre;
  if (declared) {
    if (const auto unit = compound && parts ? parts->unit : kestry::epsg_numbers_unit(*declared)) {
      has_declared_unit = true;
      declared_unit = *unit;
    }
  }
  // A grid in a unit near one of the three keeps its numbers in that unit; the options' lengths
  // are read in it, which misplaces nothing by more than a part in ten thousand of them.
  std::optional<kestry::EpsgUnit> near_unit;
  if (has_declared_unit && !compound && !kestry::epsg_linear_unit(*declared)) {
    near_unit = kestry::epsg_axis_unit(*declared);
  }
  if (!options.units && !w && !has_declared_unit) {
    if (declared) {
      if (auto problem = kestry::proj_database_problem()) {
        return refuse_unit(fmt::format(
            "this export's metadata.xml names its CRS as EPSG:{}, and nothing here can say what "
            "that code's coordinates are measured in: {}",
            *declared,
            *problem));
      }
      if (compound && parts) {
        return refuse_unit(fmt::format(
            "this export's metadata.xml names its CRS as {}, a compound system whose easting and "
            "northing are in {}, not in metres or feet, so nothing here says what its coordinates "
            "are measured in, and --gsd, --zcut and --bbox are metres.{}",
            system_text(declared, mesh.srs),
            parts->unit_name.empty() ? std::string("an unnamed unit") : parts->unit_name,
            say_units_way(units_judged(declared_grid_code(mesh, parts->unit_name), mesh))));
      }
      if (const auto own = kestry::epsg_axis_unit(*declared)) {
        // Numbers in Indian yards or Clarke's links read as metres or feet land far off: the
        // products cannot be written in the grid's own unit, and no --units takes them there.
        const auto found = kestry::find_epsg_crs(*declared);
        std::string text = fmt::format(
            "this export's metadata.xml names its CRS as EPSG:{}{}, a grid in the {} of {} "
            "metres by PROJ's EPSG database, a unit this tool writes no products in: its numbers "
            "taken as metres or feet would put every product elsewhere. Bring the mesh onto a "
            "grid in metres or feet first",
            *declared,
            found ? " (" + found->name + ")" : std::string(),
            own->name,
            kestry::format_shortest(own->metres_per_unit));
        // A --units is offered only where the numbers, about the origin, fit the grid so read.
        const auto fit = units_judged(declared, mesh).value_or(std::vector<GridUnit>{});
        if (fit.empty()) return refuse_unit(text + ".");
        return refuse_unit(fmt::format(
            "{}; only if its numbers are not EPSG:{}'s but {} after all, where read so they lie "
            "on that grid, say so with {}.",
            text,
            *declared,
            fit.size() == 1 ? std::string(mesh_georef::grid_unit_plural(fit.front()))
                            : std::string("metres or feet"),
            units_ways_text(fit)));
      }
      return refuse_unit(fmt::format(
          "this export's metadata.xml names its CRS as EPSG:{}, which PROJ's EPSG database does "
          "not hold as a grid in metres or feet, so nothing here says what its coordinates are "
          "measured in, and --gsd, --zcut and --bbox are metres.{}",
          *declared,
          say_units_way(units_judged(declared, mesh))));
    }
    // A pair PROJ made a compound system of is read as its WKT; one it did not stays as written.
    if (const auto pair = mesh.srs ? kestry::parse_code_pair(*mesh.srs) : std::nullopt) {
      return refuse_unit(fmt::format(
          "this export's metadata.xml names its CRS as {}, the grid EPSG:{} with the heights of "
          "EPSG:{}, and {} So nothing here says what its coordinates are measured in, and --gsd, "
          "--zcut and --bbox are metres.{}",
          kestry::code_pair_text(*pair),
          pair->horizontal,
          pair->vertical,
          kestry::code_pair_problem(*pair),
          say_units_way(units_judged(pair->horizontal, mesh))));
    }
    // With a placement, --epsg names the grid it places the mesh on, whatever the mesh's unit.
    return refuse_unit(
        no_system_units_refusal(mesh, options.georeference ? std::nullopt : options.epsg));
  }
  std::string provenance;
  if (options.units) {
    choice.mesh_unit = *options.units;
    choice.source = "operator asserted (--units)";
    if (w) {
      provenance = fmt::format("asserted with --units over the WKT's own {}", *w);
    } else if (near_unit && *options.units == declared_unit) {
      // Metres over a grid in German legal metres are that grid's numbers as near as anyone
      // gives them: the products keep the grid and its code.
      choice.near_unit = near_unit;
      provenance = fmt::format("asserted with --units, {}",
                               near_unit_text(*declared, *near_unit, declared_unit));
    } else if (has_declared_unit) {
      provenance = fmt::format("asserted with --units over the {} of metadata.xml's EPSG:{}",
                               near_unit ? near_unit->name : unit_name(declared_unit),
                               *declared);
    } else {
      provenance = "asserted with --units; the export declares none";
    }
  } else if (w) {
    const auto parsed = parse_linear_unit_name(*w);
    if (!parsed) {
      // A compound or bound system's unit is that of its grid part: the system is named, so a
      // reader sees which one was refused.
      const std::string whose =
          parts && !parts->whole
              ? fmt::format("the export's WKT declares {}, whose easting and northing are in {}",
                            system_text(std::nullopt, mesh.srs),
                            *w)
              : fmt::format("the export's WKT declares its linear unit as {}", *w);
      return refuse_unit(fmt::format(
          "{}, which this tool does not know, so --gsd, --zcut and --bbox - all metres - cannot "
          "be converted into it.{}",
          whose,
          say_units_way(units_judged(declared_grid_code(mesh, *w), mesh))));
    }
    choice.mesh_unit = *parsed;
    choice.source = "metadata.xml WKT";
    provenance = mesh.srs_pair ? fmt::format("declared by metadata.xml's {} as {}, its grid's unit",
                                             *mesh.srs_pair,
                                             *w)
                               : fmt::format("declared by the export's WKT as {}", *w);
  } else if (near_unit) {
    choice.mesh_unit = declared_unit;
    choice.source = "metadata.xml EPSG code (grid table)";
    choice.near_unit = near_unit;
    provenance = (mesh.srs_identified ? "declared by metadata.xml's WKT, which PROJ identifies as "
                                      : "declared by metadata.xml as ") +
                 near_unit_text(*declared, *near_unit, declared_unit);
  } else {
    choice.mesh_unit = declared_unit;
    choice.source = "metadata.xml EPSG code (grid table)";
    provenance =
        fmt::format("declared by metadata.xml as EPSG:{}, {} in {} by PROJ's EPSG database",
                    *declared,
                    compound ? "a compound system whose grid is" : "a grid",
                    mesh_georef::grid_unit_plural(declared_unit));
  }
  if (options.units && !options.georeference) held_to_numbers(choice, mesh, *options.units);
  choice.products_unit = options.georeference ? options.georeference->unit : choice.mesh_unit;
  choice.products_in_near_unit = choice.near_unit && !options.georeference;
  sink.line(fmt::format(
      "CRS linear unit {} ({}); unverified - nothing in a mesh export checks its own declaration",
      mesh_unit_name(choice),
      provenance));
  if (mesh.srs_unread) {
    sink.line(fmt::format(
        "  metadata.xml's <SRS> holds {}: it names no coordinate system, so the mesh is taken as "
        "one with no system of its own, and no .prj is written of it",
        kestry::neither_code_nor_wkt_text(*mesh.srs_unread)));
  }
  if (options.georeference && options.georeference->local_unit &&
      choice.mesh_unit != *options.georeference->local_unit) {
    const GridUnit local = *options.georeference->local_unit;
    return refuse(fmt::format(
        "the georeference maps local {} onto the grid, but this mesh's own coordinates are "
        "in {}; applying it would misplace every vertex and height. Render the mesh without the "
        "georeference, or say --units {} if its coordinates really are {}.",
        mesh_georef::grid_unit_plural(local),
        unit_name(choice.mesh_unit),
        units_option_word(local),
        mesh_georef::grid_unit_plural(local)));
  }
  choose_heights(choice, parts, mesh.srs, options, sink);
  return choice;
}

std::string mesh_unit_name(const UnitChoice& units) {
  return units.near_unit ? units.near_unit->name : unit_name(units.mesh_unit);
}

std::string products_unit_name(const UnitChoice& units) {
  return units.products_in_near_unit && units.near_unit ? units.near_unit->name
                                                        : unit_name(units.products_unit);
}

std::optional<std::string> wkt_grid_unit_name(const std::optional<std::string>& srs) {
  const auto parts = grid_and_heights(srs);
  if (parts && !parts->whole) return parts->unit_name;
  return wkt_linear_unit(srs_as_read(srs));
}

std::optional<std::string> declared_crs_wkt(const std::optional<std::string>& srs) {
  if (!srs) return std::nullopt;
  const std::string_view trimmed = kestry::trim_white_space(*srs);
  if (trimmed.empty()) return std::nullopt;
  std::string lower(trimmed);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "unknown" || lower == "local") return std::nullopt;
  return std::string(trimmed);
}

}  // namespace mesh_ortho
