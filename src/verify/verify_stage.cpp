/*
 * Checks a freshly written package against frames rebuilt from the project in memory, and gathers
 * the findings in one VerifyReport. verify_after_prep runs check_package and the photometric lock
 * side by side, then folds the lock into the finished report and last writes the LiDAR check
 * points. Inside check_package the carriers are merged first, then the image checks, then the
 * Metashape.txt proof, which fixes the order of the failures a reader sees. An error returned by a
 * re-read gives up the report, whereas a finding becomes a failure text in it.
 */
#include "verify/verify_stage.h"

#include "base/overload.h"
#include "base/pool.h"
#include "base/utf8.h"
#include "verify/attitude_lock.h"
#include "verify/check_points.h"
#include "verify/image_audit.h"
#include "verify/image_identity.h"
#include "verify/las_summary.h"
#include "verify/metashape_txt_proof.h"
#include "verify/roster.h"

#include <fmt/format.h>

namespace kestry {

// The visitor has one handler for each kind of origin and no catch-all, so a new kind does not
// compile until it is given its words.
std::string truth_origin_text(const TruthOrigin& origin) {
  return std::visit(
      Overload{
          [](const truth_origin::ParsedProject&) {
            return std::string("the project parsed by this run");
          },
          [](const truth_origin::CoprePosc& o) {
            return fmt::format("CoPre's own .PosC, re-read from {}", display_path(o.export_path));
          },
          [](const truth_origin::PackageFramesCsv& o) {
            // Another scan is asked about first, so it is the reason given even when the export is
            // also marked unreadable.
            return fmt::format(
                "the package's own frames.csv ({}) - the export {}, so this run checks internal "
                "consistency, not fidelity to the source",
                display_path(o.frames_csv),
                o.another_scan        ? "at its place is another scan"
                : o.export_unreadable ? "could not be read back"
                                      : "was not reachable");
          },
      },
      origin);
}

void apply_lock_result(VerifyReport& report, Result<PhotometricLock> lock) {
  if (!lock) {
    // This text is not the line of a trip, so recheck_verdict counts it as a failed check and
    // gives Fail. Returning here leaves the guards as they were and photometric_lock empty.
    report.failures.push_back(
        fmt::format("{} could not run: {}. The lock is what proves the attitude convention "
                    "against the world; a package without it is unproved, not proved",
                    format_guard(Guard::G7AttitudeLock),
                    format_tool_error(lock.error())));
    return;
  }
  GuardVerdict verdict = attitude_lock_verdict(*lock);
  std::erase_if(report.guards, [](const GuardVerdict& v) { return v.id == Guard::G7AttitudeLock; });
  if (verdict.status == GuardStatus::Trip) {
    // Uses the shared wording so that restates_a_trip recognises the line, and the package ends as
    // GuardTripped and not Fail when nothing else failed. It has to come before the verdict is
    // moved into the list.
    report.failures.push_back(trip_failure_text(verdict));
  }
  report.guards.push_back(std::move(verdict));
  report.photometric_lock = std::move(*lock);
}

namespace {

// Everything the verification re-reads of the package and the export, but the lock.
Result<VerifyReport> check_package(const EmitContext& context,
                                   const std::filesystem::path& package,
                                   const ImagesSection* images,
                                   const DeliveredImageChecks* delivered) {
  const Project& project = context.project;
  const ExpectedFrames truth =
      build_expected_frames(project, context.options, &context.georeference);
  VerifyReport report;
  report.truth_origin = truth_origin_text(truth.truth_origin);
  // A copy, so the lock's later change to the list does not reach the project, which the lock is
  // reading at the same time.
  report.guards = project.guards;

  {
    // The roster gets a truth of its own, so nothing a re-reader does can touch the one the
    // image checks use.
    const ExpectedFrames roster_truth =
        build_expected_frames(project, context.options, &context.georeference);
    auto checks = reread_carrier_files(roster_truth, package);
    if (!checks) return std::unexpected(std::move(checks.error()));
    for (CarrierCheck& check : *checks) merge_carrier_check(report, std::move(check));
  }

  const std::filesystem::path images_folder = package / "images";
  std::error_code ec;
  // With the error code passed, a missing folder gives false and does not throw. Both image checks
  // are then skipped, and the report keeps 0 images and its starting value of bit-identical.
  if (std::filesystem::is_directory(images_folder, ec)) {
    // Without an images section the photos are audited as untagged.
    auto audit = audit_image_tags(truth, images_folder, images != nullptr && images->tagged);
    if (!audit) return std::unexpected(std::move(audit.error()));
    report.audit = audit->audit;
    report.images_checked = audit->audit.images_checked;
    merge_carrier_check(report, std::move(audit->check));

    // The manifest section, when there is one, is what the photos are held to, and only then are
    // the delivery's own checks of use. Otherwise the folder is compared with the export directly.
    auto identity = images != nullptr
                        ? check_images_against_manifest(
                                images_folder, project.export_dir, *images, delivered)
                        : check_jpeg_byte_identity(images_folder, project.export_dir);
    if (!identity) return std::unexpected(std::move(identity.error()));
    // Read before the next step moves the check away.
    report.images_bit_identical = identity->failures.empty();
    merge_carrier_check(report, std::move(*identity));
  }

  fold_metashape_txt(report, check_metashape_txt(truth, package));

  // The summary is extra information that the pass rule does not look at: a cloud that cannot be
  // read leaves it empty and adds no failure.
  if (!project.cloud.empty()) {
    if (auto las = read_las_summary(project.cloud, VERIFY_LAS_SAMPLE)) report.las = std::move(*las);
  }

  return report;
}

}  // namespace

Result<VerifyReport> verify_after_prep(const EmitContext& context,
                                       const std::filesystem::path& package,
                                       const ImagesSection* images,
                                       const LockRunner& lock,
                                       const DeliveredImageChecks* delivered) {
  const Project& project = context.project;
  // The lock decodes a few of the export's photos and projects the cloud into them; the checks
  // re-read the package. They share nothing but the read-only project, so they run side by
  // side, and the lock's verdict joins the report in its usual place after the checks.
  std::optional<Result<PhotometricLock>> locked;
  // Each side fills only its own slot, so the two need no lock between them. Both must have
  // finished before the slots are read below.
  std::optional<Result<VerifyReport>> checked;
  pool_run_both(
      [&] {
        // Calling an empty function object would throw, so the slot stays empty instead and the
        // guards taken from the project stand.
        if (lock) locked.emplace(lock(project));
      },
      [&] { checked.emplace(check_package(context, package, images, delivered)); });
  // When the checks could not be completed their error is returned and the lock's result is
  // dropped, as there is no report to hold it.
  if (!*checked) return std::move(*checked);
  VerifyReport& report = **checked;
  if (locked) apply_lock_result(report, std::move(*locked));

  if (context.surface != nullptr) {
    auto written = write_las_check_points(project, context.masks, *context.surface, package);
    if (written) {
      report.check_points = std::move(*written);
    } else {
      // The report is kept, and the text lands after those of the checks and the lock.
      report.failures.push_back(fmt::format(
          "{} could not be written: {}", CHECK_POINTS_FILE, format_tool_error(written.error())));
    }
  }
  // `report` refers into this value, so the changes made through it go out with the move.
  return std::move(*checked);
}

}  // namespace kestry
