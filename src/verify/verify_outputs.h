#pragma once

// The verification written down: verify/roundtrip.txt, the short claim about how faithfully
// the package carries the export, and verify/verify.json, the whole report as data.

#include "geo/tool_error.h"
#include "manifest/manifest.h"
#include "verify/verify_report.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kestry {

// The four lines of roundtrip.txt, each ending with a line feed; VerificationFailed "the worst
// residual is not a number, so the TRANSPORT line would be a claim about nothing" when either
// value is not finite.
[[nodiscard]] Result<std::string> format_transport_text(double worst_position_m,
                                                        double worst_angle_deg);

// verify.json: two-space indent, keys in the order of the report, a number that is not finite
// written as null, no line end after the closing brace. Only the manifest's images section is
// read.
[[nodiscard]] std::string verify_json_text(const VerifyReport& report, const Manifest& manifest);

// Writes verify/roundtrip.txt and verify/verify.json and returns their paths, verify.json
// first. The TRANSPORT refusal comes before any file is written.
[[nodiscard]] Result<std::vector<std::filesystem::path>> write_verify_outputs(
    const VerifyReport& report, const Manifest& manifest, const std::filesystem::path& package);

// Text for an HTML page: & < > " ' as entities, every character outside ASCII as one "?".
[[nodiscard]] std::string escape_html(std::string_view text);

}  // namespace kestry
