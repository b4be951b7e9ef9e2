#include "app/coordinates_group.h"

#include "app/crs_code_notes.h"
#include "app/ortho_start.h"
#include "base/number_text.h"
#include "base/utf8.h"
#include "delivery_unit.h"
#include "geo/crs_from_grid.h"
#include "geo/epsg_catalog.h"
#include "geo/geoid.h"
#include "geo/grid_registry.h"
#include "geo_keys.h"
#include "kept_frame.h"
#include "runner/ortho_ground.h"
#include "zone_identify.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kestry {
namespace {

using mesh_georef::grid_unit_plural;

// " The same zone is also A, B and C, about a metre apart.", or nothing when the chosen code
// is the zone's only one in the unit.
std::string other_codes_tail(const GridRecord& zone, const GridCode& chosen) {
  std::vector<std::uint32_t> others;
  for (const GridCode& code : zone.codes) {
    if (code.unit == chosen.unit && &code != &chosen) others.push_back(code.code);
  }
  if (others.empty()) return "";
  if (others.size() == 1) {
    return fmt::format(" The same zone is also {}, about a metre apart.", others.front());
  }
  const std::uint32_t last = others.back();
  others.pop_back();
  return fmt::format(
      " The same zone is also {} and {}, about a metre apart.", fmt::join(others, ", "), last);
}

std::string zone_line(const mesh_georef::CrdSystem& system,
                      const mesh_georef::ZoneMatch& match,
                      GridUnit unit) {
  const std::string_view zone = grid_zone_name(*match.record);
  const std::string_view unit_name = grid_unit_plural(unit);
  if (match.code == nullptr) {
    return fmt::format(
        "This scan was configured for {}, which is not published in {}. Kestry knows no "
        "authority code for that pair - type one in the box below, or the .prj will carry "
        "parameters only.",
        zone,
        unit_name);
  }
  const GridCode& code = *match.code;
  const auto model = geoid_model_name(system.geoidFile);
  if (model && match.realisation) {
    if (code.label == *match.realisation) {
      return fmt::format(
          "This scan was configured for {} and processed with {}, which is published on {}. In "
          "{} that is EPSG:{}.",
          zone,
          model->name,
          *match.realisation,
          unit_name,
          code.code);
    }
    return fmt::format(
        "This scan was configured for {} and processed with {}, which is published on {}. This "
        "zone has no code for that realisation in {}, so Kestry writes EPSG:{}, the {} member.",
        zone,
        model->name,
        *match.realisation,
        unit_name,
        code.code,
        code.label);
  }
  return fmt::format(
      "This scan was configured for {}. Nothing in it says which datum realisation - which "
      "survey of the ground - the coordinates are tied to, so Kestry uses EPSG:{}, {}.{}",
      zone,
      code.code,
      epsg_label(code, zone),
      other_codes_tail(*match.record, code));
}

// The code typed in the box that the run takes: it labels the products, whatever the scan's
// zone or metadata.xml would give them. None when nothing is typed or the run refuses it.
// None too while the code is being judged.
std::optional<std::uint32_t> typed_label_code(std::string_view epsg,
                                              const std::optional<CodeJudgement>& judged) {
  const auto checked = check_crs_code(epsg);
  if (!checked || !*checked || !judged || judged->refusal) return std::nullopt;
  return **checked;
}

// "EPSG:6420, NAD83(2011) / California zone 3 (ftUS), the code typed below": what the readout
// line names when a code typed in the box labels the products.
std::string typed_code_text(std::uint32_t code) {
  const auto crs = find_epsg_crs(code);
  return crs ? fmt::format("EPSG:{}, {}, the code typed below", code, crs->name)
             : fmt::format("EPSG:{}, the code typed below", code);
}

// The readout line of a scan configured for `zone` whose products carry the typed code.
std::string typed_zone_line(std::string_view zone, std::uint32_t code) {
  return fmt::format(
      "This scan was configured for {}. Kestry writes {}.", zone, typed_code_text(code));
}

// The system metadata.xml declares for the mesh's own numbers, in `unit`: the label of
// products that keep those numbers, as scanned or on the ground. None for a mesh without
// coordinates of its own or one whose system PROJ cannot read.
std::optional<mesh_ortho::OwnSystem> declared_system_in(const MeshReadout& readout, GridUnit unit) {
  const auto own = mesh_grid_unit(readout.mesh_unit);
  if (!own || !readout.own_system_wkt) return std::nullopt;
  return mesh_ortho::own_system_in_unit(*readout.own_system_wkt, *own, unit);
}

std::string code_and_name(const mesh_ortho::OwnSystem& system) {
  return system.code ? fmt::format("EPSG:{}, {}", *system.code, system.name) : system.name;
}

// ", whose same numbers lie about 510 km away": where the mesh's origin lands under the other
// label, when PROJ places it under both.
std::string apart_text(const MeshReadout& readout,
                       GridUnit unit,
                       const mesh_ortho::OwnSystem& declared,
                       std::optional<std::uint32_t> other) {
  constexpr double EARTH_RADIUS_KM = 6371.0;
  constexpr double RADIANS_PER_DEGREE = 0.017453292519943295;
  const auto own = mesh_grid_unit(readout.mesh_unit);
  if (!readout.origin || !own || !declared.code || !other) return "";
  const double e = from_metres(to_metres(readout.origin->first, *own), unit);
  const double n = from_metres(to_metres(readout.origin->second, *own), unit);
  const auto here = epsg_lon_lat(*declared.code, e, n);
  const auto there = epsg_lon_lat(*other, e, n);
  if (!here || !there) return "";
  // The haversine distance: a kilometre count needs no ellipsoid.
  const double dlat = (there->second - here->second) * RADIANS_PER_DEGREE;
  const double dlon = (there->first - here->first) * RADIANS_PER_DEGREE;
  const double h =
      std::sin(dlat / 2) * std::sin(dlat / 2) + std::cos(here->second * RADIANS_PER_DEGREE) *
                                                    std::cos(there->second * RADIANS_PER_DEGREE) *
                                                    std::sin(dlon / 2) * std::sin(dlon / 2);
  const double km = 2.0 * EARTH_RADIUS_KM * std::asin(std::min(1.0, std::sqrt(h)));
  if (km < 1.0) return "";
  return fmt::format(", where the same numbers lie about {} km away", format_fixed(km, 0));
}

// The readout line of a mesh that declares its own system: that system names the datum, so
// the grid table's pick for the .crd's zone labels nothing.
std::optional<std::string> declared_zone_line(const MeshReadout& readout,
                                              const mesh_georef::ZoneMatch& match,
                                              GridUnit unit,
                                              std::optional<std::uint32_t> typed,
                                              bool deprecated_run) {
  const auto own = mesh_grid_unit(readout.mesh_unit);
  if (!own) return std::nullopt;
  const auto declared = declared_system_in(readout, *own);
  const auto labelled = declared_system_in(readout, unit);
  if (!declared || !labelled) return std::nullopt;
  // The note As scanned shows under the code field says it as the run does.
  if (deprecated_run) {
    return fmt::format(
        "This scan was configured for {}, and metadata.xml declares the mesh's own numbers in "
        "{}, by EPSG:{}, a code EPSG has deprecated. The note below says what the run does with "
        "it, as the run says it.",
        grid_zone_name(*match.record),
        declared->name,
        *readout.deprecated_code);
  }
  const std::string head = fmt::format(
      "This scan was configured for {}, and metadata.xml declares the mesh's own numbers in {}. "
      "The products keep those numbers, so they keep that system: ",
      grid_zone_name(*match.record),
      code_and_name(*declared));
  if (typed) return fmt::format("{}Kestry writes {}.", head, typed_code_text(*typed));
  if (labelled->code) {
    return fmt::format("{}in {} Kestry writes EPSG:{}, {}.",
                       head,
                       grid_unit_plural(unit),
                       *labelled->code,
                       labelled->name);
  }
  return fmt::format(
      "{}EPSG has no code for it in {}, so Kestry writes its definition in that unit into the "
      ".prj files and the GeoTIFF keys.",
      head,
      grid_unit_plural(unit));
}

// How an As scanned run labels a mesh whose system the grid table holds no code for: by the
// code PROJ finds for metadata.xml's system, else by that system spelled out.
std::string declared_label_tail(const MeshReadout& readout, GridUnit own) {
  const auto declared = declared_system_in(readout, own);
  if (declared && declared->code) {
    return fmt::format(
        ": its GeoTIFF is labelled EPSG:{}, {}, the code PROJ finds for metadata.xml's system, "
        "unless a code is typed above.",
        *declared->code,
        declared->name);
  }
  if (declared &&
      mesh_ortho::geo_keys(std::nullopt, projected_parts(declared->wkt), own).names_system) {
    return ". EPSG has no code for its system, so the GeoTIFF keys and the .prj spell out "
           "metadata.xml's own description of it.";
  }
  return ". Kestry knows no code for its system, so the GeoTIFF names none and the .prj "
         "carries metadata.xml's own description of it.";
}

// As scanned keeps the mesh's own numbers: a mesh in coordinates of its own lands on the map,
// labelled with the code the run gives it; one in the scanner's frame does not.
// `judged`: the judgement of the form's code, As scanned; none while it is being made.
FormNote as_scanned_note(const std::optional<MeshReadout>& readout,
                         std::string_view epsg,
                         const std::optional<CodeJudgement>& judged) {
  const auto own = labelled_unit(readout, CoordinateMode::AsScanned);
  // A code typed over a mesh in the scanner's own frame labels its numbers: once the run is
  // known to take it, the note says where the products will lie, in the run's closing words.
  if (!own && !trim_white_space(epsg).empty() && judged && !judged->refusal &&
      !judged->place.empty()) {
    return {fmt::format("As scanned, the raster keeps the mesh's own numbers, labelled with the "
                        "code typed above: {}.",
                        fmt::join(judged->place, "; ")),
            false};
  }
  if (!own) {
    return {
        "As scanned, the raster's coordinates are metres from wherever the scanner was "
        "switched on. It will not land on a map.",
        false};
  }
  const std::string kept = fmt::format(
      "As scanned, the raster keeps the export's own coordinates, in {}, so it lands on the map",
      grid_unit_plural(*own));
  // A deprecated code in metadata.xml: what the run says of it, the code typed included, once
  // it is known.
  if (says_deprecated_declared_run(readout, CoordinateMode::AsScanned, epsg)) {
    if (!judged) return {deprecated_checking_note(*readout->deprecated_code), false};
    if (const DeprecatedRun& run = judged->deprecated_run) {
      if (*run) return {fmt::format("{}. {}", kept, **run), false};
      // With no code typed the refusal is of the products themselves; a typed code's refusal
      // stands under the code field.
      if (trim_white_space(epsg).empty()) return {run->error(), true};
    }
  }
  // A typed code is the run's label, whatever the note would name; the line under the box says
  // whether the run takes it.
  if (!trim_white_space(epsg).empty()) {
    return {kept + ", labelled with the code typed above if the run takes it.", false};
  }
  if (system_disagreement(readout, CoordinateMode::AsScanned) && !readout->label_with) {
    return {kept + ", labelled with the system you choose above.", false};
  }
  // The code the start passes, else the one the renderer finds for metadata.xml's system.
  const std::optional<std::uint32_t> code =
      crd_labels_as_scanned(readout, CoordinateMode::AsScanned)
          ? lookup_crs_code(*readout, CoordinateMode::AsScanned)
          : std::optional<std::uint32_t>(as_scanned_start_code(readout));
  const auto found = code ? find_grid_code(*code) : std::nullopt;
  if (!found) return {kept + declared_label_tail(*readout, *own), false};
  return {fmt::format("{}: its GeoTIFF is labelled EPSG:{}, {}, unless a code is typed above.",
                      kept,
                      found->code->code,
                      epsg_label(*found->code, grid_zone_name(*found->record))),
          false};
}

}  // namespace

