#include "run/recheck_run.h"

#include "run/prep_before_writing.h"
#include "verify/implied_files.h"
#include "verify/recheck.h"
#include "verify/verify_outputs.h"

#include <algorithm>

#include <fmt/format.h>

namespace kestry {
namespace {

// What the re-check read where, and what it could not check, each with its label.
void report_notes(const VerifyReport& report, PrepReporter& reporter) {
  for (const Finding& note : recheck_notes(report)) {
    reporter.report(prep_event::Line{"  " + finding_text(note)});
  }
}

}  // namespace

std::vector<Finding> recheck_notes(const VerifyReport& report) {
  std::vector<Finding> notes;
  if (auto not_covered = format_not_covered(report)) {
    const std::string_view text = *not_covered;
    notes.push_back(
        Finding{std::string(text.substr(std::min(text.find_first_not_of(' '), text.size()))),
                std::nullopt});
  }
  const auto said = [&](std::string_view label, const std::optional<std::string>& text) {
    if (text) notes.push_back(Finding{std::string(label) + *text, std::nullopt});
  };
  // The export and the raw capture read elsewhere than the manifest records are said with the
  // verdict, so that a pass names what it was proved against; a package without photos whose
  // export was read beside it still sends the tools to the recorded place, with what to do.
  said("export: ", report.export_found_beside);
  if (const auto& photos = report.export_photos_named_at) {
    notes.push_back(Finding{"photos: " + photos->found, photos->way_on});
  }
  said("raw capture: ", report.raw_capture_found_beside);
  // What could not be reached is said, not failed: a package is not wrong because the capture
  // card went back into the device, nor is one without photos for its export being elsewhere.
  said("not checked: ", report.raw_capture_not_checked);
  said("not checked: ", report.export_photos_not_checked);
  // A change of the tags alone of those photos is said too: the scene files describe their
  // pixels, which are the ones the run read.
  said("", report.export_photos_retagged);
  said("not checked: ", report.positions_not_checked);
  // A grid given by hand is said with the verdict, so that a pass names the grid it holds to.
  said("grid: ", report.grid_given);
  return notes;
}

Result<void> report_recheck(const VerifyReport& report, PrepReporter& reporter) {
  reporter.report(prep_event::Line{format_recheck_summary(report)});
  // A pass ends with these lines under its verdict (recheck_outcome): said here too, a terminal
  // would show each twice, as if two re-checks had run.
  if (recheck_verdict(report) != RecheckVerdict::Pass) report_notes(report, reporter);
  reporter.report(prep_event::Line{fmt::format("  checked against {}", report.truth_origin)});
  for (const std::string& failure : report.failures) {
    reporter.report(prep_event::Line{fmt::format("  FAIL {}", failure)});
  }
  // A verdict that is not Pass is also a line, so that it is read where the failures are.
  for (const GuardVerdict& verdict : report.guards) {
    if (auto text = verdict_line(verdict)) reporter.report(prep_event::Line{std::move(*text)});
  }
  for (const GuardVerdict& verdict : report.guards) {
    reporter.report(prep_event::Verdict{verdict});
  }
  auto transport = format_transport_text(report.worst_position_m, report.worst_angle_deg);
  if (!transport) return std::unexpected(std::move(transport.error()));
  reporter.report(prep_event::Transport{std::move(*transport)});
  return {};
}

Result<RecheckEnd> recheck_outcome(const VerifyReport& report) {
  if (auto result = recheck_result(report); !result) {
    if (recheck_verdict(report) == RecheckVerdict::Fail) {
      return fail(ToolError::VerificationFailed{recheck_failure_text(report)});
    }
    return std::unexpected(std::move(result.error()));
  }
  if (recheck_verdict(report) == RecheckVerdict::Checked) {
    return RecheckEnd{RecheckVerdict::Checked, std::string(CHECKED_TEXT) + "."};
  }
  std::string outcome = format_recheck_summary(report);
  for (const Finding& note : recheck_notes(report)) outcome += "\n  " + finding_text(note);
  return RecheckEnd{RecheckVerdict::Pass, std::move(outcome)};
}

Result<VerifyReport> recheck_package(const std::filesystem::path& package, const EnvLookup& env) {
  return verify_existing_package(package, [&env](const PrepOptions& options) {
    return prep_refusal_before_writing(options, env);
  });
}

Result<RecheckEnd> run_recheck(const std::filesystem::path& package,
                               PrepReporter& reporter,
                               const EnvLookup& env) {
  auto report = recheck_package(package, env);
  if (!report) return std::unexpected(std::move(report.error()));
  if (auto reported = report_recheck(*report, reporter); !reported) {
    return std::unexpected(std::move(reported.error()));
  }
  return recheck_outcome(*report);
}

}  // namespace kestry
