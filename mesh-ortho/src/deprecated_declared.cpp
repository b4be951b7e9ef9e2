#include "deprecated_declared.h"

#include "base/number_text.h"
#include "base/shell_word.h"
#include "export_text.h"
#include "geo_keys.h"
#include "ortho_args.h"
#include "product_crs.h"
#include "zone_identify.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace mesh_ortho {
namespace {

using kestry::GridUnit;

std::string named(std::uint32_t code) {
  const auto found = kestry::find_epsg_crs(code);
  return found ? fmt::format("{} (EPSG {})", found->name, code) : fmt::format("EPSG {}", code);
}

// The code --epsg takes for numbers on a replacement: its own, or, for a compound system, its
// grid's, since a GeoTIFF key holds a grid alone (RD/NAP's 7415 by Amersfoort / RD New, 28992);
// 0 when PROJ finds no code for that grid.
std::uint32_t grid_code_of(const kestry::EpsgReplacement& r) {
  if (r.crs.kind != kestry::CrsKind::Compound) return r.crs.code;
  const auto text = kestry::compound_epsg_wkt1_text(r.crs.code);
  return text ? kestry::grid_epsg_code(*text).value_or(0) : 0;
}

// Whether `code` is a replacement or, for a compound one, its grid: the code a refusal offers.
bool replaces(const DeprecatedDeclaration& declared, std::uint32_t code) {
  const auto& replacements = declared.deprecation.replacements;
  return std::any_of(replacements.begin(), replacements.end(), [&](const auto& r) {
    return r.crs.code == code || grid_code_of(r) == code;
  });
}

bool same_system_replacement(const DeprecatedDeclaration& declared, std::uint32_t code) {
  for (const kestry::EpsgReplacement& r : declared.deprecation.replacements) {
    if (r.crs.code == code) return r.same_system;
  }
  return false;
}

// Whether the run takes `code` with --epsg as a grid in `unit`: in force, projected, in that
// unit, and small enough for a GeoKey.
bool labels_a_grid_in(std::uint32_t code, GridUnit unit) {
  return code <= UINT16_MAX && !check_products_code(code, ProductsSystem{unit, false, {}});
}

// The replacements of another system the numbers may be on, once their extent is known:
// " If the mesh's coordinates are on EPSG 7132 instead, give --epsg 7132.", offered only where
// the run without a code offers it, as a code typed then must be. Before, nothing can be
// offered that the next run would surely take: leaving --epsg out has the run say which
// reading fits.
std::string other_system_advice(const DeprecatedDeclaration& declared,
                                GridUnit unit,
                                const kestry::DeprecatedDecision* decision) {
  std::vector<std::string> codes;
  std::uint32_t last = 0;
  for (const kestry::EpsgReplacement& r : declared.deprecation.replacements) {
    const std::uint32_t code = grid_code_of(r);
    if (r.same_system || code == 0 || !labels_a_grid_in(code, unit)) continue;
    if (decision != nullptr) {
      const auto reading = std::find_if(decision->replacements.begin(),
                                        decision->replacements.end(),
                                        [&](const auto& d) { return d.code == code; });
      if (reading == decision->replacements.end() || !kestry::offered_replacement(*reading)) {
        continue;
      }
    }
    codes.push_back(code == r.crs.code
                        ? fmt::format("EPSG {}", code)
                        : fmt::format("EPSG {}, the grid of EPSG {},", code, r.crs.code));
    last = code;
  }
  if (codes.empty()) return "";
  if (decision == nullptr) {
    return fmt::format(
        " If the mesh's coordinates are on a code that replaces EPSG {}, leave --epsg out: the "
        "run then says which reading fits them and how to give it.",
        declared.code);
  }
  if (codes.size() == 1) {
    return fmt::format(
        " If the mesh's coordinates are on {} instead, give --epsg {}.", codes.front(), last);
  }
  const std::string final_one = codes.back();
  codes.pop_back();
  return fmt::format(
      " If the mesh's coordinates are on {} or {} instead, give --epsg with that one's code.",
      fmt::join(codes, ", "),
      final_one);
}

// The code that names the declared system without being deprecated: a replacement PROJ finds
// the same system, else the code PROJ identifies for the definition (a twin in the unit the
// numbers are asserted in); none when only the deprecated code is that system.
std::optional<std::uint16_t> current_code(const DeprecatedDeclaration& declared,
                                          const std::string& wkt,
                                          GridUnit unit) {
  for (const std::uint32_t code : kestry::same_system_codes(declared.deprecation)) {
    if (labels_a_grid_in(code, unit)) return static_cast<std::uint16_t>(code);
  }
  // The .prj text is ESRI's, which spells 26432's datum "D_Mhast": PROJ reads that back as
  // Malongo 1987's too, and would label the products 25932, 116 m off. A code found for it is
  // held to the declared definition as PROJ's database has it, its unit aside.
  const auto found = kestry::grid_epsg_code(wkt);
  if (found && labels_a_grid_in(*found, unit) &&
      !check_products_code(*found, ProductsSystem{unit, false, wkt}) &&
      kestry::epsg_code_differences(declared.code, *found).empty()) {
    return static_cast<std::uint16_t>(*found);
  }
  return std::nullopt;
}

// What the products keep when nothing is typed: the line's tail after the deprecation.
std::string kept_system_text(const DeprecatedDeclaration& declared,
                             const DeprecatedLabel& label,
                             GridUnit unit) {
  const bool restated = kestry::epsg_linear_unit(declared.code) != unit;
  const std::string system =
      restated ? fmt::format("that system, restated in {}", mesh_georef::grid_unit_plural(unit))
               : std::string("that system");
  if (label.code) {
    return fmt::format(
        " The products keep {}, and the GeoTIFF keys and the .prj files name it by {}{}.",
        system,
        named(*label.code),
        replaces(declared, *label.code) ? ", its current code" : "");
  }
  if (!label.wkt) {
    // RD/NAP's 7408 is latitude and longitude with heights: PROJ defines it, but no grid.
    if (const auto found = kestry::find_epsg_crs(declared.code)) {
      return " PROJ defines it with no map grid the products could carry, so nothing names the "
             "products' system.";
    }
    return " PROJ gives no definition of it either, so nothing names the products' system.";
  }
  if (geo_keys(std::nullopt, kestry::projected_parts(*label.wkt), unit).names_system) {
    return fmt::format(
        " The products keep {}: its definition goes into the .prj files, and the GeoTIFF keys "
        "spell it out rather than carry EPSG {}.",
        system,
        declared.code);
  }
  return fmt::format(
      " The products keep {}: its definition goes into the .prj files alone, since the GeoTIFF "
      "keys cannot spell out its projection and EPSG {} is not written into them.",
      system,
      declared.code);
}

// The way on for numbers on a replacement: the code, with the unit its numbers are in where
// that is not the one the run takes them in.
std::string replacement_way(const kestry::DeprecatedReading& r, GridUnit mesh_unit) {
  if (r.unit == mesh_unit) return fmt::format("--epsg {}", r.code);
  return fmt::format("--epsg {} --units {}", r.code, units_option_word(r.unit));
}

// The deprecated definition as the products carry it, under a name that is no other system's.
std::optional<std::string> definition_wkt(std::uint32_t code, GridUnit mesh_unit) {
  auto wkt = export_products_wkt(fmt::format("EPSG:{}", code), mesh_unit);
  if (!wkt) return std::nullopt;
  return kestry::deprecated_definition_named(std::move(*wkt), code);
}

// The way on for numbers truly on the deprecated definition: the operator names that very
// definition as the grid the mesh stays on, which no code may label.
std::string own_definition_way(const DeprecatedDeclaration& declared, GridUnit mesh_unit) {
  const auto wkt = definition_wkt(declared.code, mesh_unit);
  if (!wkt) return "";
  return fmt::format("--georef 1 0 0 0 --georef-unit {} --georef-wkt {}",
                     units_option_word(mesh_unit),
                     kestry::quote_shell_word(*wkt));
}

// Whether `ways_on` offers `code` as a replacement the numbers may be on.
bool offered(const kestry::DeprecatedDecision& decision, std::uint32_t code) {
  return std::any_of(
      decision.replacements.begin(), decision.replacements.end(), [&](const auto& r) {
        return r.code == code && kestry::offered_replacement(r);
      });
}

std::string ways_on(const DeprecatedDeclaration& declared,
                    const kestry::DeprecatedDecision& decision,
                    GridUnit mesh_unit) {
  std::string text;
  for (const kestry::DeprecatedReading& r : decision.replacements) {
    if (!kestry::offered_replacement(r)) continue;
    text += fmt::format(
        " If the mesh's numbers are on EPSG {}, give {}.", r.code, replacement_way(r, mesh_unit));
  }
  if (decision.own_offered) {
    // A code in force that is the very definition names it as --epsg does any grid (3857 for
    // 900913, which EPSG replaced by none).
    const auto same = kestry::same_system_codes(declared.deprecation);
    const auto code = std::find_if(same.begin(), same.end(), [&](std::uint32_t c) {
      return labels_a_grid_in(c, mesh_unit) && !offered(decision, c);
    });
    if (code != same.end()) {
      text += fmt::format(
          " If they are truly on EPSG:{}'s own definition, {} is that very system under a code "
          "in force: give --epsg {}.",
          declared.code,
          named(*code),
          *code);
    } else if (const std::string way = own_definition_way(declared, mesh_unit); !way.empty()) {
      text += fmt::format(" If they are truly on EPSG:{}'s own definition, {}{}.",
                          declared.code,
                          OWN_DEFINITION_WAY_LEAD,
                          way);
    }
  }
  return text;
}

}  // namespace