std::string_view coordinate_mode_label(CoordinateMode mode,
                                       const std::optional<MeshReadout>& readout) {
  switch (mode) {
    case CoordinateMode::AsScanned:
      if (labelled_unit(readout, mode)) return "As scanned (the export's own map coordinates)";
      if (readout && readout->mesh_unit == MeshUnitState::Unrecognised) {
        return "As scanned (the export's own numbers)";
      }
      return "As scanned (no map coordinates)";
    case CoordinateMode::GroundUsFeet:
      return "On the ground, US survey feet";
    case CoordinateMode::GroundMetres:
      return "On the ground, metres";
    case CoordinateMode::GroundIntlFeet:
      return "On the ground, international feet";
  }
  return "As scanned (no map coordinates)";
}

std::optional<GridUnit> height_unit_of(const std::optional<MeshReadout>& readout,
                                       CoordinateMode mode) {
  if (!readout || readout->mesh_unit == MeshUnitState::Unrecognised) return std::nullopt;
  if (const auto ground = ground_unit_of(mode)) return ground;
  // As scanned keeps the mesh's own numbers; a local frame is in the scanner's metres.
  return mesh_grid_unit(readout->mesh_unit).value_or(GridUnit::Metre);
}

std::optional<std::string> ground_placement_problem(const std::optional<MeshReadout>& readout,
                                                    CoordinateMode mode) {
  const auto ground = ground_unit_of(mode);
  if (!readout || !ground) return std::nullopt;
  const auto* system = std::get_if<mesh_georef::CrdSystem>(&readout->system);
  if (system == nullptr) return std::get<std::string>(readout->system);
  auto match = mesh_georef::identify_zone(*system, *ground);
  if (!match) return std::move(match.error());
  return std::nullopt;
}

