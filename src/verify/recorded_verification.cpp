#include "verify/recorded_verification.h"

#include "verify/check_points.h"
#include "verify/verify_report.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

namespace kestry {

namespace {

constexpr std::string_view CANNOT_AGAIN =
    "the re-check cannot check this again, so the package stays failed";

// The path as the manifest's lists spell it, "/" between the parts.
std::string written_key(const std::filesystem::path& path) {
  return path.lexically_normal().generic_string();
}

// A carrier's read-back names the file it re-read before ": ", by its path below packages/ or,
// for the files at the package's root and in surface/, by its path in the package. Only a file
// the run wrote is one: a file of that name the run did not write is a leftover, which the
// re-check looks for itself.
bool read_back_of_a_carrier(const Manifest& manifest, std::string_view failure) {
  const std::size_t colon = failure.find(": ");
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view label = failure.substr(0, colon);
  const auto names = [&](const std::filesystem::path& file) {
    const std::string key = written_key(file);
    return key == label || (key.starts_with("packages/") && key.substr(9) == label);
  };
  for (const CarrierRecord& record : manifest.carriers) {
    if (std::any_of(record.files.begin(), record.files.end(), names)) return true;
  }
  return std::any_of(manifest.sha256_of_every_file_written.begin(),
                     manifest.sha256_of_every_file_written.end(),
                     [&](const WrittenFile& file) { return names(file.path); });
}

}  // namespace

bool only_the_run_could_find(const Manifest& manifest,
                             std::string_view failure,
                             bool export_reread) {
  // The photometric lock runs in the prep run alone.
  if (failure.starts_with(format_guard(Guard::G7AttitudeLock))) return true;
  // The check points are picked by the run that writes them.
  if (failure.starts_with(std::string(CHECK_POINTS_FILE) + " could not be written")) {
    return true;
  }
  // Without the export the re-check has no Metashape.txt to prove again.
  if (!export_reread && failure.starts_with("Metashape.txt: ")) return true;
  return read_back_of_a_carrier(manifest, failure);
}

std::vector<Finding> recorded_verification_failures(const Manifest& manifest,
                                                    const std::vector<std::string>& found,
                                                    bool export_reread) {
  std::vector<Finding> failures;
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
          failures.push_back(Finding{*text, {}});
          continue;
        }
        // What the re-check looks at itself (a file left in the folder, the photos, the
        // export's Metashape.txt) it judges as it finds it now: a folder mended as the run's
        // line said passes.
        if (!only_the_run_could_find(manifest, *text, export_reread)) continue;
        // The run made again writes a package of its own, which its own verification checks.
        failures.push_back(remake_finding(
            fmt::format("{}: the run that wrote this package failed its own verification: {}; {}",
                        MANIFEST_FILE_NAME,
                        *text,
                        CANNOT_AGAIN),
            false));
      }
    }
  }
  if (!any) {
    failures.push_back(remake_finding(
        fmt::format(
            "{}: the run that wrote this package recorded that its own verification did not pass "
            "(\"passes\": false); {}",
            MANIFEST_FILE_NAME,
            CANNOT_AGAIN),
        false));
  }
  return failures;
}

}  // namespace kestry
