#include "app/crs_code_notes.h"

#include "app/coordinates_group.h"
#include "app/ortho_start.h"
#include "runner/command_line.h"
#include "base/shell_word.h"
#include "base/utf8.h"
#include "deprecated_declared.h"
#include "geo/crs_from_grid.h"
#include "geo/epsg_catalog.h"
#include "geo/grid_registry.h"
#include "geo/wkt.h"
#include "kept_frame.h"
#include "null_island.h"
#include "product_crs.h"
#include "products_place.h"
#include "zone_identify.h"

#include <algorithm>
#include <regex>

#include <fmt/format.h>

namespace kestry {
namespace {

using mesh_georef::grid_unit_plural;

bool own_unit(MeshUnitState state) { return mesh_grid_unit(state).has_value(); }

// The grid system a ground run places the mesh on, as its ground phase builds it: the .crd's
// zone in the delivered unit, under the typed code's own entry when the grid table holds it in
// that unit.
std::optional<std::string> ground_system_wkt(const MeshReadout& readout,
                                             GridUnit unit,
                                             std::uint32_t typed) {
  const auto* system = std::get_if<mesh_georef::CrdSystem>(&readout.system);
  if (system == nullptr) return std::nullopt;
  const auto match = mesh_georef::identify_zone(*system, unit);
  if (!match || match->record == nullptr) return std::nullopt;
  const GridCode* entry = match->code;
  if (const auto found = find_grid_code(typed);
      found && found->record == match->record && found->code->unit == unit) {
    entry = found->code;
  }
  std::optional<GridCode> wkt_code;
  if (entry != nullptr) wkt_code = *entry;
  return write_wkt(*match->record, wkt_code, unit);
}

// The system metadata.xml declares for a mesh in coordinates of its own, in `unit`: where its
// own numbers place it, as scanned or on the ground.
std::optional<std::string> kept_system_wkt(const MeshReadout& readout, GridUnit unit) {
  const auto own = mesh_grid_unit(readout.mesh_unit);
  if (!own || !readout.own_system_wkt) return std::nullopt;
  const auto system = mesh_ortho::own_system_in_unit(*readout.own_system_wkt, *own, unit);
  if (!system) return std::nullopt;
  return system->wkt;
}

}  // namespace

std::optional<GridUnit> delivered_unit(MeshUnitState state, CoordinateMode mode) {
  if (state == MeshUnitState::Unrecognised) return std::nullopt;
  if (const auto ground = ground_unit_of(mode)) return ground;
  if (const auto own = mesh_grid_unit(state)) return own;
  return GridUnit::Metre;  // a local frame is rendered in the scanner's metres
}

std::string_view ground_choice_label(GridUnit unit) {
  switch (unit) {
    case GridUnit::Metre:
      return "On the ground, metres";
    case GridUnit::UsSurveyFoot:
      return "On the ground, US survey feet";
    case GridUnit::InternationalFoot:
      return "On the ground, international feet";
  }
  return "On the ground, metres";
}

std::optional<std::uint32_t> lookup_crs_code(const MeshReadout& readout, CoordinateMode mode) {
  const auto* system = std::get_if<mesh_georef::CrdSystem>(&readout.system);
  if (system == nullptr) return std::nullopt;
  const GridUnit unit = ground_unit_of(mode).value_or(
      mesh_grid_unit(readout.mesh_unit).value_or(readout.delivery_unit));
  const auto match = mesh_georef::identify_zone(*system, unit);
  if (!match || match->code == nullptr) return std::nullopt;
  return match->code->code;
}

std::optional<std::string> crs_code_message(GridUnit delivered, std::uint32_t code) {
  const auto found = find_grid_code(code);
  if (!found) return std::nullopt;
  const GridCode& entry = *found->code;
  if (entry.unit == delivered) return std::nullopt;
  const std::string label = fmt::format("{} / {}", entry.label, grid_zone_name(*found->record));
  std::string advice;
  const GridCode* twin = nullptr;
  for (const GridCode& other : found->record->codes) {
    if (other.unit == delivered && other.label == entry.label) {
      twin = &other;
      break;
    }
  }
  if (twin != nullptr) {
    advice = fmt::format("Use {} for the same system in {}, or choose {}.",
                         twin->code,
                         grid_unit_plural(delivered),
                         ground_choice_label(entry.unit));
  } else {
    advice = fmt::format("That system is not published in {}; choose {}, or leave the box empty.",
                         grid_unit_plural(delivered),
                         ground_choice_label(entry.unit));
  }
  return fmt::format("EPSG {} is {} in {}, and this run delivers {}. {}",
                     code,
                     label,
                     grid_unit_plural(entry.unit),
                     grid_unit_plural(delivered),
                     advice);
}

namespace {
std::string with_command_line_way(std::string refusal);
}  // namespace

std::optional<std::string> crs_code_refusal(const std::optional<MeshReadout>& readout,
                                            CoordinateMode mode,
                                            std::string_view epsg) {
  // A ground choice over a mesh in coordinates of its own keeps its numbers in the system it
  // declares, restated in the unit chosen: on a deprecated definition the run is not asked for.
  if (ground_unit_of(mode) && readout && readout->deprecated_code &&
      mesh_grid_unit(readout->mesh_unit)) {
    if (const auto run = deprecated_declared_run(readout, CoordinateMode::AsScanned, {});
        run && !*run) {
      return fmt::format(
          "Nothing is written on EPSG:{}'s own definition unasked, and a ground choice keeps the "
          "mesh's numbers on it: choose As scanned, whose note says why, which reading fits the "
          "mesh, and what to give.",
          *readout->deprecated_code);
    }
  }
  // With no code typed, the run refuses products on a deprecated definition where its
  // replacements put the mesh elsewhere. Its whole text, ways on and all, is the As scanned
  // note; what stands under Start points there.
  if (const auto run = deprecated_declared_run(readout, mode, epsg);
      run && !*run && trim_white_space(epsg).empty()) {
    return fmt::format(
        "Nothing is written on EPSG:{}'s own definition unasked, as the run would refuse it: the "
        "note under the code field says why, which reading fits the mesh, and what to give.",
        *readout->deprecated_code);
  }
  const auto checked = check_crs_code(epsg);
  if (!checked || !*checked || !readout) return std::nullopt;
  const std::uint32_t code = **checked;
  const auto unit = delivered_unit(readout->mesh_unit, mode);
  if (!unit) return std::nullopt;
  // The run holds a code typed over a deprecated declaration to that code's definition, and
  // takes one of the codes that replace it. It answers a code in another unit too: the unit
  // check's twin in the declared unit would be no code the numbers are on.
  if (const auto run = deprecated_declared_run(readout, mode, epsg)) {
    if (!*run) return run->error();
    return std::nullopt;
  }
  if (auto message = crs_code_message(*unit, code)) return message;
  mesh_ortho::ProductsSystem products;
  products.unit = *unit;
  const bool on_grid = ground_unit_of(mode).has_value() || crd_labels_as_scanned(readout, mode);
  if (on_grid) {
    products.placed = true;
    // Placed by its own numbers, a mesh stays in the system it declares.
    products.wkt = kept_system_wkt(*readout, *unit);
    if (!products.wkt) products.wkt = ground_system_wkt(*readout, *unit, code);
    // A mesh the run cannot place is refused for that, before any code.
    if (!products.wkt) return std::nullopt;
  } else if (own_unit(readout->mesh_unit)) {
    products.wkt = readout->own_system_wkt;
    if (!products.wkt) return std::nullopt;
  }
  // A local frame: the run holds a code, and any code it offers, to where the mesh's numbers
  // lie; its origin, which the form knows before any tile is read, lies in that extent.
  const bool local = !on_grid && readout->mesh_unit == MeshUnitState::LocalFrame;
  if (local && readout->origin) {
    const auto [e, n] = *readout->origin;
    products.numbers = kestry::NumbersExtent{e, n, e, n};
  }
  // The way to keep a code all the same is given with --georef options, which the form has no
  // field for.
  if (auto refusal = mesh_ortho::check_products_code(code, products)) {
    return with_command_line_way(std::move(*refusal));
  }
  // The run refuses a code the whole extent cannot be on, the scanner's own frame read as that
  // grid's, or one the numbers lie too far past.
  if (local && readout->origin) {
    const auto [e, n] = *readout->origin;
    if (auto refusal = mesh_ortho::check_code_area(code, e, n, e, n)) {
      return with_command_line_way(std::move(*refusal));
    }
  }
  return std::nullopt;
}

namespace {

// The run's way on for numbers truly on the deprecated definition gives that definition with
// --georef options, which the Ortho form has no field for: the note says where they are given.
std::string with_command_line_way(std::string refusal) {
  const std::string_view lead = mesh_ortho::OWN_DEFINITION_WAY_LEAD;
  const auto at = refusal.find(lead);
  if (at == std::string::npos) return refusal;
  refusal.replace(at,
                  lead.size(),
                  "that is a way for mesh-ortho on the command line, as the Ortho form has no "
                  "field for it: run mesh-ortho with this form's options and ");
  return refusal;
}

// The run's way on for numbers on a replacement in another unit than the one metadata.xml
// declares gives --units with the code. The form takes no --units (its unit is read off the
// export), and its code box takes the code in the declared unit only: the note says the way is
// the command line's, and never offers a code in another unit, which would put numbers in feet
// on a grid in metres.
std::string with_command_line_units(std::string text) {
  static const std::regex way("give (--epsg \\d+ --units [a-z-]+)");
  return std::regex_replace(text,
                            way,
                            "that is a way for mesh-ortho on the command line, as the Ortho form "
                            "takes no --units: run mesh-ortho with this form's options and give "
                            "$1");
}

// Where a way given in a note ends: the full stop of its sentence, one outside quotes that
// ends the text or comes before a blank; npos where there is none.
std::size_t sentence_end(std::string_view text, std::size_t from) {
  bool quoted = false;
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\'') quoted = !quoted;
    if (!quoted && text[i] == '.' && (i + 1 == text.size() || text[i + 1] == ' ')) return i;
  }
  return std::string_view::npos;
}

}  // namespace

