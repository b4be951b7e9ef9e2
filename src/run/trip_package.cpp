/*
 * Writes the small package left by a run that a guard stopped, and recognises such a package later
 * from its manifest. The manifest is built in memory first, with the trip as its last warning, and
 * a report is filled from the guards and from what else the folder fails on. Then the files go to
 * disk in a fixed order: unfinished manifest, report files, finished manifest with their digests.
 * A failing step returns its error at once, so a broken write leaves a manifest that still says
 * unfinished, which is_trip_record turns down.
 */
#include "run/trip_package.h"

#include "base/number_text.h"
#include "base/utf8.h"
#include "georef/frame_values.h"
#include "manifest/files_written.h"
#include "manifest/manifest_store.h"
#include "run/manifest_assembly.h"
#include "run/manifest_sections.h"
#include "verify/leftover_files.h"
#include "verify/report_html.h"
#include "verify/verify_outputs.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace kestry {

namespace {

// A guard's value or threshold can be infinite or NaN; the warning then reads "n/a" in place of a
// number.
std::string value_text(double x) { return std::isfinite(x) ? format_float_text(x) : "n/a"; }

}  // namespace

std::string trip_warning(const GuardVerdict& verdict) {
  return fmt::format(
      "{} TRIPPED at {} {} against a threshold of {} {}. A TRIP stops the write: this package "
      "holds the manifest and the report only - no imagery, no sidecar, no mask and no surface "
      "were written. {}",
      format_guard(verdict.id),
      value_text(verdict.value),
      verdict.unit_label,
      value_text(verdict.threshold),
      verdict.unit_label,
      verdict.message);
}

// Every condition must hold: a finished run that was not dry, no carriers, images or masks, a trip
// other than G1, and no listed file outside TRIP_RECORD_FILES. One extra path, such as frames.csv,
// makes the answer false. An empty file list passes the last test, so there the trip and the
// earlier conditions decide alone.
bool is_trip_record(const Manifest& manifest) {
  if (manifest.run_options.dry_run || manifest.run_finished == false) return false;
  if (!manifest.carriers.empty() || manifest.images || manifest.masks) return false;
  const bool tripped =
      std::any_of(manifest.guards.begin(), manifest.guards.end(), [](const GuardVerdict& v) {
        return v.status == GuardStatus::Trip && v.id != Guard::G1NullIsland;
      });
  return tripped &&
         std::all_of(manifest.sha256_of_every_file_written.begin(),
                     manifest.sha256_of_every_file_written.end(),
                     [](const WrittenFile& file) {
                       return std::find(TRIP_RECORD_FILES.begin(),
                                        TRIP_RECORD_FILES.end(),
                                        file.path.generic_string()) != TRIP_RECORD_FILES.end();
                     });
}

// Packs the folder, the file list and the lock flag into a function that write_trip_package calls
// once the manifest exists. The closure owns its copies, so it may outlive the arguments, and the
// pointer it passes on refers to its own list.
FolderFailures trip_folder_failures(std::filesystem::path out,
                                    std::vector<std::filesystem::path> trip_files,
                                    const EarlierPackage& earlier,
                                    bool locked) {
  // Files of the earlier package join the list of the trip's own files, so they are not reported
  // as leftovers.
  for (const EarlierFile& file : earlier.files) trip_files.push_back(file.path);
  return [out = std::move(out), written = std::move(trip_files), locked](const Manifest& manifest) {
    return leftover_failures(out, manifest, &written, locked);
  };
}

Result<VerifyReport> write_trip_package(const Project& project,
                                        const Georeference& georeference,
                                        const RunStamp& stamp,
                                        const PrepOptions& options,
                                        const GuardVerdict& verdict,
                                        PrepReporter& reporter,
                                        const FolderFailures& folder_failures) {
  auto manifest = build_manifest(project, georeference, stamp);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  record_export_from_package(*manifest, options.out_dir, options.raw_dir);
  build_run_options_section(*manifest, options);
  const GeoidChoice choice =
      resolve_geoid_separation(project, georeference.georef_class, options.alt_ellipsoidal);
  build_height_section(*manifest, choice, separation_at_camera(project, georeference, choice));
  // Added before the folder check and before both stores, so each of them sees the manifest with
  // its warning.
  manifest->warnings.push_back(trip_warning(verdict));

  VerifyReport report;
  // What the page says the run checked against: the guards read the export, and the trip left
  // nothing written to read back.
  report.truth_origin = fmt::format(
      "the export's own files, which the guards read: {} tripped and a TRIP stops the write, so "
      "nothing was written to read back",
      format_guard(verdict.id));
  report.truth_is_the_source = false;
  report.guards = project.guards;
  report.failures.push_back(fmt::format("{}: {}", format_guard(verdict.id), verdict.message));
  // An empty std::function tests false, so with the default argument the report holds just the
  // trip's own line.
  if (folder_failures) {
    for (std::string& failure : folder_failures(*manifest)) {
      report.failures.push_back(std::move(failure));
    }
  }

  // Stored twice, as a finished run's is: marked unfinished before the report files, then
  // marked finished with their digests, so a re-check holds them to what the run wrote.
  manifest->run_finished = false;
  if (auto written = write_manifest(*manifest, options.out_dir); !written) {
    return std::unexpected(std::move(written.error()));
  }
  auto outputs = write_verify_outputs(report, *manifest, options.out_dir);
  if (!outputs) return std::unexpected(std::move(outputs.error()));
  auto page = write_report_page(report, *manifest, options.out_dir);
  if (!page) return std::unexpected(std::move(page.error()));
  std::vector<std::filesystem::path> files_written = std::move(*outputs);
  files_written.push_back(std::move(*page));
  // Runs after the report files are complete, since a digest taken earlier would not match them.
  // The manifest is not in the list, as it could not hold its own digest.
  auto digests = digest_files_written(options.out_dir, files_written, nullptr, {});
  if (!digests) return std::unexpected(std::move(digests.error()));
  manifest->run_finished = true;
  manifest->sha256_of_every_file_written = std::move(*digests);
  if (auto written = write_manifest(*manifest, options.out_dir); !written) {
    return std::unexpected(std::move(written.error()));
  }
  reporter.report(prep_event::Line{fmt::format("wrote the manifest and the report naming {} to {}",
                                               format_guard(verdict.id),
                                               display_path(options.out_dir))});
  return report;
}

}  // namespace kestry