std::optional<GridUnit> labelled_unit(const std::optional<MeshReadout>& readout,
                                      CoordinateMode mode) {
  if (const auto ground = ground_unit_of(mode)) return ground;
  if (!readout) return std::nullopt;
  return mesh_grid_unit(readout->mesh_unit);
}

std::optional<SystemDisagreement> system_disagreement(const std::optional<MeshReadout>& readout,
                                                      CoordinateMode mode) {
  const auto unit = labelled_unit(readout, mode);
  if (!readout || !unit || !readout->declared_code) return std::nullopt;
  const auto* system = std::get_if<mesh_georef::CrdSystem>(&readout->system);
  if (system == nullptr) return std::nullopt;
  const auto match = mesh_georef::identify_zone(*system, *unit);
  const auto declared = find_grid_code(*readout->declared_code);
  if (!match || !declared) return std::nullopt;
  const GridRecord& zone = *match->record;
  const bool same_zone = std::any_of(zone.codes.begin(), zone.codes.end(), [&](const GridCode& c) {
    return c.code == *readout->declared_code;
  });
  if (same_zone) return std::nullopt;
  const std::string_view zone_name = grid_zone_name(zone);
  SystemDisagreement out;
  out.crd = match->code != nullptr ? fmt::format("{} (EPSG:{})", zone_name, match->code->code)
                                   : std::string(zone_name);
  out.declared = fmt::format("EPSG:{}, {}",
                             declared->code->code,
                             epsg_label(*declared->code, grid_zone_name(*declared->record)));
  out.declared_code = declared->code->code;
  return out;
}

