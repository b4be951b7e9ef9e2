#pragma once

// The re-check of a finished package, long after its run: the manifest says what the package
// claims to be; the export's own files, when they can still be reached, or else the package's
// frames.csv are the truth; every carrier file, the photos and the Metashape.txt proof are read
// back and the LiDAR file summarised. Nothing is written, and no photometric lock runs but in
// the run's own reading of the export that a caller gives it (PrepRefusal).

#include "emit/expected_frames.h"
#include "geo/tool_error.h"
#include "manifest/manifest.h"
#include "verify/verify_report.h"
#include "verify/way_on.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace kestry {

// `path`: the package folder, or its manifest file (then the folder that holds it is the
// package). `prep_refusal`: the run's own reading, asked of each run on the export or the raw
// capture as it is now that a way on would offer (fill_ways_on); empty, none is asked.
[[nodiscard]] Result<VerifyReport> verify_existing_package(const std::filesystem::path& path,
                                                           const PrepRefusal& prep_refusal = {});

// The truth read from a package's frames.csv: one frame per row, in file order, angles as
// written. `unit` is the manifest's.
[[nodiscard]] Result<ExpectedFrames> frames_csv_truth(const std::filesystem::path& frames_csv,
                                                      LinearUnit unit);

// The text a failed re-check ends with: the first failure that offers a way on (else the first),
// then how many more there are, each said on a line of its own.
[[nodiscard]] std::string recheck_failure_text(const VerifyReport& report);

// The summary line (format_verify_summary) with the verdict above.
[[nodiscard]] std::string format_recheck_summary(const VerifyReport& report);

// What the verdict means for the re-check's run: VerificationFailed with failure_text for FAIL;
// GuardTrip from the first Trip verdict for GUARD TRIPPED; VerificationFailed with the
// nothing-to-check text for NOTHING TO CHECK; success for PASS and for CHECKED (a dry run's
// checks held), which the caller tells apart by recheck_verdict.
[[nodiscard]] Result<void> recheck_result(const VerifyReport& report);

}  // namespace kestry
