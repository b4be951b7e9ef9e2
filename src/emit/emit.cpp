/*
 * Writes the sidecar files of one emit context under a package root and gathers, per target, the
 * paths written and the refusals met. emit_sidecars fans out to emit::emit for each target and to
 * emit_package_root. Both paths check the project's guards, run their carriers one at a time
 * through run_writer and sort the paths. A refusal becomes text in the outcome, while another
 * error replaces the outcome, though files written before it stay on disk. record_carrier turns a
 * finished outcome into a manifest entry.
 */
#include "emit/emit.h"

#include "base/platform.h"
#include "base/pool.h"
#include "base/utf8.h"
#include "emit/frames_csv.h"
#include "emit/package_file.h"
#include "emit/package_wkt.h"
#include "emit/refusals.h"
#include "emit/registry.h"

#include <algorithm>

#include <fmt/format.h>

namespace kestry {

namespace {

constexpr std::string_view CRS_LABEL = "gis/crs.wkt";

bool is_refusal(const ToolError& error) {
  return std::holds_alternative<ToolError::Refused>(error.value);
}

// Call this only after is_refusal has said yes, since std::get throws on another alternative. The
// reference points into `error` and lives no longer than it.
const std::string& refusal_text(const ToolError& error) {
  return std::get<ToolError::Refused>(error.value).message;
}

// Runs one writer: its paths join `written`, its refusal joins `refused`, any other error is
// returned.
Result<void> run_writer(Result<std::vector<std::filesystem::path>> result, EmitOutcome& outcome) {
  if (result) {
    for (auto& path : *result) outcome.written.push_back(std::move(path));
    return {};
  }
  // Reporting success here is what lets the caller's loop go on to the next carrier.
  if (is_refusal(result.error())) {
    outcome.refused.push_back(refusal_text(result.error()));
    return {};
  }
  return std::unexpected(std::move(result.error()));
}

Result<std::vector<std::filesystem::path>> write_metashape_extra(
    const EmitContext& context, const std::filesystem::path& package_root) {
  // The checked text is dropped, as only success matters. A refusal from here passes through
  // run_writer, so a root that is not valid UTF-8 costs the script and not the whole outcome.
  if (auto checked = check_package_path(package_root); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto script = write_metashape_script(context, package_root);
  if (!script) return std::unexpected(std::move(script.error()));
  return std::vector<std::filesystem::path>{std::move(*script)};
}

// Makes the order of paths independent of the order of carriers. Refusals are left in the order
// they were met.
void sort_written(EmitOutcome& outcome) {
  std::stable_sort(outcome.written.begin(), outcome.written.end(), PathLess{});
}

}  // namespace

Result<EmitOutcome> emit_carriers(const EmitContext& context,
                                  Target target,
                                  const CarrierList& carriers,
                                  const std::filesystem::path& package_root) {
  // Guards come before the first write, so a trip leaves the package untouched, and it is also
  // reported ahead of an empty carrier list.
  if (auto ok = check_guards(context.project); !ok) return std::unexpected(std::move(ok.error()));
  if (carriers.empty()) return fail(ToolError::NotImplemented{"emit::emit (design 7.2)"});
  EmitOutcome outcome;
  outcome.target = target;
  for (const auto& carrier : carriers) {
    // An error drops the whole outcome. With carriers that write, fail and write, the first file
    // exists, the third is never attempted and the caller gets the error alone.
    if (auto ok = run_writer(carrier->write(context, package_root), outcome); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }
  // Extras run after the carriers, so their refusal is the last in `refused`.
  if (target == Target::Gis) {
    if (auto ok = run_writer(write_gis_crs_pair(context, package_root), outcome); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  } else if (target == Target::Metashape) {
    if (auto ok = run_writer(write_metashape_extra(context, package_root), outcome); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }
  sort_written(outcome);
  return outcome;
}

namespace emit {

Result<EmitOutcome> emit(const EmitContext& context,
                         Target target,
                         const std::filesystem::path& package_root) {
  return emit_carriers(context, target, carriers_for(target), package_root);
}

}  // namespace emit

Result<EmitOutcome> emit_package_root(const EmitContext& context,
                                      const std::filesystem::path& package_root) {
  // This function is also called without emit_carriers, so it needs its own guard check. The
  // outcome's target stays empty, which record_carrier reads as the package root.
  if (auto ok = check_guards(context.project); !ok) return std::unexpected(std::move(ok.error()));
  CarrierList carriers;
  carriers.push_back(make_frames_csv_carrier());
  // The factory may return null, and the loop below dereferences each entry, so a null must not
  // enter the list.
  if (auto footprints = make_footprints_kml_carrier()) carriers.push_back(std::move(footprints));
  EmitOutcome outcome;
  for (const auto& carrier : carriers) {
    if (auto ok = run_writer(carrier->write(context, package_root), outcome); !ok) {
      return std::unexpected(std::move(ok.error()));
    }
  }
  sort_written(outcome);
  return outcome;
}

std::vector<Result<EmitOutcome>> emit_sidecars(const EmitContext& context,
                                               std::span<const Target> targets,
                                               const std::filesystem::path& package_root) {
  // Every item runs, also after another has failed: the caller tells the outcomes in order and
  // stops at the first failure.
  std::vector<std::optional<Result<EmitOutcome>>> slots(targets.size() + 1);
  // Each index fills its own slot and the vector never grows, so the tasks need no lock. Two
  // targets give three slots: 0 and 1 for the targets, 2 for the package root. With no targets,
  // the package root still runs.
  parallel_map(slots.size(), [&](std::size_t i) {
    slots[i].emplace(i < targets.size() ? emit::emit(context, targets[i], package_root)
                                        : emit_package_root(context, package_root));
  });
  std::vector<Result<EmitOutcome>> outcomes;
  outcomes.reserve(slots.size());
  for (auto& slot : slots) outcomes.push_back(std::move(*slot));
  return outcomes;
}

// All refusals are decided before the first write, so a refused pair leaves no file or folder
// behind.
Result<std::vector<std::filesystem::path>> write_gis_crs_pair(
    const EmitContext& context, const std::filesystem::path& package_root) {
  const Georeference& georeference = context.georeference;
  if (georeference.georef_class == GeorefClass::C) {
    return fail(ToolError::Refused{class_c_refusal(CRS_LABEL)});
  }
  // Class B passes only when the options assert an EPSG code; an automatic or local choice is
  // refused even if a CRS is present.
  if (georeference.georef_class == GeorefClass::B &&
      context.options.crs.kind != CrsChoice::Kind::Epsg) {
    return fail(ToolError::Refused{class_b_refusal(CRS_LABEL, georeference)});
  }
  // Reached by the remaining classes and by an asserted class B. The dereference below relies on
  // it.
  if (!georeference.crs) {
    return fail(ToolError::Refused{fmt::format(
        "{}: this project has no identified CRS, and a local tangent plane is not one (R6). The "
        "manifest carries the anchor instead.",
        CRS_LABEL)});
  }
  // The foot false origin goes only into the text written here; the context's own Crs keeps its
  // values.
  const std::string one_line = write_esri_wkt(with_epsg_foot_false_origin(*georeference.crs));
  const std::filesystem::path folder = package_root / "packages" / "gis";
  auto wkt = write_package_file(folder / "crs.wkt", indent_wkt(one_line) + "\n");
  if (!wkt) return std::unexpected(std::move(wkt.error()));
  // Both files come from the same string, so they differ only in layout. If this second write
  // fails, crs.wkt remains on disk.
  auto prj = write_package_file(folder / "crs.prj", one_line);
  if (!prj) return std::unexpected(std::move(prj.error()));
  return std::vector<std::filesystem::path>{std::move(*wkt), std::move(*prj)};
}

std::string refusal_suffix(std::size_t count) {
  return count > 0 ? fmt::format(", {} refused", count) : std::string();
}

void record_carrier(Manifest& manifest,
                    const std::filesystem::path& package_root,
                    const EmitOutcome& outcome) {
  CarrierRecord record;
  record.carrier =
      outcome.target ? std::string(target_option_name(*outcome.target)) : "package root";
  for (const std::filesystem::path& path : outcome.written) {
    std::filesystem::path shown = path;
    // The test is on the path text and does not touch the disk. A path outside the root is kept
    // whole: with root /pkg, /pkg/frames.csv becomes frames.csv and /elsewhere/x stays as it is.
    if (path_starts_with(path, package_root)) shown = path.lexically_relative(package_root);
    std::string text = decode_utf8_lossy(shown.native());
    // Replacing single bytes cannot split a character, because in UTF-8 a backslash byte never
    // occurs inside a multibyte sequence.
    for (char& c : text) {
      if (c == '\\') c = '/';
    }
    record.files.push_back(path_from_utf8(text));
  }
  // Without a mask section the field stays empty, so the masks must be in the manifest before this
  // call.
  if (manifest.masks) record.mask_cut = manifest.masks->cut;
  if (outcome.target == Target::Metashape) {
    record.runbook_frame =
        "as_written - cameras_C<n>.csv in the projected chunk, R_cam_to_grid exactly as CoPre "
        "wrote it, as the ContextCapture format asks for and as the frame experiment MEASURED "
        "Metashape resolves it (0.000004 deg)";
  }
  // An empty target, the package root, counts as measured; a target not named here, such as Gis,
  // is recorded as DOCUMENTED.
  const bool measured = !outcome.target || *outcome.target == Target::Metashape ||
                        *outcome.target == Target::ContextCapture;
  record.evidence_status = measured ? "MEASURED" : "DOCUMENTED";
  record.notes = outcome.refused;
  manifest.carriers.push_back(std::move(record));
}

}  // namespace kestry
