/*
 * Carries out four stages of a prep run: images, sidecars, surface and masks. Each hands the real
 * work to another module, tells the reporter what came of it and returns the result or the error
 * it was given. Text for the run log goes out as Line events; the images and sidecars stages
 * follow it with an event that holds the same facts as fields. The sidecars stage also adds to the
 * caller's manifest and list of written files, which keep what was added when it fails.
 */
#include "run/prep_stages.h"

#include "base/shelf.h"
#include "base/utf8.h"
#include "emit/emit.h"
#include "emit/readback.h"
#include "manifest/manifest_json.h"
#include "mask/masks.h"
#include "run/manifest_sections.h"
#include "surface/surface_package.h"
#include "tag/images_stage.h"

#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace kestry {

namespace {

// Takes the text without a line end, since prep_event_log_text adds it.
void line(PrepReporter& reporter, std::string text) {
  reporter.report(prep_event::Line{std::move(text)});
}

}  // namespace

// Delivers the photos and reports how it went. A null `delivered_checks` means no photo is checked
// on delivery. After a failure no ImagesDone is sent, but checks already entered in the map stay
// there.
Result<ImagesOutcome> images_stage(const Project& project,
                                   const Georeference& georeference,
                                   const RunStamp& stamp,
                                   const PrepOptions& options,
                                   const EnvLookup& env,
                                   PrepReporter& reporter,
                                   FrameProgress* progress,
                                   DeliveredImageChecks* delivered_checks,
                                   bool export_held) {
  TagRun run;
  // The run holds pointers to the caller's project and georeference, so both must outlive the call
  // below.
  run.project = &project;
  run.georeference = &georeference;
  run.tool_version = stamp.tool_version;
  run.input_digest = stamp.input_digest;
  run.alt_ellipsoidal = options.alt_ellipsoidal;
  run.datum_wgs84 = options.datum_wgs84;
  run.progress = progress;
  run.export_held = export_held;
  // Each photo is checked by the worker that delivered it, while its bytes are still in hand,
  // so the verification neither reads the pair of files again nor hashes them a second time.
  const std::filesystem::path images_folder = options.out_dir / "images";
  Shelf<FileBytes> read_back;
  std::mutex checks_lock;
  DeliveredPhoto check_delivered;
  if (delivered_checks != nullptr) {
    check_delivered = [&](const ImageOutcome& delivered, ByteSpan bytes, ByteSpan source) {
      // Workers may be in this callback at the same time, so each call borrows a buffer instead of
      // sharing one.
      const auto buffer = read_back.borrow();
      ImageRecordCheck check = check_delivered_image(
          delivered.record, images_folder, project.export_dir, {bytes, source}, *buffer);
      // The lock is taken only once the check is done, so workers compare photos side by side and
      // wait for each other only at the map. The key is the photo's name: a second check under the
      // same name replaces the first.
      std::lock_guard lock(checks_lock);
      delivered_checks->insert_or_assign(delivered.record.name, std::move(check));
    };
  }
  // Both callbacks refer to locals of this function, among them the shelf and the mutex, so
  // neither may be called after write_images_package has returned.
  auto outcome = write_images_package(
      run,
      options,
      options.out_dir,
      env,
      [&](std::string_view text) { line(reporter, std::string(text)); },
      check_delivered);
  if (!outcome) return outcome;
  const ImagesSection& section = outcome->section;
  line(reporter,
       fmt::format("  images ({}) - {} files", outcome->mode, outcome->files_written.size()));
  if (section.in_place) {
    line(reporter,
         fmt::format("  the export's own JPEGs now carry EXIF and XMP: {} of {} rewritten, {} "
                     "already carried Kestry tags. The pixels are untouched - the APPn-stripped "
                     "digest of every one is the digest taken before this run.",
                     section.export_files_rewritten,
                     section.images.size(),
                     section.already_tagged));
  }
  for (const std::string& warning : outcome->warnings) {
    line(reporter, fmt::format("  warning: {}", warning));
  }
  // Hard links cannot cross file systems, so an output folder on another disk is one way to get
  // here. The stage still succeeds; with 3 of 120 photos not linked, the warning says that those 3
  // are copies.
  if (outcome->fell_back > 0) {
    line(reporter,
         fmt::format("  warning: --images {} could not hard-link {} of {} images onto {}, so "
                     "those are COPIES. The manifest records images.mode = \"{}\" and the "
                     "delivery per image (3.1); the disk saving the linking mode was chosen for "
                     "did not happen for them.",
                     section.requested,
                     outcome->fell_back,
                     section.images.size(),
                     display_path(options.out_dir),
                     outcome->mode));
  }
  // The values are matched to the fields of ImagesDone by position. The six counts at the end
  // share one type, so swapping two of them would still compile and report wrong numbers.
  reporter.report(prep_event::ImagesDone{section.mode,
                                         section.requested,
                                         section.tagged,
                                         section.in_place,
                                         section.export_files_rewritten,
                                         section.already_tagged,
                                         section.hardlinked,
                                         section.copied,
                                         section.fell_back,
                                         section.images.size()});
  return outcome;
}

