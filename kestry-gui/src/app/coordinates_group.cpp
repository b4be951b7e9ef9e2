#include "app/coordinates_group.h"

#include "app/crs_code_notes.h"
#include "base/utf8.h"
#include "geo/crs_from_grid.h"
#include "geo/geoid.h"
#include "geo/grid_registry.h"
#include "runner/ortho_ground.h"
#include "zone_identify.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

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

// As scanned keeps the mesh's own numbers: a mesh in coordinates of its own lands on the map,
// labelled with the code the run gives it; one in the scanner's frame does not.
FormNote as_scanned_note(const std::optional<MeshReadout>& readout, std::string_view epsg) {
  const auto own = labelled_unit(readout, CoordinateMode::AsScanned);
  if (!own) {
    return {
        "As scanned, the raster's coordinates are metres from wherever the scanner was "
        "switched on. It will not land on a map.",
        false};
  }
  const std::string kept = fmt::format(
      "As scanned, the raster keeps the export's own coordinates, in {}, so it lands on the map",
      grid_unit_plural(*own));
  // A typed code is the run's label, whatever the note would name; the line under the box says
  // whether the run takes it.
  if (!trim_white_space(epsg).empty()) {
    return {kept + ", labelled with the code typed above if the run takes it.", false};
  }
  if (system_disagreement(readout, CoordinateMode::AsScanned) && !readout->label_with) {
    return {kept + ", labelled with the system you choose above.", false};
  }
  const auto code = crd_labels_as_scanned(readout, CoordinateMode::AsScanned)
                        ? lookup_crs_code(*readout, CoordinateMode::AsScanned)
                        : as_scanned_code(readout);
  const auto found = code ? find_grid_code(*code) : std::nullopt;
  if (!found) {
    return {kept +
                ". Kestry knows no code for its system, so the GeoTIFF names none and the "
                ".prj carries metadata.xml's own description of it.",
            false};
  }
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
                                                CoordinateMode mode) {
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
    notes.push_back(match ? FormNote{zone_line(*system, *match, unit), false}
                          : FormNote{match.error(), ground.has_value()});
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

std::vector<FormNote> scan_frame_notes(const std::optional<MeshReadout>& readout,
                                       CoordinateMode mode,
                                       std::string_view epsg) {
  if (mode == CoordinateMode::AsScanned) return {as_scanned_note(readout, epsg)};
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