std::optional<std::uint32_t> declared_label_code(const std::optional<MeshReadout>& readout,
                                                 CoordinateMode mode) {
  if (!readout || readout->label_with != SystemLabel::Declared) return std::nullopt;
  const auto disagreement = system_disagreement(readout, mode);
  if (!disagreement) return std::nullopt;
  return disagreement->declared_code;
}

bool crd_labels_as_scanned(const std::optional<MeshReadout>& readout, CoordinateMode mode) {
  return mode == CoordinateMode::AsScanned && readout && readout->label_with == SystemLabel::Crd &&
         system_disagreement(readout, mode).has_value();
}

std::optional<std::string> crd_label_refusal(const std::optional<MeshReadout>& readout,
                                             CoordinateMode mode) {
  if (!readout || readout->label_with != SystemLabel::Crd) return std::nullopt;
  const auto disagreement = system_disagreement(readout, mode);
  const auto unit = labelled_unit(readout, mode);
  if (!disagreement || !unit) return std::nullopt;
  const auto declared = declared_system_in(*readout, *unit);
  if (!declared) return std::nullopt;
  const auto crd_code = lookup_crs_code(*readout, mode);
  if (crd_code && epsg_matches_wkt(*crd_code, declared->wkt) == Equivalence::Same) {
    return std::nullopt;
  }
  return fmt::format(
      "The mesh's numbers are in {}, as metadata.xml declares, and the .crd's {} is another "
      "system{}: labelled with it, the products would name a system their numbers are not "
      "in. Choose \"Label the products with metadata.xml's {}\".",
      code_and_name(*declared),
      disagreement->crd,
      apart_text(*readout, *unit, *declared, crd_code),
      disagreement->declared);
}

