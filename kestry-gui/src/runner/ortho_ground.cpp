/*
 * Places a mesh on the map grid before rendering and writes the result into the renderer's
 * options. run_ground_phase prepares the job from the export and its .crd, relabels it when the
 * user chose the declared system, then takes one of two paths. An export that names no coordinate
 * system is tied to the GNSS log; any other keeps its numbers and is at most scaled to the unit
 * asked for. Both paths yield a MeshGeoreference or a GroundFailure, and placed_command_line later
 * turns a placement back into arguments that repeat the run.
 */
#include "runner/ortho_ground.h"

#include "base/number_text.h"
#include "base/xml.h"
#include "export_discovery.h"
#include "geo/crs_from_grid.h"
#include "geo/epsg_catalog.h"
#include "geo/grid_registry.h"
#include "geo/wkt.h"
#include "georef_error.h"
#include "gnss_tie.h"
#include "kept_frame.h"
#include "mesh_georeference.h"
#include "mesh_job.h"
#include "product_crs.h"
#include "runner/command_line.h"
#include "runner/refusals.h"
#include "zone_identify.h"

#include <fmt/format.h>

namespace kestry {
namespace {

// Compares without regard to ASCII case and independently of the locale, so "UNKNOWN" counts as no
// system. Blanks are not trimmed: "local " would be taken for a declared system.
bool names_no_crs(std::string_view srs) {
  std::string lower(srs);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.empty() || lower == "unknown" || lower == "local";
}

// The length of one unit in metres, and metres in the unit, from the units' definitions.
double metres_per(GridUnit unit) {
  switch (unit) {
    case GridUnit::Metre:
      return 1.0;
    case GridUnit::UsSurveyFoot:
      return 1200.0 / 3937.0;
    case GridUnit::InternationalFoot:
      return 0.3048;
  }
  return 1.0;
}

// Written out as one division rather than as 1 / metres_per(unit), which would round a value that
// is already rounded.
double per_metre(GridUnit unit) {
  switch (unit) {
    case GridUnit::Metre:
      return 1.0;
    case GridUnit::UsSurveyFoot:
      return 3937.0 / 1200.0;
    case GridUnit::InternationalFoot:
      return 10000.0 / 3048.0;
  }
  return 1.0;
}

// GeoTIFF keys hold a code in 16 bits. A larger code gives none, because the cast would wrap it
// into a different code: 102700 would become 37164.
std::optional<std::uint16_t> tiff_code(std::optional<std::uint32_t> code) {
  if (!code || *code >= 65536) return std::nullopt;
  return static_cast<std::uint16_t>(*code);
}

// The code entry in force: a typed code of the registry in the delivery unit replaces the
// zone's own entry.
const GridCode* code_entry(const mesh_georef::MeshJob& job, std::optional<std::uint32_t> typed) {
  // A typed code counts here only when it belongs to the same grid record as the job's zone and is
  // in the job's unit; otherwise the zone's own entry stands, which may be null.
  if (typed) {
    const auto found = find_grid_code(*typed);
    if (found && found->record == job.zone.record && found->code->unit == job.unit) {
      return found->code;
    }
  }
  return job.zone.code;
}

// Relabels the job with the system metadata.xml declares, which the user chose over the .crd's
// zone: PROJ's definition of the declared code with its axes in the delivery unit, named by
// the code PROJ finds for that (the declared code itself when it is in that unit), so datum
// and all stay the declared system's. Only the label changes; the mesh's own numbers are in
// the declared system already.
void label_with_declared(mesh_georef::MeshJob& job, std::uint32_t declared, EngineSink& sink) {
  // When PROJ gives no definition in this unit, the job keeps the label of the .crd's zone
  // untouched.
  auto wkt = epsg_prj_text_in_unit(declared, job.unit);
  if (!wkt) return;
  job.wkt = std::move(*wkt);
  job.code = equivalent_epsg_code(job.wkt);
  const auto named = job.code ? find_epsg_crs(*job.code) : std::nullopt;
  const auto declared_crs = find_epsg_crs(declared);
  // The unit suffix is added only when no code was found for the converted definition; a
  // catalogued name is used as it stands.
  job.label =
      named ? named->name
            : fmt::format("{}{}",
                          declared_crs ? declared_crs->name : fmt::format("EPSG:{}", declared),
                          grid_unit_label_suffix(job.unit));
  if (const auto found = find_grid_code(declared)) job.zone.record = found->record;
  // The old entry belongs to the .crd's zone, so it is cleared first and set again only when the
  // new code is in the registry in the delivery unit. A null entry therefore means that the
  // registry has none.
  job.zone.code = nullptr;
  if (job.code) {
    const auto entry = find_grid_code(*job.code);
    if (entry && entry->code->unit == job.unit) job.zone.code = entry->code;
  }
  sink.emit_line(
      fmt::format(
          "\nCRS  {} (metadata.xml's EPSG:{}, chosen over the .crd's zone)", job.label, declared),
      false);
  sink.emit_line("  " + job.wkt, false);
}

// Says in words where the job's code comes from, for the georeference's source line. The cases run
// from no code at all, through a declared label, to a code from the table, where the wording
// depends on whether its realisation is the one the scan's geoid file is published on.
std::string own_code_text(const OrthoGround& ground,
                          const mesh_georef::MeshJob& job,
                          std::optional<std::uint32_t> typed) {
  if (!job.code) return "Kestry knows no authority code for that zone in that unit";
  // A typed code takes precedence over the declared label, the same order in which
  // run_ground_phase applies them.
  if (ground.label_code && !typed) {
    return fmt::format("EPSG:{} as metadata.xml declares it, chosen over the .crd's zone",
                       *job.code);
  }
  const auto realisation = job.zone.realisation;
  if (!realisation) {
    return fmt::format("EPSG:{} from Kestry's table; nothing in the job names a datum realisation",
                       *job.code);
  }
  const GridCode* entry = code_entry(job, typed);
  // With no entry there is no label that could differ from the realisation, so that case shares
  // this wording. With 26910 typed and g2012bu0.bin in the .crd, the entry says NAD83 but the
  // realisation is NAD83(2011), and the text below explains the mismatch.
  if (entry == nullptr || entry->label == *realisation) {
    return fmt::format(
        "EPSG:{} from Kestry's table, the realisation from the scan's {}, which NGS publishes on "
        "{}",
        *job.code,
        job.crd.geoidFile,
        *realisation);
  }
  return fmt::format(
      "EPSG:{} from Kestry's table; the scan's {} is published on {}, and this zone has no code "
      "for that realisation in {}, so the {} member is written",
      *job.code,
      job.crd.geoidFile,
      *realisation,
      mesh_georef::grid_unit_plural(job.unit),
      entry->label);
}

GroundFailure failure_of(const mesh_georef::GeorefError& error) {
  return {mesh_georef::to_text(error), ground_refusal(error)};
}

// Recovers the placement of a local frame from the GNSS folder. The folder is checked first, so
// its absence gives a message the user can act on; a failure of the tie itself is passed on with
// the refusal that matches it.
std::expected<mesh_georef::MeshGeoreference, GroundFailure> tie_georeference(
    const OrthoGround& ground, const mesh_georef::MeshJob& job, EngineSink& sink) {
  if (!ground.gnss_dir) {
    return std::unexpected(GroundFailure{
        "This export carries no coordinate system of its own, so putting it on the ground needs "
        "the job's raw GNSS folder: the one holding a file ending _T.gps. Choose it, or switch "
        "back to As scanned.",
        RunRefusal::Stated});
  }
  const auto tie = mesh_georef::tie_to_gnss(job, *ground.gnss_dir, sink);
  if (!tie) return std::unexpected(failure_of(tie.error()));
  return mesh_georef::georeference_of_tie(*tie, job);
}

// The system metadata.xml declares for the mesh's own numbers, in the delivered unit: a
// placement that keeps those numbers keeps them in it, whatever the .crd's zone would call
// them. None when PROJ cannot read it as a grid in the mesh's own unit.
std::optional<mesh_ortho::OwnSystem> declared_system(const OrthoGround& ground,
                                                     GridUnit own,
                                                     GridUnit unit) {
  // Failures here give none without a report. The caller then falls back on the label from the
  // .crd's zone.
  const auto found = mesh_georef::discover_export(ground.export_dir);
  if (!found) return std::nullopt;
  // The text comes out of XML, where the quotes of a WKT may stand as &quot; and have to be turned
  // back before PROJ reads them.
  auto srs = xml::unescape(found->srs);
  if (!srs) return std::nullopt;
  const auto wkt = mesh_ortho::export_products_wkt(std::move(*srs), own);
  if (!wkt) return std::nullopt;
  return mesh_ortho::own_system_in_unit(*wkt, own, unit);
}

std::string declared_code_text(const mesh_ortho::OwnSystem& system,
                               std::optional<std::uint32_t> typed) {
  const std::string declared =
      system.code ? fmt::format("EPSG:{}, {}", *system.code, system.name) : system.name;
  // A typed code is reported as typed even when it equals the declared one, and the declared
  // system is still named beside it.
  if (typed) {
    return fmt::format(
        "EPSG:{} as typed; metadata.xml declares the mesh's numbers in {}", *typed, declared);
  }
  if (system.code) {
    return fmt::format("{}, the system metadata.xml declares for the mesh's numbers", declared);
  }
  return fmt::format(
      "{}, the system metadata.xml declares for the mesh's numbers; EPSG has no code for it, so "
      "the .prj and the GeoTIFF keys spell it out",
      declared);
}

// Places a mesh that has coordinates of its own. The placement is a pure scale: a carries the unit
// ratio, while rotation and shift keep their defaults. The unit must be known, since the ratio
// cannot be formed without it.
std::expected<mesh_georef::MeshGeoreference, GroundFailure> own_georeference(
    const OrthoGround& ground, const mesh_georef::MeshJob& job, EngineSink& sink) {
  const auto own = mesh_grid_unit(ground.export_unit);
  if (!own) {
    return std::unexpected(GroundFailure{
        fmt::format(
            "This export declares a coordinate system whose linear unit Kestry could not read, so "
            "it cannot deliver the coordinates in {}. Render it As scanned, or run mesh-ortho on "
            "the command line and say what the mesh's own coordinates are measured in with "
            "--units metres, --units us-ft or --units ft (the window's Extra options do not pass "
            "--units on).",
            mesh_georef::grid_unit_plural(ground.unit)),
        RunRefusal::Stated});
  }
  // Equal units bypass the product so that the factor is exactly 1.0 and no rounding reaches the
  // coordinates. US survey feet to international feet gives (1200/3937) * (10000/3048), about
  // 1.000002.
  const double factor = *own == job.unit ? 1.0 : metres_per(*own) * per_metre(job.unit);
  const std::string unit_text =
      *own == job.unit
          ? fmt::format("delivered in its own unit, {}", mesh_georef::grid_unit_plural(*own))
          : fmt::format("converted from {} to {} by {}, the exact ratio between the two units",
                        mesh_georef::grid_unit_plural(*own),
                        mesh_georef::grid_unit_plural(job.unit),
                        format_shortest(factor));
  mesh_georef::MeshGeoreference georeference;
  georeference.a = factor;
  georeference.unit = job.unit;
  georeference.local_unit = *own;
  // The numbers stay where they are, so they stay in the system the mesh declares; the grid
  // table's pick for the .crd's zone only labels a mesh whose system PROJ cannot read.
  if (const auto declared = declared_system(ground, *own, job.unit)) {
    georeference.wkt = declared->wkt;
    // A typed code comes before the declared system's own. The WKT above stays the declared one in
    // either case.
    georeference.epsg = tiff_code(ground.epsg ? ground.epsg : declared->code);
    georeference.source = fmt::format("the export's own coordinate system, {}; {}",
                                      unit_text,
                                      declared_code_text(*declared, ground.epsg));
  } else {
    georeference.wkt = job.wkt;
    // The job's code already reflects a typed code or a declared label, so none of that is decided
    // again here.
    georeference.epsg = tiff_code(job.code);
    georeference.source = fmt::format("the export's own coordinate system, {}; {}",
                                      unit_text,
                                      own_code_text(ground, job, ground.epsg));
  }
  sink.emit_line(
      "\nThis export already carries its own coordinates, so there is nothing to recover from a "
      "GNSS log. What it needs is the unit you asked for.",
      false);
  sink.emit_line("  " + georeference.source, false);
  return georeference;
}

}  // namespace

// Tries three choices in order: the declared code itself, a code of the same grid and realisation
// in the wanted unit, then the grid's first code in that unit. The pointer refers to the
// registry's entry, so the caller does not own it.
const GridCode* declared_code_entry(std::uint32_t declared, GridUnit unit) {
  const auto found = find_grid_code(declared);
  if (!found) return nullptr;
  if (found->code->unit == unit) return found->code;
  for (const GridCode& code : found->record->codes) {
    if (code.unit == unit && code.label == found->code->label) return &code;
  }
  for (const GridCode& code : found->record->codes) {
    if (code.unit == unit) return &code;
  }
  return nullptr;
}

// Runs the phase in a fixed order: prepare and report the job, relabel it, place the mesh. The
// options are written only after all of it has succeeded, so a failure leaves them as they came
// in.
std::expected<void, GroundFailure> run_ground_phase(const OrthoGround& ground,
                                                    mesh_ortho::OrthoOptions& options,
                                                    EngineSink& sink) {
  const auto own = mesh_grid_unit(ground.export_unit);
  // Tells the preparation whether the mesh's own system is readable, so that its report does not
  // say that nothing names a datum realisation when metadata.xml does.
  const bool declares = own && declared_system(ground, *own, ground.unit).has_value();
  auto job =
      mesh_georef::prepare_mesh_job(ground.export_dir, ground.unit, ground.epsg, sink, declares);
  if (!job) return std::unexpected(failure_of(job.error()));
  // A typed code is the user's last word on the label.
  if (ground.label_code && !ground.epsg) label_with_declared(*job, *ground.label_code, sink);
  // The path is chosen by the <SRS> text the export carries, not by ground.export_unit.
  auto georeference = names_no_crs(job->mesh_export.srs) ? tie_georeference(ground, *job, sink)
                                                         : own_georeference(ground, *job, sink);
  if (!georeference) return std::unexpected(std::move(georeference.error()));
  // Assigned even when it is none, so a code the options came with cannot stay on products whose
  // placed system has no code.
  options.epsg = georeference->epsg;
  options.georeference = std::move(*georeference);
  return {};
}

// Appends to a copy of the arguments, so the line as started stays available. An OrthoOptions
// without code or placement gives back the original line.
std::string placed_command_line(const OrthoCommandLine& line,
                                const mesh_ortho::OrthoOptions& placed) {
  std::vector<std::string> arguments = line.arguments;
  if (placed.epsg) arguments.insert(arguments.end(), {"--epsg", std::to_string(*placed.epsg)});
  if (const auto& g = placed.georeference) {
    // The four numbers after --georef go by position: a, b, tx, ty. The WKT is passed raw, because
    // command_line_text quotes it as one argument despite its brackets and double quotes.
    arguments.insert(arguments.end(),
                     {"--georef",
                      format_shortest(g->a),
                      format_shortest(g->b),
                      format_shortest(g->tx),
                      format_shortest(g->ty),
                      "--georef-unit",
                      std::string(mesh_ortho::units_option_word(g->unit)),
                      "--georef-wkt",
                      g->wkt});
  }
  return command_line_text(line.program, arguments);
}

}  // namespace kestry