std::optional<DeprecatedDeclaration> deprecated_declaration(const std::optional<std::string>& srs) {
  const auto code = srs_epsg_code(srs);
  if (!code) return std::nullopt;
  auto deprecation = kestry::epsg_deprecation(*code);
  if (!deprecation) return std::nullopt;
  return DeprecatedDeclaration{*code, std::move(*deprecation)};
}

std::expected<DeprecatedLabel, std::string> deprecated_declared_label(
    const DeprecatedDeclaration& declared, GridUnit mesh_unit, std::optional<std::uint32_t> typed) {
  DeprecatedLabel label;
  label.wkt = export_products_wkt(fmt::format("EPSG:{}", declared.code), mesh_unit);
  const std::string head = fmt::format("metadata.xml names the mesh's system EPSG:{}, and {}.",
                                       declared.code,
                                       kestry::deprecation_text(declared.deprecation));
  const ProductsSystem system{mesh_unit, false, label.wkt};
  // The declared code itself, typed, can label nothing; what to give instead depends on where
  // the numbers lie, which the run says once it knows.
  if (typed && *typed == declared.code) {
    return deprecated_declared_label(declared, mesh_unit, std::nullopt);
  }
  if (typed && replaces(declared, *typed)) {
    // The numbers are declared in the deprecated code's unit; a replacement in another unit
    // reads them in its own, which the operator says with --units.
    // Whether the numbers are that code's, in its unit, only their extent can say: the run
    // without the code reads them on it in its unit and gives the way only where they fit.
    const auto typed_unit = kestry::epsg_linear_unit(*typed);
    if (typed_unit && *typed_unit != mesh_unit) {
      const auto found = kestry::find_epsg_crs(*typed);
      return std::unexpected(fmt::format(
          "{} --epsg {} is {}, a grid in {}, but the run takes the mesh's numbers in {}, as "
          "EPSG:{} declares them. Leave --epsg out: the run then reads the numbers on EPSG {} "
          "in {} too, and says which reading fits them and how to give it.",
          head,
          *typed,
          found ? found->name : fmt::format("EPSG {}", *typed),
          mesh_georef::grid_unit_plural(*typed_unit),
          mesh_georef::grid_unit_plural(mesh_unit),
          declared.code,
          *typed,
          mesh_georef::grid_unit_plural(*typed_unit)));
    }
    // The operator's word that the numbers are on the code that replaced the declared one: the
    // code names them; once the extent is known, it is held to where they land.
    if (auto refusal = check_products_code(*typed, ProductsSystem{mesh_unit, false, {}})) {
      return std::unexpected(std::move(*refusal));
    }
    label.wkt = kestry::epsg_prj_text(*typed);
    label.code = static_cast<std::uint16_t>(*typed);
    const auto& replacements = declared.deprecation.replacements;
    const bool compound_grid = std::none_of(replacements.begin(),
                                            replacements.end(),
                                            [&](const auto& r) { return r.crs.code == *typed; });
    const std::string which =
        fmt::format("{}{}",
                    compound_grid ? "the grid of " : "",
                    replacements.size() == 1 ? "the code that replaces it"
                                             : "one of the codes that replace it");
    label.line = head + (same_system_replacement(declared, *typed)
                             ? fmt::format(" --epsg {}, typed, is {} and the same system: the "
                                           "GeoTIFF keys and the .prj files name {}.",
                                           *typed,
                                           which,
                                           named(*typed))
                             : fmt::format(" --epsg {}, typed, is {}: it says the mesh's "
                                           "coordinates are on {} rather than on EPSG {}'s "
                                           "definition, and the GeoTIFF keys and the .prj files "
                                           "name it.",
                                           *typed,
                                           which,
                                           named(*typed),
                                           declared.code));
    return label;
  }
  if (typed) {
    if (auto refusal = check_products_code(*typed, system)) {
      // The typed deprecated code's own refusal already names what replaces it.
      if (*typed == declared.code) return std::unexpected(std::move(*refusal));
      return std::unexpected(*refusal + other_system_advice(declared, mesh_unit, nullptr));
    }
    label.code = static_cast<std::uint16_t>(*typed);
    const bool same =
        label.wkt && kestry::epsg_matches_wkt(*typed, *label.wkt) == kestry::Equivalence::Same;
    label.line = head + fmt::format(
                            " --epsg {}, typed, {}: the GeoTIFF keys and the .prj files "
                            "name {}.",
                            *typed,
                            same ? "is that very system" : "names the products",
                            named(*typed));
    return label;
  }
  if (label.wkt) label.code = current_code(declared, *label.wkt, mesh_unit);
  if (label.wkt && !label.code) label.wkt = definition_wkt(declared.code, mesh_unit);
  label.line = head + kept_system_text(declared, label, mesh_unit);
  return label;
}