std::optional<std::uint32_t> as_scanned_code(const std::optional<MeshReadout>& readout) {
  constexpr CoordinateMode MODE = CoordinateMode::AsScanned;
  const auto own = labelled_unit(readout, MODE);
  if (!own) return std::nullopt;
  if (system_disagreement(readout, MODE)) {
    if (readout->label_with != SystemLabel::Declared) return std::nullopt;
    const GridCode* entry = declared_code_entry(*readout->declared_code, *own);
    if (entry == nullptr) return std::nullopt;
    return entry->code;
  }
  // The products keep the mesh's numbers, and their .prj names the system metadata.xml
  // declares: its code, where the table holds it in that unit, labels the GeoTIFF alike, even
  // when the .crd's zone would pick another realisation of the same grid.
  if (readout->declared_code && grid_code_unit(*readout->declared_code) == own) {
    return readout->declared_code;
  }
  return lookup_crs_code(*readout, MODE);
}

std::vector<FormNote> coordinates_readout_notes(const std::optional<MeshReadout>& readout,
                                                CoordinateMode mode,
                                                std::string_view epsg) {
  return coordinates_readout_notes(readout, mode, epsg, judge_code(readout, mode, epsg));
}

std::vector<FormNote> coordinates_readout_notes(const std::optional<MeshReadout>& readout,
                                                CoordinateMode mode,
                                                std::string_view epsg,
                                                const std::optional<CodeJudgement>& judged) {
  if (!readout) {
    return {
        {"Pick the mesh folder above and Kestry will read what coordinate system the scan "
         "was configured for.",
         false}};
  }
  std::vector<FormNote> notes;
  const auto own_unit = mesh_grid_unit(readout->mesh_unit);
  const auto ground = ground_unit_of(mode);
  const auto* system = std::get_if<mesh_georef::CrdSystem>(&readout->system);
  if (system == nullptr) {
    notes.push_back({std::get<std::string>(readout->system), ground.has_value()});
  } else {
    const GridUnit unit = ground.value_or(own_unit.value_or(readout->delivery_unit));
    const auto match = mesh_georef::identify_zone(*system, unit);
    if (!match) {
      notes.push_back({match.error(), ground.has_value()});
    } else if (const auto typed = typed_label_code(epsg, judged);
               auto declared =
                   declared_zone_line(*readout,
                                      *match,
                                      unit,
                                      typed,
                                      says_deprecated_declared_run(readout, mode, epsg))) {
      notes.push_back({std::move(*declared), false});
    } else if (typed) {
      notes.push_back({typed_zone_line(grid_zone_name(*match->record), *typed), false});
    } else {
      notes.push_back({zone_line(*system, *match, unit), false});
    }
    // A ground choice identifies the zone in its own unit, so the same match tells.
    if (match && own_unit && ground && *ground != *own_unit) {
      notes.push_back({fmt::format("This scan already carries {} in {}. Kestry will deliver the "
                                   "same coordinates in {}: the numbers change, the ground does "
                                   "not.",
                                   grid_zone_name(*match->record),
                                   grid_unit_plural(*own_unit),
                                   grid_unit_plural(*ground)),
                       false});
    }
  }
  if (const auto disagreement = system_disagreement(readout, mode)) {
    notes.push_back({fmt::format("metadata.xml declares {}, but the job's .crd names {}. The "
                                 "products carry one of the two as their coordinate system: "
                                 "choose which below. The mesh's numbers are the same either "
                                 "way.",
                                 disagreement->declared,
                                 disagreement->crd),
                     true});
  }
  const bool feet_crossed =
      (mode == CoordinateMode::GroundUsFeet &&
       readout->delivery_unit == GridUnit::InternationalFoot) ||
      (mode == CoordinateMode::GroundIntlFeet && readout->delivery_unit == GridUnit::UsSurveyFoot);
  if (readout->cpr_unit_text && feet_crossed) {
    notes.push_back({fmt::format("The job's manifest says unit=\"{}\". You have chosen {}, which "
                                 "is a different unit - 2 ppm, about a metre at a western-state "
                                 "northing. Change the choice, or carry on if you know the "
                                 "manifest is wrong.",
                                 *readout->cpr_unit_text,
                                 grid_unit_plural(*ground)),
                     true});
  }
  return notes;
}