bool says_deprecated_declared_run(const std::optional<MeshReadout>& readout,
                                  CoordinateMode mode,
                                  std::string_view epsg) {
  return readout && readout->deprecated_code && mode == CoordinateMode::AsScanned &&
         !crd_labels_as_scanned(readout, mode) && mesh_grid_unit(readout->mesh_unit) &&
         check_crs_code(epsg);
}

DeprecatedRun deprecated_declared_run(const std::optional<MeshReadout>& readout,
                                      CoordinateMode mode,
                                      std::string_view epsg) {
  if (!says_deprecated_declared_run(readout, mode, epsg)) return std::nullopt;
  const auto own = mesh_grid_unit(readout->mesh_unit);
  const auto checked = check_crs_code(epsg);
  const auto declared =
      mesh_ortho::deprecated_declaration("EPSG:" + std::to_string(*readout->deprecated_code));
  if (!declared) return std::nullopt;
  const std::optional<std::uint32_t> typed =
      *checked ? std::optional<std::uint32_t>(**checked) : std::nullopt;
  auto label = mesh_ortho::deprecated_declared_label(*declared, *own, typed);
  if (!label) return std::unexpected(with_command_line_units(std::move(label.error())));
  // Before any tile is read the window knows the origin, which the mesh lies around, and holds
  // the readings there to a centimetre, the form's finest pixel: it never offers a start the
  // run would refuse at the pixel typed.
  if (readout->origin) {
    const auto [e, n] = *readout->origin;
    const kestry::NumbersExtent at_origin{e, n, e, n};
    if (auto refusal =
            mesh_ortho::deprecated_place_refusal(*declared, *own, typed, at_origin, 0.01)) {
      return std::unexpected(with_command_line_units(with_command_line_way(std::move(*refusal))));
    }
    return with_command_line_units(
        label->line + mesh_ortho::deprecated_place_offers(*declared, *own, typed, at_origin, 0.01));
  }
  return with_command_line_units(std::move(label->line));
}

