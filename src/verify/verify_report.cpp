#include "verify/verify_report.h"

#include <cmath>

#include <fmt/format.h>

namespace kestry {

namespace {

// The larger value; a NaN on either side leaves the other.
double larger(double a, double b) {
  if (std::isnan(b)) return a;
  if (std::isnan(a)) return b;
  return a < b ? b : a;
}

}  // namespace

void merge_carrier_check(VerifyReport& report, CarrierCheck check) {
  report.worst_position_m = larger(report.worst_position_m, check.worst_position_m);
  report.worst_altitude_m = larger(report.worst_altitude_m, check.worst_altitude_m);
  report.worst_angle_deg = larger(report.worst_angle_deg, check.worst_angle_deg);
  report.records_checked += check.records_checked;
  report.non_bit_exact_fields += check.non_bit_exact_fields;
  for (const std::string& failure : check.failures) {
    report.failures.push_back(fmt::format("{}: {}", check.carrier, failure));
  }
  report.carriers.push_back(std::move(check));
}

bool report_passes(const VerifyReport& r) {
  // A comparison with NaN on either side does not hold, so a NaN worst value never passes.
  return r.failures.empty() && r.metashape_txt.bit_equal && r.images_bit_identical &&
         r.thresholds.horizontal_m >= r.worst_position_m &&
         r.thresholds.vertical_m >= r.worst_altitude_m &&
         r.thresholds.angle_deg >= r.worst_angle_deg;
}

bool checked_nothing(const VerifyReport& report) {
  return report.images_checked == 0 && report.records_checked == 0;
}

Result<void> require_report_passes(const VerifyReport& report, bool dry_run) {
  if (!report_passes(report)) {
    std::string joined;
    for (const std::string& failure : report.failures) {
      if (!joined.empty()) joined += "; ";
      joined += failure;
    }
    return fail(ToolError::VerificationFailed{std::move(joined)});
  }
  if (!dry_run && checked_nothing(report)) {
    return fail(ToolError::VerificationFailed{
        "NOTHING TO CHECK: the package holds no carrier file and no image that could be re-read, "
        "and a package with nothing to re-read proves nothing"});
  }
  return {};
}

std::string format_verify_summary(const VerifyReport& report) {
  const std::string_view verdict = checked_nothing(report) ? "NOTHING TO CHECK"
                                   : report_passes(report) ? "PASS"
                                                           : "FAIL";
  return fmt::format("verify: {} - {} records over {} carriers, {} non-bit-exact fields, {} images",
                     verdict,
                     report.records_checked,
                     report.carriers.size(),
                     report.non_bit_exact_fields,
                     report.images_checked);
}

VerificationSummary verification_summary(const VerifyReport& r) {
  VerificationSummary s;
  s.passes = report_passes(r);
  s.truth_origin = r.truth_origin;
  s.truth_is_the_source = r.truth_is_the_source;
  s.records_checked = r.records_checked;
  s.non_bit_exact_fields = r.non_bit_exact_fields;
  s.failures = r.failures;
  s.worst_position_m = r.worst_position_m;
  s.worst_altitude_m = r.worst_altitude_m;
  s.worst_angle_deg = r.worst_angle_deg;
  s.metashape_txt_bit_equal = r.metashape_txt.bit_equal;
  s.metashape_txt_text_identical = r.metashape_txt.text_identical;
  s.metashape_txt_rows_checked = r.metashape_txt.rows_checked;
  s.jpeg_bit_identical = r.images_bit_identical;
  s.images_checked = r.images_checked;
  s.photometric_lock = r.photometric_lock;
  return s;
}

}  // namespace kestry