namespace {

// Whether the code typed is the very system of the deprecated definition in the unit the
// numbers are taken in (32104 for 26822's definition in metres).
bool typed_definition(const DeprecatedDeclaration& declared,
                      GridUnit mesh_unit,
                      std::optional<std::uint32_t> typed) {
  if (!typed || *typed == declared.code || replaces(declared, *typed)) return false;
  const auto wkt = export_products_wkt(fmt::format("EPSG:{}", declared.code), mesh_unit);
  return wkt && kestry::epsg_matches_wkt(*typed, *wkt) == kestry::Equivalence::Same;
}

// Whether any reading of a decision fits the numbers.
bool any_fits(const kestry::DeprecatedDecision& decision) {
  return decision.own.fits ||
         std::any_of(decision.replacements.begin(),
                     decision.replacements.end(),
                     [](const kestry::DeprecatedReading& r) { return r.fits; });
}

// Whether the run writes on the definition's place unasked. Where --units says the numbers are
// in another unit than the code declares, the definition is that code's grid restated, which a
// replacement keeps whatever the numbers: the place is taken only where a reading of it is a way
// on, as a code typed is held.
bool definition_place_taken(const DeprecatedDeclaration& declared,
                            const kestry::DeprecatedDecision& decision,
                            GridUnit mesh_unit) {
  if (!decision.same_place) return false;
  // A compound code's unit is its grid's, which the decision reads the numbers in as given.
  const auto own = kestry::epsg_linear_unit(declared.code);
  if (!own || *own == mesh_unit) return true;
  return decision.own_offered || offered(decision, *decision.same_place);
}

// The refusal of a place --units alone would take: neither the definition's reading nor the
// replacement that keeps it is a way on.
std::string asserted_unit_refusal(const DeprecatedDeclaration& declared,
                                  const kestry::DeprecatedDecision& decision,
                                  GridUnit mesh_unit,
                                  const std::string& head) {
  return fmt::format(
      "{} --units says the mesh's numbers are in {}, not in the {} EPSG:{} declares, and EPSG {} "
      "keeps where its definition puts them so taken, but that place is no way on. {}{}",
      head,
      mesh_georef::grid_unit_plural(mesh_unit),
      kestry::epsg_axis_unit(declared.code)
          .transform([](const kestry::EpsgUnit& u) { return u.name + "s"; })
          .value_or("unit"),
      declared.code,
      *decision.same_place,
      decision.readings,
      ways_on(declared, decision, mesh_unit));
}

}  // namespace

