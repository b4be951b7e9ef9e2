#pragma once

// Stand-ins for the stages this version does not build yet: the masks, the sidecars
// (carriers), the images and the package verification. Each says so in the run's
// output and claims nothing. The verification stand-in hands back the neutral report (worst
// values 0, flags true, no failures), so a run is never failed by a check that did not run.
// Everything here goes once the real stage exists.

#include "geo/core_types.h"
#include "geo/tool_error.h"
#include "manifest/manifest.h"
#include "manifest/verification_records.h"
#include "run/prep_event.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kestry::not_built {

// "  {what}: not built yet in this version - nothing was {done}".
[[nodiscard]] std::string stage_line(std::string_view what, std::string_view done);

// A report over nothing: worst values 0, tolerances 1e-4 m, 1e-4 m and 1e-9 deg, both flags
// true, no failures, no guard verdict.
[[nodiscard]] VerifyReport neutral_verify_report(std::string truth_origin);

// The verification stand-in of a run.
[[nodiscard]] VerifyReport verify_after_prep();

// No failure, both flags true, and every worst value within its tolerance (NaN fails).
[[nodiscard]] bool report_passes(const VerifyReport& report);

// "verify: {PASS|FAIL|NOTHING TO CHECK} - {} records over {} carriers, {} non-bit-exact
// fields, {} images".
[[nodiscard]] std::string format_verify_summary(const VerifyReport& report);

// The four-line roundtrip text; VerificationFailed when either value is not finite.
[[nodiscard]] Result<std::string> format_transport_text(double worst_position_m,
                                                        double worst_angle_deg);

// One Verdict event per verdict, in order.
void send_guard_verdicts(const std::vector<GuardVerdict>& verdicts, PrepReporter& reporter);

// Writes verify/roundtrip.txt (the TRANSPORT text); verify.json and the report page are not
// built yet. Returns the paths written.
[[nodiscard]] Result<std::vector<std::filesystem::path>> write_verify_outputs(
    const VerifyReport& report, const std::filesystem::path& out_folder);

}  // namespace kestry::not_built
