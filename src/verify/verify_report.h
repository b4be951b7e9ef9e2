#pragma once

// What verifying a package found, in one record: every carrier check, the image audit, the
// Metashape.txt proof, the LAS summary, the photometric lock, the guard verdicts and every
// failure, with the one pass rule that the run, verify.json and the re-check all apply.

#include "emit/carrier_check.h"
#include "geo/core_types.h"
#include "geo/tool_error.h"
#include "manifest/verification_records.h"
#include "verify/image_audit.h"
#include "verify/las_summary.h"
#include "verify/metashape_txt_proof.h"
#include "verify/way_on.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestry {

struct VerifyThresholds {
  double horizontal_m = 1e-4;
  double vertical_m = 1e-4;
  double angle_deg = 1e-9;
  double angle_deg_text_carrier = 0.0;  // reported only
};

struct VerifyReport {
  std::optional<ImageAudit> audit;
  std::vector<CarrierCheck> carriers;  // in merge order
  std::vector<GuardVerdict> guards;
  // Each failure as every reader shows it: what was found, then its way on in words.
  std::vector<std::string> failures;
  // The way on of each failure that offers one, by its index in `failures`, in that order: the
  // value the command line's lines and the window's press are made from.
  std::vector<FailureWayOn> ways_on;
  std::string truth_origin;
  bool truth_is_the_source = true;
  std::optional<LasSummary> las;
  std::optional<PhotometricLock> photometric_lock;
  std::optional<std::filesystem::path> check_points;
  double worst_position_m = 0.0;
  double worst_altitude_m = 0.0;
  double worst_angle_deg = 0.0;
  VerifyThresholds thresholds;
  MetashapeTxtProof metashape_txt;
  std::uint64_t images_checked = 0;
  bool images_bit_identical = true;
  std::uint64_t records_checked = 0;
  std::uint64_t non_bit_exact_fields = 0;
  // A re-check of a package whose manifest is from before the list of written files: the files
  // the run wrote that nothing this re-check read vouches for.
  std::vector<std::string> not_covered;
  // A re-check of a package made with --raw whose raw capture folder is not reachable: why its
  // files were not hashed again (check_raw_capture).
  std::optional<std::string> raw_capture_not_checked;
  // A re-check of an --images none package whose export is not reachable: why the photos its
  // carriers name there were not looked for (check_export_photos).
  std::optional<std::string> export_photos_not_checked;
  // A re-check held to the package's own frames.csv, which lacks a value some position
  // columns are held to: which files' heights or geodetic positions were not compared
  // (positions_not_checked_text).
  std::optional<std::string> positions_not_checked;
  // A re-check of an --images none package whose export's photos had their tags changed alone
  // since the run read them: which, said without failing (check_export_photos).
  std::optional<std::string> export_photos_retagged;
  // A re-check that read the export beside the package, the recorded one being gone: which
  // folder it read, and why (export_place_note).
  std::optional<std::string> export_found_beside;
  // A re-check of an --images none package reached elsewhere than where it was written, whose
  // carriers still find the photos the run read at the recorded place while its capture lies
  // beside the package: that the tools read them there, and the way on (check_export_photos).
  std::optional<Finding> export_photos_named_at;
  // A re-check that read the raw capture beside the package, the recorded one not holding the
  // files the run read: which folder it read, and why (check_raw_capture).
  std::optional<std::string> raw_capture_found_beside;
  // A class-B package whose Metashape script was given its grid as README.txt asks, where the
  // grid holds: the grid, named (GridGiven::grid), and the line that says so (grid_given).
  std::optional<std::string> grid_given_name;
  std::optional<std::string> grid_given;
  // The report of a dry run, or the re-check of a dry run's folder: the run wrote no package,
  // so nothing re-read is what it set out to do, not a sign of a package gone missing.
  bool dry_run = false;
};

// Folds one check in: the worst values rise (a NaN on one side is passed over), the counts add
// up, each failure is appended as "{label}: {failure}", and the check is kept. A worst value of
// the check past the report's bar first adds the failure "worst {position|altitude|angle}
// residual {value} is past the {bar} bar ({where})" to the check, so that a missed bar always
// says which file, which value and where.
void merge_carrier_check(VerifyReport& report, CarrierCheck check);

// The merge above, for a check whose failures offer ways on: `ways` index the check's failures,
// and follow them into the report's.
void merge_carrier_check(VerifyReport& report, CarrierCheck check, std::vector<FailureWayOn> ways);

// Appends the finding as a failure (finding_text) and keeps its way on, when it offers one.
void add_finding(VerifyReport& report, Finding finding);

// The same for a check: push_failure of its text, and its way on in `ways` by its index in the
// check's failures, unless the check keeps no more failures.
void push_finding(CarrierCheck& check, std::vector<FailureWayOn>& ways, Finding finding);

// The way on the failure at `index` carries, or null.
[[nodiscard]] const WayOn* way_on_of(const VerifyReport& report, std::size_t index);