std::optional<std::string> deprecated_place_refusal(const DeprecatedDeclaration& declared,
                                                    GridUnit mesh_unit,
                                                    std::optional<std::uint32_t> typed,
                                                    const kestry::NumbersExtent& extent,
                                                    double pixel_m) {
  const bool declared_typed = typed && *typed == declared.code;
  const auto decision =
      kestry::decide_deprecated_declared(declared.deprecation, mesh_unit, extent, pixel_m);
  const std::string head = fmt::format("metadata.xml names the mesh's system EPSG:{}, and {}.",
                                       declared.code,
                                       kestry::deprecation_text(declared.deprecation));
  // The code in force that is the definition's very system is taken where its reading is a zone
  // carried past its edge, as that code declared would be, and the run says how far past.
  if (typed_definition(declared, mesh_unit, typed) && kestry::within_far_bound(decision.own)) {
    return std::nullopt;
  }
  // --units in another unit than the code declares is held to the readings the numbers fit:
  // where, taken in the declared unit, a reading fits them and, taken in the unit asserted,
  // none does, the unit asserted puts them where they are not (3356's metres read as 6128's
  // feet lie 1,529 km from Grand Cayman).
  const auto declared_unit = kestry::epsg_linear_unit(declared.code);
  if (declared_unit && *declared_unit != mesh_unit && !declared_typed) {
    const auto as_declared =
        kestry::decide_deprecated_declared(declared.deprecation, *declared_unit, extent, pixel_m);
    if (any_fits(as_declared) && !any_fits(decision)) {
      return fmt::format(
          "{}{} --units says the mesh's numbers are in {}, not in the {} EPSG:{} declares, but so "
          "taken they fit no reading. {} Taken in {}, as declared: {}{}",
          typed ? fmt::format("--epsg {}, typed with --units {}, is held to the readings the "
                              "numbers fit. ",
                              *typed,
                              units_option_word(mesh_unit))
                : std::string(),
          head,
          mesh_georef::grid_unit_plural(mesh_unit),
          mesh_georef::grid_unit_plural(*declared_unit),
          declared.code,
          decision.readings,
          mesh_georef::grid_unit_plural(*declared_unit),
          as_declared.readings,
          ways_on(declared, as_declared, *declared_unit));
    }
  }
  // Any other code the label took says the numbers lie where the deprecated definition puts
  // them: the very system under a code in force (26983 for 26814's definition, in metres) or
  // that grid on another realisation. It is held to the decision the run without a code takes,
  // and refused where that run would write nothing on the definition, since the numbers fit a
  // replacement's reading and not its own: numbers in US survey feet on 26847 land hundreds of
  // kilometres off on 26814's definition in metres.
  if (typed && !declared_typed && !replaces(declared, *typed)) {
    if (definition_place_taken(declared, decision, mesh_unit) || decision.own_offered) {
      return std::nullopt;
    }
    const auto wkt = export_products_wkt(fmt::format("EPSG:{}", declared.code), mesh_unit);
    const bool same = wkt && kestry::epsg_matches_wkt(*typed, *wkt) == kestry::Equivalence::Same;
    return fmt::format(
        "--epsg {}, typed, {} EPSG:{}'s own definition, but the mesh does not lie where it puts "
        "the numbers. {}{}",
        *typed,
        same ? "is the very system of" : "names the products as on",
        declared.code,
        decision.refusal,
        ways_on(declared, decision, mesh_unit));
  }
  if (declared_typed) {
    // GDAL reads a deprecated code in the keys as its replacement: the code cannot label the
    // products, and what can is what the run says without it.
    std::string text = fmt::format(
        "--epsg {}, typed, is the code metadata.xml names, which EPSG has deprecated: GDAL reads "
        "a deprecated code in a GeoTIFF's keys as its replacement, so it labels no products.",
        declared.code);
    if (!decision.same_place)
      return text + " " + decision.refusal + ways_on(declared, decision, mesh_unit);
    if (!definition_place_taken(declared, decision, mesh_unit)) {
      return text + " " + asserted_unit_refusal(declared, decision, mesh_unit, head);
    }
    const auto untyped = deprecated_declared_label(declared, mesh_unit, std::nullopt);
    if (!untyped) return text + " " + untyped.error();
    return text +
           (untyped->code ? fmt::format(" Give --epsg {}, or leave --epsg out: ", *untyped->code)
                          : std::string(" Leave --epsg out: ")) +
           untyped->line;
  }
  // A replacement typed is the operator's word on where the numbers are, taken where the run
  // without a code offers it: its reading fits them, or none does and PROJ places them on it,
  // as it would a mesh that metadata.xml declares on that code. Where another reading fits
  // and this one does not, the numbers are not on it, unless the run without a code would go
  // on and put them where it does.
  if (typed) {
    const auto reading = std::find_if(decision.replacements.begin(),
                                      decision.replacements.end(),
                                      [&](const auto& r) { return r.code == *typed; });
    if (reading == decision.replacements.end() || kestry::offered_replacement(*reading)) {
      return std::nullopt;
    }
    if (definition_place_taken(declared, decision, mesh_unit) && reading->apart_m &&
        *reading->apart_m <= pixel_m) {
      return std::nullopt;
    }
    return fmt::format(
        "--epsg {}, typed, is one of the codes that replace EPSG:{}, but the mesh "
        "does not lie where it puts the numbers. {}{}",
        *typed,
        declared.code,
        decision.refusal.empty() ? head + " " + decision.readings : decision.refusal,
        ways_on(declared, decision, mesh_unit));
  }
  if (definition_place_taken(declared, decision, mesh_unit)) return std::nullopt;
  if (decision.same_place) return asserted_unit_refusal(declared, decision, mesh_unit, head);
  return decision.refusal + ways_on(declared, decision, mesh_unit);
}

