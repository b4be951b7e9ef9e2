/*
 * Turns the result of a verification into JSON and puts it in the manifest.
 * set_manifest_verification is the entry that changes the manifest: it stores the summary from
 * run_summary_json under verification and the photometric lock under attitude. The lock is thus
 * built twice by photometric_lock_to_json, and only the second build reports an error.
 */
#include "manifest/verification_json.h"

namespace kestry {

JsonValue run_summary_json(const VerificationSummary& r,
                           std::uint64_t files_written,
                           bool dry_run) {
  JsonValue::Array failures;
  for (const auto& f : r.failures) failures.emplace_back(f);
  JsonValue lock;
  if (r.photometric_lock) {
    // A lock that fails to build is passed over here, since this function has no way to return an
    // error; the key is still set below, with the default value.
    auto built = photometric_lock_to_json(*r.photometric_lock);
    if (built) lock = std::move(*built);
  }
  JsonValue v;
  v.set("passes", r.passes);
  v.set("dry_run", dry_run);
  v.set("files_written", files_written);
  v.set("truth_origin", r.truth_origin);
  v.set("truth_is_the_source", r.truth_is_the_source);
  v.set("records_checked", r.records_checked);
  v.set("non_bit_exact_fields", r.non_bit_exact_fields);
  // Metres become millimetres to match the key: 0.00012 m is stored as 0.12.
  v.set("worst_position_mm", JsonValue::number(r.worst_position_m * 1000.0));
  v.set("worst_altitude_mm", JsonValue::number(r.worst_altitude_m * 1000.0));
  v.set("worst_angle_deg", JsonValue::number(r.worst_angle_deg));
  v.set("metashape_txt_bit_equal", r.metashape_txt_bit_equal);
  v.set("metashape_txt_text_identical", r.metashape_txt_text_identical);
  v.set("metashape_txt_rows_checked", r.metashape_txt_rows_checked);
  v.set("jpeg_bit_identical", r.jpeg_bit_identical);
  v.set("images_checked", r.images_checked);
  // lock and failures are moved from here on and must not be read again.
  v.set("photometric_lock", std::move(lock));
  v.set("failures", JsonValue(std::move(failures)));
  return v;
}

JsonResult<JsonValue> photometric_lock_to_json(const PhotometricLock& lock) {
  JsonValue v;
  v.set("peak_deg",
        JsonValue(JsonValue::Array{JsonValue::number(lock.peak_deg[0]),
                                   JsonValue::number(lock.peak_deg[1]),
                                   JsonValue::number(lock.peak_deg[2])}));
  v.set("peak_correlation", JsonValue::number(lock.peak_correlation));
  v.set("baseline_correlation", JsonValue::number(lock.baseline_correlation));
  v.set("null_correlation", JsonValue::number(lock.null_correlation));
  v.set("frames_locked", lock.frames_locked);
  v.set("frames_won", lock.frames_won);
  v.set("best_wrong_convention", lock.best_wrong_convention);
  v.set("best_wrong_correlation", JsonValue::number(lock.best_wrong_correlation));
  v.set("frames_tested", lock.frames_tested);
  v.set("z_buffer_cell_px", lock.z_buffer_cell_px);
  v.set("points_scored", lock.points_scored);
  return v;
}

ToolError photometric_lock_error(const JsonError& error) {
  return ToolError{
      ToolError::Refused{"the photometric lock will not serialise: " + format_json_error(error)}};
}

Result<void> set_manifest_verification(Manifest& manifest,
                                       const VerificationSummary& report,
                                       std::uint64_t files_written,
                                       bool dry_run) {
  // The summary is stored before the lock is tried, so after an error the manifest already holds
  // the new verification beside its earlier attitude lock.
  manifest.verification = run_summary_json(report, files_written, dry_run);
  if (!report.photometric_lock) {
    // Clears a lock set earlier, so that attitude does not keep one this report lacks.
    manifest.attitude.photometric_lock.reset();
    return {};
  }
  auto lock = photometric_lock_to_json(*report.photometric_lock);
  if (!lock) return std::unexpected(photometric_lock_error(lock.error()));
  manifest.attitude.photometric_lock = std::move(*lock);
  return {};
}

}  // namespace kestry