// Keeps the Metashape.txt proof, adding the failure "Metashape.txt: ..." that names the first
// row it failed on when its digits are not proved. `mend`: where the export's .PosC or
// Metashape.txt changed since the run read them, the way on that gives them back as read; the
// line then says so, rather than to export the capture again.
void fold_metashape_txt(VerifyReport& report,
                        MetashapeTxtProof proof,
                        std::optional<WayOn> mend = std::nullopt);

// No failure, the Metashape.txt digits proved, the images bit-identical, and every worst value
// within its bar (a NaN fails).
[[nodiscard]] bool report_passes(const VerifyReport& report);

// Nothing re-read: neither a carrier record nor an image was checked.
[[nodiscard]] bool checked_nothing(const VerifyReport& report);

// Why the report does not pass: its failures joined by "; ", or, for a report with no failure
// text, the parts of the pass rule it misses ("worst angle residual 1.000 deg is past the
// 1.000e-9 deg bar", ...).
[[nodiscard]] std::string failure_text(const VerifyReport& report);

// Why a package with nothing re-read fails: it proves nothing.
inline constexpr std::string_view NOTHING_TO_CHECK_TEXT =
    "NOTHING TO CHECK: the package holds no carrier file and no image that could be re-read, and "
    "a package with nothing to re-read proves nothing";

// What the report means for the run: VerificationFailed with failure_text when it does not
// pass; on a full run (not a dry run) also VerificationFailed with NOTHING_TO_CHECK_TEXT when
// nothing was re-read.
[[nodiscard]] Result<void> require_report_passes(const VerifyReport& report, bool dry_run);

// What the report says in one word for its readers (verify.json, the report page): "FAIL" when
// it holds a failure, else "NOTHING TO CHECK" when nothing was re-read, else "PASS" or "FAIL" by
// the pass rule.
[[nodiscard]] std::string_view report_verdict_text(const VerifyReport& report);

// The verdict of a package, as the run that wrote it, its re-check and the window state it.
// Checked: a dry run's checks held, and it wrote no package.
enum class RecheckVerdict : std::uint8_t { Pass, Fail, NothingToCheck, GuardTripped, Checked };

// "PASS", "FAIL", "NOTHING TO CHECK", "GUARD TRIPPED", "CHECKED".
[[nodiscard]] std::string_view recheck_verdict_text(RecheckVerdict verdict);

// The first Trip among the report's guard verdicts, in their order; none without one.
[[nodiscard]] const GuardVerdict* first_tripped_guard(const VerifyReport& report);

// The failure line a tripped guard adds to a report: "{guard}: {message}". It restates the
// trip; it is not a check of its own that failed.
[[nodiscard]] std::string trip_failure_text(const GuardVerdict& verdict);

// Whether a failure text is a tripped guard's own line (trip_failure_text of a Trip verdict of
// the report), which restates the trip rather than a check that failed.
[[nodiscard]] bool restates_a_trip(const VerifyReport& report, std::string_view failure);

// A package's one verdict, which the run that wrote it ends with, its report page states, its
// re-check ends with and the window shows. The first that holds: FAIL when the report holds a
// failure other than a tripped guard's own line, or misses the pass rule; GUARD TRIPPED when a
// guard verdict is a Trip (first_tripped_guard names it); when no record and no image was
// re-read, CHECKED for a dry run's report and NOTHING TO CHECK for any other; else PASS. A failed
// check comes before a trip so that GUARD TRIPPED (exit 2) means the guard alone.
[[nodiscard]] RecheckVerdict recheck_verdict(const VerifyReport& report);

// What CHECKED means, after "CHECKED: " on the command line and on the report page: the checks
// held, no package was written, and how to make it.
inline constexpr std::string_view CHECKED_TEXT =
    "the guards held and the georeference was found, and this was a dry run (--dry-run, the "
    "window's Check only), so no package was written: the folder holds the manifest, the "
    "report page and verify/ only, and there is nothing in it to deliver or re-read yet. Make the "
    "package next: "
    "run kestry prep without --dry-run (the window's Make the package); it may write into this "
    "folder";

// One line for a guard verdict that is not Pass, so that a Warn is seen where the run's lines
// are read and not only in verify.json: "  {WARN|TRIP} {guard}: {message} (value {} {unit},
// threshold {})". None for a Pass.
[[nodiscard]] std::optional<std::string> verdict_line(const GuardVerdict& verdict);

// The one summary line of a verification, the verify stage's and the re-check's, each with its
// own verdict: "verify: {verdict} - {} records over {} carriers, {} non-bit-exact fields, {}
// images".
[[nodiscard]] std::string format_verify_summary(const VerifyReport& report,
                                                std::string_view verdict);

// The verify stage's summary line, with report_verdict_text.
[[nodiscard]] std::string format_verify_summary(const VerifyReport& report);

// The figures of the report that the manifest's run summary carries.
[[nodiscard]] VerificationSummary verification_summary(const VerifyReport& report);

}  // namespace kestry