bool as_scanned_code_holds(const MeshReadout& readout, std::uint32_t code) {
  if (!own_unit(readout.mesh_unit) || !readout.own_system_wkt) return false;
  // The renderer also takes the same grid on another realisation of the declared datum, as an
  // operator's correction of metadata.xml. The .crd's zone is no such correction: the grid
  // table picks its realisation from the geoid file or by default, so the window's own pick
  // labels the products only when it is the system their numbers are declared in.
  return epsg_matches_wkt(code, *readout.own_system_wkt) == Equivalence::Same;
}

std::optional<std::uint16_t> as_scanned_start_code(const std::optional<MeshReadout>& readout) {
  // The run labels a deprecated declaration itself; the code would be refused.
  if (says_deprecated_declared_run(readout, CoordinateMode::AsScanned, {})) return std::nullopt;
  const auto code = as_scanned_code(readout);
  if (!code || *code > 0xFFFF || !as_scanned_code_holds(*readout, *code)) return std::nullopt;
  return static_cast<std::uint16_t>(*code);
}

std::optional<FormNote> crs_code_note(const std::optional<MeshReadout>& readout,
                                      CoordinateMode mode,
                                      std::string_view epsg) {
  return crs_code_note(readout, mode, epsg, judge_code(readout, mode, epsg));
}

CodeJudgement judge_code(const std::optional<MeshReadout>& readout,
                         CoordinateMode mode,
                         std::string_view epsg) {
  CodeJudgement judged{crs_code_refusal(readout, mode, epsg),
                       deprecated_declared_run(readout, mode, epsg)};
  // Where a run takes the code over a mesh in the scanner's own frame, its products lie where
  // the code puts the numbers, which the window says before Start in the run's own words.
  const auto checked = check_crs_code(epsg);
  if (judged.refusal || !checked || !*checked || !readout ||
      !readout->origin || mode != CoordinateMode::AsScanned ||
      readout->mesh_unit != MeshUnitState::LocalFrame || crd_labels_as_scanned(readout, mode)) {
    return judged;
  }
  const std::uint32_t code = **checked;
  const auto [e, n] = *readout->origin;
  judged.place = mesh_ortho::origin_place_lines(**checked, e, n);
  judged.warning = mesh_ortho::typed_code_warning(code, kestry::NumbersExtent{e, n, e, n});
  return judged;
}

