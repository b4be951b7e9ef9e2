#include "run/not_built.h"

#include "base/number_text.h"
#include "base/platform.h"

#include <cmath>
#include <fmt/format.h>

namespace kestry::not_built {

std::string stage_line(std::string_view what, std::string_view done) {
  return fmt::format("  {}: not built yet in this version - nothing was {}", what, done);
}

VerifyReport neutral_verify_report(std::string truth_origin) {
  VerifyReport report;
  report.truth_origin = std::move(truth_origin);
  report.position_tolerance_m = 1e-4;
  report.altitude_tolerance_m = 1e-4;
  report.angle_tolerance_deg = 1e-9;
  report.metashape_txt_bit_equal = true;
  report.jpeg_bit_identical = true;
  return report;
}

VerifyReport verify_after_prep() {
  return neutral_verify_report(
      "nothing was verified: the package verification is not built yet in this version");
}

bool report_passes(const VerifyReport& report) {
  return report.failures.empty() && report.metashape_txt_bit_equal && report.jpeg_bit_identical &&
         report.position_tolerance_m >= report.worst_position_m &&
         report.altitude_tolerance_m >= report.worst_altitude_m &&
         report.angle_tolerance_deg >= report.worst_angle_deg;
}

std::string format_verify_summary(const VerifyReport& report) {
  std::string_view verdict = "FAIL";
  if (report.images_checked == 0 && report.records_checked == 0) {
    verdict = "NOTHING TO CHECK";
  } else if (report_passes(report)) {
    verdict = "PASS";
  }
  // The stand-in checks no carrier.
  return fmt::format("verify: {} - {} records over {} carriers, {} non-bit-exact fields, {} images",
                     verdict,
                     report.records_checked,
                     0,
                     report.non_bit_exact_fields,
                     report.images_checked);
}

Result<std::string> format_transport_text(double worst_position_m, double worst_angle_deg) {
  if (!std::isfinite(worst_position_m) || !std::isfinite(worst_angle_deg)) {
    return fail(ToolError::VerificationFailed{
        "the worst residual is not a number, so the TRANSPORT line would be a claim about "
        "nothing"});
  }
  return fmt::format(
      "TRANSPORT: worst round-trip residual across all emitted files: {} mm position, {} deg "
      "angle.\n"
      "POSE:      CoPre per-view angular error, measured elsewhere: {} deg median, {} deg p90,\n"
      "           which is {} cm of ground disagreement between two views at a {} m baseline.\n"
      "ACCURACY:  NOT STATED. No check points exist for this capture.\n",
      format_exp3(worst_position_m * 1000.0),
      format_exp3(worst_angle_deg),
      format_shortest(0.69),
      format_shortest(1.56),
      format_shortest(3.4),
      format_shortest(1.3));
}

void send_guard_verdicts(const std::vector<GuardVerdict>& verdicts, PrepReporter& reporter) {
  for (const GuardVerdict& verdict : verdicts) reporter.report(prep_event::Verdict{verdict});
}

Result<std::vector<std::filesystem::path>> write_verify_outputs(
    const VerifyReport& report, const std::filesystem::path& out_folder) {
  const std::filesystem::path folder = out_folder / "verify";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(ToolError::Io{folder, ec});
  auto text = format_transport_text(report.worst_position_m, report.worst_angle_deg);
  if (!text) return std::unexpected(std::move(text.error()));
  const std::filesystem::path path = folder / "roundtrip.txt";
  if (auto written = write_file_atomic(path, *text); written) {
    return fail(ToolError::Io{path, written});
  }
  return std::vector<std::filesystem::path>{path};
}

}  // namespace kestry::not_built