namespace {

// What the form proposes where nothing states the delivery unit: metres, the unit a ground
// choice then takes; but a mesh in coordinates of its own that no .crd places stays As
// scanned, in the mesh's own unit, whatever that is.
std::string unstated_unit_proposal(const MeshReadout& readout) {
  const auto own = mesh_grid_unit(readout.mesh_unit);
  if (own && *own != GridUnit::Metre &&
      !std::holds_alternative<mesh_georef::CrdSystem>(readout.system)) {
    return fmt::format("As scanned, which keeps the mesh's own {}", grid_unit_plural(*own));
  }
  return "metres";
}

}  // namespace

std::optional<FormNote> delivery_unit_note(const std::optional<MeshReadout>& readout) {
  if (!readout) return std::nullopt;
  const std::string proposal = unstated_unit_proposal(*readout);
  if (!readout->cpr_path) {
    return FormNote{fmt::format("No .cpr in the folder in or the four folders above it, so "
                                "nothing states the job's delivery unit: Kestry proposes {}.",
                                proposal),
                    false};
  }
  const std::string cpr = display_path(*readout->cpr_path);
  if (!readout->cpr_unit_text) {
    return FormNote{
        fmt::format("The job's {} names no unit, so nothing states the job's delivery unit: "
                    "Kestry proposes {}.",
                    cpr,
                    proposal),
        false};
  }
  const auto unit = mesh_georef::parse_cpr_unit_name(*readout->cpr_unit_text);
  if (!unit) {
    return FormNote{fmt::format("The job's {} says unit=\"{}\", which Kestry does not write: it "
                                "proposes {}.",
                                cpr,
                                *readout->cpr_unit_text,
                                proposal),
                    false};
  }
  return FormNote{fmt::format("The job is delivered in {}: its {} says unit=\"{}\".",
                              grid_unit_plural(*unit),
                              cpr,
                              *readout->cpr_unit_text),
                  false};
}

std::vector<FormNote> scan_frame_notes(const std::optional<MeshReadout>& readout,
                                       CoordinateMode mode,
                                       std::string_view epsg) {
  return scan_frame_notes(readout, mode, epsg, judge_code(readout, mode, epsg));
}

std::vector<FormNote> scan_frame_notes(const std::optional<MeshReadout>& readout,
                                       CoordinateMode mode,
                                       std::string_view epsg,
                                       const std::optional<CodeJudgement>& judged) {
  if (mode == CoordinateMode::AsScanned) return {as_scanned_note(readout, epsg, judged)};
  const bool placeable = !ground_placement_problem(readout, mode);
  // A mesh in coordinates of its own is placed by them: the receiver's log is not read, and
  // its accuracy is not what the run delivers.
  if (readout && mesh_grid_unit(readout->mesh_unit)) {
    return {{placeable ? "This export already carries its own coordinates, so Kestry places it "
                         "without a GNSS log: leave this empty. A folder left here from another "
                         "job is kept and not read."
                       : "This export carries its own coordinates, so a GNSS log would not place "
                         "it either: leave this empty. A folder left here from another job is "
                         "kept and not read.",
             false}};
  }
  std::vector<FormNote> notes = {
      {"The folder holding a file ending _T.gps - the ZO7's raw GNSS log, beside the IMU data "
       "(often under GPS\\Rover in the job's raw data; you may keep raw data wherever you file "
       "it).",
       false}};
  if (placeable) {
    notes.push_back(
        {"Accuracy: the receiver's own uncorrected fixes place this scan to about a metre. Good "
         "enough to put it on a basemap; not a survey. For survey grade, re-solve the job in "
         "CoPre with GNSS enabled and export again.",
         true});
  }
  return notes;
}

std::string height_cut_note(std::optional<GridUnit> unit) {
  constexpr std::string_view HINT =
      "Use it when a roof or a ceiling would hide the floor: anything above this height is not "
      "drawn. The DSM of a run without it shows how high the roof or ceiling is.";
  if (!unit) {
    return fmt::format(
        "A height in the same unit as the heights in this run's DSM, and measured the same way. "
        "{}",
        HINT);
  }
  return fmt::format("A height in {}, measured the way the heights in this run's DSM are. {}",
                     grid_unit_plural(*unit),
                     HINT);
}

}  // namespace kestry