// Writes the sidecars of the targets and the package root, then reports and records them. If one
// fails, those before it are already reported and in the manifest, while those after it that
// succeeded are only added to `written`.
Result<void> sidecars_stage(const EmitContext& context,
                            Manifest& manifest,
                            PrepReporter& reporter,
                            std::vector<std::filesystem::path>& written) {
  const std::filesystem::path& root = context.options.out_dir;
  auto report = [&](std::string name, EmitOutcome outcome) {
    line(reporter,
         fmt::format("  {} - {} files{}",
                     name,
                     outcome.written.size(),
                     refusal_suffix(outcome.refused.size())));
    for (const std::string& refusal : outcome.refused) {
      line(reporter, fmt::format("    refused: {}", refusal));
    }
    // The two lists are copied into the event, not moved, because the manifest and `written` still
    // need the outcome below.
    reporter.report(prep_event::TargetDone{std::move(name), outcome.written, outcome.refused});
    record_carrier(manifest, root, outcome);
    written.insert(written.end(), outcome.written.begin(), outcome.written.end());
  };
  // Written side by side, told in order: the targets as asked, then the package root, up to
  // the first failure.
  const std::vector<Target>& targets = context.options.targets;
  std::vector<Result<EmitOutcome>> outcomes = emit_sidecars(context, targets, root);
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    // With outcomes 0 to 3 and a failure at 1, outcome 0 has been reported, the files of 2 and 3
    // are added to `written`, and the error of 1 is returned.
    if (!outcomes[i]) {
      // The targets after it were written beside it all the same: the run's record lists
      // them, so that the next run into the folder replaces them as this run's.
      for (std::size_t j = i + 1; j < outcomes.size(); ++j) {
        // A further failure is passed over, so the caller sees the first error only.
        if (!outcomes[j]) continue;
        written.insert(written.end(), outcomes[j]->written.begin(), outcomes[j]->written.end());
      }
      return std::unexpected(std::move(outcomes[i].error()));
    }
    // The package root comes after the last target, at index targets.size(): with two targets it
    // is outcome 2.
    report(i < targets.size() ? std::string(target_option_name(targets[i])) : "package root",
           std::move(*outcomes[i]));
  }
  return {};
}

// Keeps three endings apart: an error when the build fails, an empty optional when the export has
// no cloud, and otherwise the surface. A missing cloud is only a warning, so the run can go on
// without a surface.
Result<std::optional<Surface>> surface_stage(const Project& project,
                                             bool surface_package,
                                             bool dry_run,
                                             PrepReporter& reporter) {
  if (project.cloud.empty()) {
    line(reporter,
         "  warning: this export ships no Scanner1 point cloud, so there is no surface, no "
         "height above ground and no LiDAR check point");
    return std::optional<Surface>{};
  }
  // A dry run still builds the surface, so its counts are logged, but does not ask for the surface
  // package.
  auto surface = build_surface(project, surface_package && !dry_run);
  if (!surface) return std::unexpected(std::move(surface.error()));
  line(reporter,
       fmt::format("surface: {} points read, {} ground cells, rgb max {}",
                   surface->points_read,
                   surface->ground_cell_count(),
                   surface->rgb_max));
  return std::optional<Surface>{std::move(*surface)};
}

// `surface` may be null, as when the export has no cloud, and is only read here. When the build
// fails, its error is returned before any note or warning is logged.
Result<Masks> masks_stage(const Project& project,
                          const Surface* surface,
                          const PrepOptions& options,
                          PrepReporter& reporter,
                          FrameProgress* progress) {
  auto masks = Masks::build_with_surface(
      project, options.masks, options.theta_max, options.ground_margin, surface);
  if (!masks) return masks;
  // Measuring is skipped in a dry run and when no masks were asked for. `progress` is used by this
  // step alone, so in those cases this stage never touches it.
  if (!options.dry_run && options.masks != MasksMode::None) {
    const SaturatedGroundSummary summary = measure_saturated_ground(*masks, project, progress);
    line(reporter, format_saturated_ground_log(summary));
  }
  // The surface's own notes are logged here because surface_stage reports only its counts. They
  // come before the warnings of the masks.
  if (surface != nullptr) {
    for (const std::string& note : surface->notes) {
      line(reporter, fmt::format("  warning: {}", note));
    }
  }
  for (const std::string& warning : masks->warnings) {
    line(reporter, fmt::format("  warning: {}", warning));
  }
  return masks;
}

}  // namespace kestry