std::string deprecated_kept_way(const DeprecatedDeclaration& declared,
                                const std::string& placement_wkt,
                                GridUnit mesh_unit) {
  const std::string head = fmt::format(
      "metadata.xml names the mesh's system EPSG:{}, which EPSG has deprecated.", declared.code);
  for (const kestry::EpsgReplacement& r : declared.deprecation.replacements) {
    const std::uint32_t code = grid_code_of(r);
    const auto unit = kestry::epsg_linear_unit(code);
    if (code == 0 || !unit || kestry::epsg_deprecation(code)) continue;
    const auto text = kestry::epsg_prj_text(code);
    if (!text || kestry::wkts_match(*text, placement_wkt) != kestry::Equivalence::Same) continue;
    kestry::DeprecatedReading reading;
    reading.code = code;
    reading.unit = *unit;
    return head + fmt::format(
                      " If the numbers are on EPSG {}, which replaces it, give {} in place of the "
                      "georeference; otherwise leave the georeference out, and the run says which "
                      "reading fits them and how to give it.",
                      code,
                      replacement_way(reading, mesh_unit));
  }
  return head +
         " Leave the georeference out, and the run says which reading fits the numbers and how "
         "to give it.";
}

std::string deprecated_place_offers(const DeprecatedDeclaration& declared,
                                    GridUnit mesh_unit,
                                    std::optional<std::uint32_t> typed,
                                    const kestry::NumbersExtent& extent,
                                    double pixel_m) {
  if (typed_definition(declared, mesh_unit, typed)) {
    const auto decision =
        kestry::decide_deprecated_declared(declared.deprecation, mesh_unit, extent, pixel_m);
    if (decision.own.fits) return "";
    return fmt::format(" Read on it, the mesh {}.", decision.own.where);
  }
  if (typed) return "";
  const auto label = deprecated_declared_label(declared, mesh_unit, std::nullopt);
  if (!label || label->code) return "";
  const auto decision =
      kestry::decide_deprecated_declared(declared.deprecation, mesh_unit, extent, pixel_m);
  return other_system_advice(declared, mesh_unit, &decision);
}

}  // namespace mesh_ortho
