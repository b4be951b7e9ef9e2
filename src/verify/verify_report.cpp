#include "verify/verify_report.h"

#include "base/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kestry {

namespace {

// The larger value; a NaN on either side leaves the other.
double larger(double a, double b) {
  if (std::isnan(b)) return a;
  if (std::isnan(a)) return b;
  return a < b ? b : a;
}

// The double a number text reads as; NaN for a text that is not one.
double read_back(const std::string& text) {
  double value = std::numeric_limits<double>::quiet_NaN();
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Three decimals, or as many more as it takes for the text to read past `bar` when the value
// is past it: a worst value of 0.1000004 mm against a bar of 0.1 mm must not read "0.100 mm".
// `text_at` gives the value's text at n decimals and the text of the same number in the unit
// the bar is in.
template <class TextAt>
std::string past_bar_digits(double value, double bar, TextAt text_at) {
  // Far past the 17 significant digits that tell any two doubles apart.
  constexpr int MOST_DECIMALS = 40;
  for (int n = 3;; ++n) {
    auto [shown, in_bar_unit] = text_at(n);
    if (!(value > bar) || n == MOST_DECIMALS || read_back(in_bar_unit) > bar) return shown;
  }
}

// "0.000123" as millimetres: "0.123"; the point moves three places, so no digit is rounded
// twice.
std::string metres_as_millimetres(const std::string& metres) {
  const std::size_t point = metres.find('.');
  if (point == std::string::npos || metres.size() - point - 1 < 3) return metres;
  const std::string_view sign = metres.starts_with('-') ? "-" : "";
  std::string whole = metres.substr(sign.size(), point - sign.size()) + metres.substr(point + 1, 3);
  const std::size_t first = std::min(whole.find_first_not_of('0'), whole.size() - 1);
  const std::string fraction = metres.substr(point + 4);
  return std::string(sign) + whole.substr(first) + (fraction.empty() ? "" : "." + fraction);
}

// A residual in metres as a person reads it: millimetres below a metre, metres above.
std::string metres_text(double m, double bar) {
  return past_bar_digits(m, bar, [&](int n) {
    if (m < 1.0) {
      std::string metres = format_fixed(m, n + 3);
      return std::pair{metres_as_millimetres(metres) + " mm", metres};
    }
    std::string metres = format_fixed(m, n);
    return std::pair{metres + " m", metres};
  });
}

// Degrees as a person reads them: three decimals, or the exponent form for the tiny values an
// exact carrier is held to (a bar of 1e-9 reads "1.000e-9 deg").
std::string degrees_text(double deg, double bar) {
  return past_bar_digits(deg, bar, [&](int n) {
    std::string text = deg >= 1e-3 ? format_fixed(deg, n) : format_sci(deg, n);
    return std::pair{text + " deg", text};
  });
}

// "worst {what} residual {value} is past the {bar} bar ({where})", or nothing when the value is
// within its bar.
void note_missed_bar(CarrierCheck& check,
                     std::string_view what,
                     double worst,
                     double bar,
                     const std::string& worst_text,
                     const std::string& bar_text,
                     const std::string& where) {
  // A NaN is passed over here as the merge passes over it: it never enters the report.
  if (!(worst > bar)) return;
  check.failures.push_back(fmt::format(
      "worst {} residual {} is past the {} bar{}. The file no longer carries the values the run "
      "derived from the export",
      what,
      worst_text,
      bar_text,
      where.empty() ? std::string() : fmt::format(" ({})", where)));
}

// The failing parts of the pass rule as texts, for a report that fails with no failure text
// (its figures set directly rather than merged from checks): a failure always says why.
std::string unexplained_failure(const VerifyReport& r) {
  std::vector<std::string> parts;
  const VerifyThresholds& bars = r.thresholds;
  const auto bar = [&](std::string_view what,
                       double worst,
                       double limit,
                       std::string worst_text,
                       std::string bar_text) {
    if (worst <= limit) return;
    parts.push_back(
        std::isnan(worst)
            ? fmt::format("the worst {} residual is not a number", what)
            : fmt::format("worst {} residual {} is past the {} bar", what, worst_text, bar_text));
  };
  bar("position",
      r.worst_position_m,
      bars.horizontal_m,
      metres_text(r.worst_position_m, bars.horizontal_m),
      format_shortest(bars.horizontal_m * 1000.0) + " mm");
  bar("altitude",
      r.worst_altitude_m,
      bars.vertical_m,
      metres_text(r.worst_altitude_m, bars.vertical_m),
      format_shortest(bars.vertical_m * 1000.0) + " mm");
  bar("angle",
      r.worst_angle_deg,
      bars.angle_deg,
      degrees_text(r.worst_angle_deg, bars.angle_deg),
      degrees_text(bars.angle_deg, bars.angle_deg));
  if (!r.metashape_txt.bit_equal) {
    parts.push_back("the export's Metashape.txt does not re-derive digit for digit from its .PosC");
  }
  if (!r.images_bit_identical) parts.push_back("the images are not bit-identical to their sources");
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : "; ") + part;
  return joined;
}

}  // namespace