std::string code_checking_note(std::uint32_t code) {
  return fmt::format("Checking EPSG {} against this mesh, as the run will...", code);
}

std::string deprecated_checking_note(std::uint32_t code) {
  return fmt::format(
      "Checking metadata.xml's EPSG:{}, a code EPSG has deprecated, against this mesh, as the run "
      "will...",
      code);
}

std::optional<FormNote> crs_code_note(const std::optional<MeshReadout>& readout,
                                      CoordinateMode mode,
                                      std::string_view epsg,
                                      const std::optional<CodeJudgement>& judged) {
  if (trim_white_space(epsg).empty()) {
    return FormNote{"empty keeps the code the scan's own coordinate system gives; e.g. 6529",
                    false};
  }
  const auto checked = check_crs_code(epsg);
  if (!checked) return FormNote{checked.error(), true};
  if (!*checked || !readout) return std::nullopt;
  const std::uint32_t typed = **checked;

  if (!judged) return FormNote{code_checking_note(typed), false};
  if (judged->refusal) return FormNote{*judged->refusal, true};
  // The run's closing warning, said before it starts.
  if (judged->warning) return FormNote{*judged->warning, true};

  const auto typed_found = find_grid_code(typed);
  const auto scan = lookup_crs_code(*readout, mode);
  if (!scan || typed == *scan || !typed_found) return std::nullopt;

  const std::string label = epsg_label(*typed_found->code, grid_zone_name(*typed_found->record));
  const auto scan_found = find_grid_code(*scan);
  if (scan_found && scan_found->record == typed_found->record) {
    if (typed_found->code->label == scan_found->code->label) {
      return FormNote{fmt::format("EPSG {} is {} - the same system as the scan's own EPSG:{} in "
                                  "another unit. Kestry will write {}.",
                                  typed,
                                  label,
                                  *scan,
                                  typed),
                      true};
    }
    return FormNote{fmt::format("EPSG {} is {} - the same map as the scan's own EPSG:{}, tied to "
                                "a different survey of the ground. About a metre apart. Kestry "
                                "will write {}.",
                                typed,
                                label,
                                *scan,
                                typed),
                    true};
  }
  const std::string scan_zone =
      scan_found ? std::string(grid_zone_name(*scan_found->record)) : fmt::format("EPSG:{}", *scan);
  return FormNote{fmt::format("EPSG {} is {}. This scan was configured for {}, which is a "
                              "different coordinate system, not another version of the same one. "
                              "Kestry will write {} as you typed it.",
                              typed,
                              label,
                              scan_zone,
                              typed),
                  true};
}

FormNote with_form_command_line(FormNote note,
                                const OrthoForm& form,
                                const std::optional<MeshReadout>& readout,
                                const std::optional<std::filesystem::path>& program_folder) {
  static constexpr std::string_view LEAD = "run mesh-ortho with this form's options and ";
  std::string& text = note.text;
  const auto at = text.find(LEAD);
  if (at == std::string::npos) return note;
  std::size_t from = at + LEAD.size();
  if (text.compare(from, 5, "give ") == 0) from += 5;
  const std::size_t end = sentence_end(text, from);
  if (end == std::string::npos) return note;
  const auto way = split_shell_words(std::string_view(text).substr(from, end - from));
  const auto arguments = ortho_arguments(form,
                                         readout ? readout->mesh_unit : MeshUnitState::Unrecognised,
                                         as_scanned_start_code(readout));
  if (!way || !arguments) return note;
  std::vector<std::string> words = {command_line_program("mesh-ortho", program_folder)};
  // mesh-ortho takes each of --epsg and --units once: where the way gives one, it stands for the
  // form's (a code kept all the same is given again with the grid the mesh stays on).
  for (std::size_t i = 0; i < arguments->size(); ++i) {
    const std::string& word = (*arguments)[i];
    if ((word == "--epsg" || word == "--units") && i + 1 < arguments->size() &&
        std::find(way->begin(), way->end(), word) != way->end()) {
      ++i;
      continue;
    }
    words.push_back(word);
  }
  words.insert(words.end(), way->begin(), way->end());
  // mesh-ortho writes into an existing folder only, and Start makes the form's folder out
  // first: the line does the same, so that it runs as printed on a site never rendered.
  const std::vector<std::string> make_folder = {
      "mkdir", "-p", std::string(trim_white_space(form.out_dir))};
  std::string line = one_line_shell_command(make_folder) + " && " + one_line_shell_command(words);
  text.replace(at, end - at, std::string(COMMAND_LINE_LEAD) + line);
  note.command_line = std::move(line);
  return note;
}

}  // namespace kestry
