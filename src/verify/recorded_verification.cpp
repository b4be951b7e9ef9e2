#include "verify/recorded_verification.h"

#include "verify/verify_report.h"

#include <algorithm>

#include <fmt/format.h>

namespace kestry {

namespace {

constexpr std::string_view RUN_AGAIN =
    "the re-check cannot check this again, so the package stays failed; mend what it names and "
    "run kestry prep again to write the package afresh";

}  // namespace

std::vector<std::string> recorded_verification_failures(const Manifest& manifest,
                                                        const std::vector<std::string>& found) {
  std::vector<std::string> failures;
  if (!manifest.verification) return failures;
  const JsonValue* passes = manifest.verification->find("passes");
  const bool* passed = passes != nullptr ? passes->as_bool() : nullptr;
  if (passed == nullptr || *passed) return failures;
  // A Trip among the guards is restated by its own line, as the run recorded it: the re-check
  // then ends on the guard, as the run did.
  const auto restated_trip = [&](const std::string& text) {
    return std::any_of(manifest.guards.begin(), manifest.guards.end(), [&](const GuardVerdict& g) {
      return g.status == GuardStatus::Trip && trip_failure_text(g) == text;
    });
  };
  bool any = false;
  if (const JsonValue* recorded = manifest.verification->find("failures")) {
    if (const JsonValue::Array* list = recorded->as_array()) {
      for (const JsonValue& entry : *list) {
        const std::string* text = entry.as_string();
        if (text == nullptr) continue;
        any = true;
        if (std::find(found.begin(), found.end(), *text) != found.end()) continue;
        if (restated_trip(*text)) {
          failures.push_back(*text);
          continue;
        }
        failures.push_back(
            fmt::format("{}: the run that wrote this package failed its own verification: {}; {}",
                        MANIFEST_FILE_NAME,
                        *text,
                        RUN_AGAIN));
      }
    }
  }
  if (!any) {
    failures.push_back(fmt::format(
        "{}: the run that wrote this package recorded that its own verification did not pass "
        "(\"passes\": false); {}",
        MANIFEST_FILE_NAME,
        RUN_AGAIN));
  }
  return failures;
}

}  // namespace kestry