void merge_carrier_check(VerifyReport& report, CarrierCheck check) {
  const VerifyThresholds& bars = report.thresholds;
  note_missed_bar(check,
                  "position",
                  check.worst_position_m,
                  bars.horizontal_m,
                  metres_text(check.worst_position_m, bars.horizontal_m),
                  format_shortest(bars.horizontal_m * 1000.0) + " mm",
                  check.worst_position_at);
  note_missed_bar(check,
                  "altitude",
                  check.worst_altitude_m,
                  bars.vertical_m,
                  metres_text(check.worst_altitude_m, bars.vertical_m),
                  format_shortest(bars.vertical_m * 1000.0) + " mm",
                  check.worst_altitude_at);
  note_missed_bar(check,
                  "angle",
                  check.worst_angle_deg,
                  bars.angle_deg,
                  degrees_text(check.worst_angle_deg, bars.angle_deg),
                  degrees_text(bars.angle_deg, bars.angle_deg),
                  check.worst_angle_at);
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

void merge_carrier_check(VerifyReport& report, CarrierCheck check, std::vector<FailureWayOn> ways) {
  const std::size_t first = report.failures.size();
  const std::size_t count = check.failures.size();
  merge_carrier_check(report, std::move(check));
  // A missed bar the merge adds comes after the check's own failures, so their indexes hold.
  for (FailureWayOn& way : ways) {
    if (way.failure >= count) continue;
    way.failure += first;
    way.found = fmt::format("{}: {}", report.carriers.back().carrier, way.found);
    report.ways_on.push_back(std::move(way));
  }
}

void add_finding(VerifyReport& report, Finding finding) {
  if (!finding.way_on) {
    report.failures.push_back(std::move(finding.found));
    return;
  }
  report.failures.push_back(finding_text(finding.found, *finding.way_on));
  report.ways_on.push_back(FailureWayOn{
      report.failures.size() - 1, std::move(finding.found), std::move(*finding.way_on)});
}

void push_finding(CarrierCheck& check, std::vector<FailureWayOn>& ways, Finding finding) {
  if (!finding.way_on) {
    push_failure(check, std::move(finding.found));
    return;
  }
  const std::size_t at = check.failures.size();
  push_failure(check, finding_text(finding.found, *finding.way_on));
  if (check.failures.size() > at) {
    ways.push_back(FailureWayOn{at, std::move(finding.found), std::move(*finding.way_on)});
  }
}

const WayOn* way_on_of(const VerifyReport& report, std::size_t index) {
  for (const FailureWayOn& way : report.ways_on) {
    if (way.failure == index) return &way.way_on;
  }
  return nullptr;
}

void fold_metashape_txt(VerifyReport& report, MetashapeTxtProof proof, std::optional<WayOn> mend) {
  if (!proof.bit_equal && mend) {
    add_finding(report,
                Finding{fmt::format("Metashape.txt: the export's Metashape.txt does not re-derive "
                                    "digit for digit from its .PosC: {}. The run read the two as "
                                    "they agreed, and one of them has changed since, as its own "
                                    "line says",
                                    proof.mismatch.empty()
                                        ? std::string("no row could be paired with a frame")
                                        : proof.mismatch),
                        std::move(*mend)});
  } else if (!proof.bit_equal) {
    report.failures.push_back(fmt::format(
        "Metashape.txt: the export's Metashape.txt does not re-derive digit for digit from its "
        ".PosC: {}. One of the two has been changed since CoPre wrote them: export the capture "
        "from CoPre again",
        proof.mismatch.empty() ? std::string("no row could be paired with a frame")
                               : proof.mismatch));
  }
  report.metashape_txt = std::move(proof);
}

namespace {

// The pass rule apart from the failure lines.
bool meets_the_bars(const VerifyReport& r) {
  // A comparison with NaN on either side does not hold, so a NaN worst value never passes.
  return r.metashape_txt.bit_equal && r.images_bit_identical &&
         r.thresholds.horizontal_m >= r.worst_position_m &&
         r.thresholds.vertical_m >= r.worst_altitude_m &&
         r.thresholds.angle_deg >= r.worst_angle_deg;
}

}  // namespace

bool report_passes(const VerifyReport& r) { return r.failures.empty() && meets_the_bars(r); }

bool checked_nothing(const VerifyReport& report) {
  return report.images_checked == 0 && report.records_checked == 0;
}

Result<void> require_report_passes(const VerifyReport& report, bool dry_run) {
  if (!report_passes(report)) return fail(ToolError::VerificationFailed{failure_text(report)});
  if (!dry_run && checked_nothing(report)) {
    return fail(ToolError::VerificationFailed{std::string(NOTHING_TO_CHECK_TEXT)});
  }
  return {};
}

std::string failure_text(const VerifyReport& report) {
  if (report.failures.empty()) return unexplained_failure(report);
  std::string joined;
  for (const std::string& failure : report.failures) {
    if (!joined.empty()) joined += "; ";
    joined += failure;
  }
  return joined;
}

std::string_view report_verdict_text(const VerifyReport& report) {
  if (!report.failures.empty()) return "FAIL";
  if (checked_nothing(report)) return "NOTHING TO CHECK";
  return report_passes(report) ? "PASS" : "FAIL";
}

std::string_view recheck_verdict_text(RecheckVerdict verdict) {
  switch (verdict) {
    case RecheckVerdict::Pass:
      return "PASS";
    case RecheckVerdict::Fail:
      return "FAIL";
    case RecheckVerdict::NothingToCheck:
      return "NOTHING TO CHECK";
    case RecheckVerdict::Checked:
      return "CHECKED";
    case RecheckVerdict::GuardTripped:
      break;
  }
  return "GUARD TRIPPED";
}

const GuardVerdict* first_tripped_guard(const VerifyReport& report) {
  for (const GuardVerdict& verdict : report.guards) {
    if (verdict.status == GuardStatus::Trip) return &verdict;
  }
  return nullptr;
}

std::string trip_failure_text(const GuardVerdict& verdict) {
  return fmt::format("{}: {}", format_guard(verdict.id), verdict.message);
}

bool restates_a_trip(const VerifyReport& report, std::string_view failure) {
  return std::ranges::any_of(report.guards, [&](const GuardVerdict& v) {
    return v.status == GuardStatus::Trip && failure == trip_failure_text(v);
  });
}

RecheckVerdict recheck_verdict(const VerifyReport& report) {
  const bool only_trips_restated = std::ranges::all_of(
      report.failures,
      [&](const std::string& failure) { return restates_a_trip(report, failure); });
  if (!only_trips_restated || !meets_the_bars(report)) return RecheckVerdict::Fail;
  if (first_tripped_guard(report) != nullptr) return RecheckVerdict::GuardTripped;
  if (checked_nothing(report)) {
    return report.dry_run ? RecheckVerdict::Checked : RecheckVerdict::NothingToCheck;
  }
  return RecheckVerdict::Pass;
}

std::optional<std::string> verdict_line(const GuardVerdict& verdict) {
  if (verdict.status == GuardStatus::Pass) return std::nullopt;
  return fmt::format("  {} {}: {} (value {}{}, threshold {})",
                     verdict.status == GuardStatus::Warn ? "WARN" : "TRIP",
                     format_guard(verdict.id),
                     verdict.message,
                     format_shortest(verdict.value),
                     verdict.unit_label.empty() ? "" : " " + verdict.unit_label,
                     format_shortest(verdict.threshold));
}

std::string format_verify_summary(const VerifyReport& report, std::string_view verdict) {
  return fmt::format("verify: {} - {} records over {} carriers, {} non-bit-exact fields, {} images",
                     verdict,
                     report.records_checked,
                     report.carriers.size(),
                     report.non_bit_exact_fields,
                     report.images_checked);
}

std::string format_verify_summary(const VerifyReport& report) {
  return format_verify_summary(report, report_verdict_text(report));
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
