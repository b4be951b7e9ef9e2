#pragma once

// `kestry verify PACKAGE` and the desktop re-check: the re-check of a finished package reported
// as a run, line by line, ending in its outcome. The command and the window report and end it
// through these same functions, so that both say the same.

#include "base/platform.h"
#include "geo/tool_error.h"
#include "run/prep_event.h"
#include "verify/verify_report.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kestry {

// The lines under a re-check's verdict, in order, without their indent: the "not covered: " line
// of a manifest from before the list of written files (format_not_covered), where the export,
// the photos and the raw capture were read when not where the run read them ("export: ",
// "photos: ", "raw capture: "), what could not be checked ("not checked: "), the tags
// changed alone of an --images none package's photos, and the grid given by hand in the
// Metashape script where it holds ("grid: "). The photos line carries its way on.
[[nodiscard]] std::vector<Finding> recheck_notes(const VerifyReport& report);

// Reports what the re-check found, in order: the summary line (format_recheck_summary); unless
// the verdict is PASS, whose outcome says them under the verdict (recheck_outcome), the
// "  not covered: " line of a manifest from before the list of written files
// (format_not_covered), the "  export: " line of an export read beside the package where the
// recorded one is gone, the "  not checked: " line of a raw capture that is not reachable;
// "  checked against {}", one "  FAIL {}" per failure, one line per guard
// verdict that is not Pass (verdict_line), every guard verdict, and the transport text. An
// error only when the transport text cannot be made.
[[nodiscard]] Result<void> report_recheck(const VerifyReport& report, PrepReporter& reporter);

// How a re-check ends that is no error: its verdict and the text after it.
struct RecheckEnd {
  RecheckVerdict verdict = RecheckVerdict::Pass;  // Pass or Checked
  std::string text;
  // The exit code: 0 for PASS; 1 for CHECKED, the folder of a dry run, which holds no package
  // to deliver.
  [[nodiscard]] int exit_code() const { return verdict == RecheckVerdict::Pass ? 0 : 1; }
};

// How the re-check ends: on PASS the summary line (and under it the not-covered, the export
// and the not-checked lines); on CHECKED (a dry run's folder) CHECKED_TEXT; otherwise the error of
// recheck_result.
[[nodiscard]] Result<RecheckEnd> recheck_outcome(const VerifyReport& report);

// The re-check of the package (verify_existing_package), each run a way on would offer on the
// export or the raw capture as it is now asked of the run's own reading first
// (prep_refusal_before_writing, with the in-place guard read from `env`, the environment the
// command offered would run in): one that would refuse or fail is not offered, and its way on
// says why in the run's words.
[[nodiscard]] Result<VerifyReport> recheck_package(const std::filesystem::path& package,
                                                   const EnvLookup& env);

// Re-checks the package (recheck_package), reports it (report_recheck) and returns its outcome
// (recheck_outcome).
[[nodiscard]] Result<RecheckEnd> run_recheck(const std::filesystem::path& package,
                                             PrepReporter& reporter,
                                             const EnvLookup& env);

}  // namespace kestry
