#pragma once

// `kestry verify PACKAGE` and the desktop re-check: the re-check of a finished package reported
// as a run, line by line, ending in its outcome.

#include "geo/tool_error.h"
#include "run/prep_event.h"

#include <filesystem>
#include <string>

namespace kestry {

// Re-checks the package and reports, in order: the summary line, the "  not covered: " line of
// a manifest from before the list of written files (format_not_covered), "  checked against
// {}", one "  FAIL {}" per failure, one line per guard verdict that is not Pass (verdict_line),
// every guard verdict, and the transport text. Returns the summary line (and under it the
// not-covered line) on PASS; otherwise the error that the outcome is made of (VerificationFailed, or
// GuardTrip for a package that verifies but whose manifest records a Trip).
[[nodiscard]] Result<std::string> run_recheck(const std::filesystem::path& package,
                                              PrepReporter& reporter);

}  // namespace kestry
