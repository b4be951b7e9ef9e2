#include "run/recheck_run.h"

#include "verify/implied_files.h"
#include "verify/recheck.h"
#include "verify/verify_outputs.h"

#include <fmt/format.h>

namespace kestry {
namespace {

// The raw capture a re-check could not reach is said, not failed: nothing in the package is a
// copy of it, and a package is not wrong because the capture card went back into the device.
std::optional<std::string> raw_capture_line(const VerifyReport& report) {
  if (!report.raw_capture_not_checked) return std::nullopt;
  return fmt::format("  not checked: {}", *report.raw_capture_not_checked);
}

// So is the export of an --images none package: the package holds no copy of its photos.
std::optional<std::string> export_photos_line(const VerifyReport& report) {
  if (!report.export_photos_not_checked) return std::nullopt;
  return fmt::format("  not checked: {}", *report.export_photos_not_checked);
}

// So are the position columns the package's frames.csv has no value for.
std::optional<std::string> positions_line(const VerifyReport& report) {
  if (!report.positions_not_checked) return std::nullopt;
  return fmt::format("  not checked: {}", *report.positions_not_checked);
}

// A change of the tags alone of those photos is said too: the scene files describe their
// pixels, which are the ones the run read.
std::optional<std::string> retagged_line(const VerifyReport& report) {
  if (!report.export_photos_retagged) return std::nullopt;
  return "  " + *report.export_photos_retagged;
}

// The export read in another folder than the one the manifest records is said with the
// verdict, so that a pass names the export it was proved against.
std::optional<std::string> export_place_line(const VerifyReport& report) {
  if (!report.export_found_beside) return std::nullopt;
  return fmt::format("  export: {}", *report.export_found_beside);
}

// So is the raw capture read beside the package.
std::optional<std::string> raw_place_line(const VerifyReport& report) {
  if (!report.raw_capture_found_beside) return std::nullopt;
  return fmt::format("  raw capture: {}", *report.raw_capture_found_beside);
}

// A package without photos whose export was read beside it still sends the tools to the
// recorded place: a pass says so, with what to do.
std::optional<std::string> photos_place_line(const VerifyReport& report) {
  if (!report.export_photos_named_at) return std::nullopt;
  return fmt::format("  photos: {}", finding_text(*report.export_photos_named_at));
}

// The lines of what the re-check read where, and of what it could not check.
void report_notes(const VerifyReport& report, PrepReporter& reporter) {
  if (auto not_covered = format_not_covered(report)) {
    reporter.report(prep_event::Line{std::move(*not_covered)});
  }
  for (auto moved :
       {export_place_line(report), photos_place_line(report), raw_place_line(report)}) {
    if (moved) reporter.report(prep_event::Line{std::move(*moved)});
  }
  if (auto raw = raw_capture_line(report)) reporter.report(prep_event::Line{std::move(*raw)});
  if (auto photos = export_photos_line(report)) {
    reporter.report(prep_event::Line{std::move(*photos)});
  }
  if (auto retagged = retagged_line(report)) {
    reporter.report(prep_event::Line{std::move(*retagged)});
  }
  if (auto positions = positions_line(report)) {
    reporter.report(prep_event::Line{std::move(*positions)});
  }
}

}  // namespace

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
    return std::unexpected(std::move(result.error()));
  }
  if (recheck_verdict(report) == RecheckVerdict::Checked) {
    return RecheckEnd{RecheckVerdict::Checked, std::string(CHECKED_TEXT) + "."};
  }
  std::string outcome = format_recheck_summary(report);
  for (const auto& line : {format_not_covered(report),
                           export_place_line(report),
                           photos_place_line(report),
                           raw_place_line(report),
                           raw_capture_line(report),
                           export_photos_line(report),
                           retagged_line(report),
                           positions_line(report)}) {
    if (line) outcome += "\n" + *line;
  }
  return RecheckEnd{RecheckVerdict::Pass, std::move(outcome)};
}

Result<RecheckEnd> run_recheck(const std::filesystem::path& package, PrepReporter& reporter) {
  auto report = verify_existing_package(package);
  if (!report) return std::unexpected(std::move(report.error()));
  if (auto reported = report_recheck(*report, reporter); !reported) {
    return std::unexpected(std::move(reported.error()));
  }
  return recheck_outcome(*report);
}

}  // namespace kestry
