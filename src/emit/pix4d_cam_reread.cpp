/*
 * Checks a .cam lens file against the calibration the package expects, then checks the residual
 * table beside it against radii computed afresh. The .cam is first split into key and value texts;
 * the exact keys, the C and F pair and the coefficients are read from that map, and the
 * coefficients then rebuild the refitted curve for the table rows. Mismatches gather as failures
 * in one CarrierCheck, while a file that cannot be read returns an error instead. Each path that
 * returns the check passes through finish_check first.
 */
#include "base/number_text.h"
#include "base/utf8.h"
#include "emit/carrier_csv.h"
#include "emit/pix4d.h"
#include "emit/reread_numbers.h"
#include "manifest/calibration_section.h"

#include <bit>
#include <cmath>
#include <limits>
#include <map>

#include <fmt/format.h>

namespace kestry {

namespace {

constexpr std::string_view LABEL = "pix4d/ZO7_sn_Cn.cam";
// The table gives theta in degrees, but the radius functions are called with radians.
constexpr double RAD_PER_DEG = 0.017453292519943295;

// key=value lines; blank lines and '#' comments skipped, a later key replacing an earlier one.
std::map<std::string, std::string, std::less<>> cam_values(std::string_view text) {
  std::map<std::string, std::string, std::less<>> values;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // On a last line without a line feed, find gives npos, and npos + 1 would wrap to 0: nothing
    // would be removed and the loop would not end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    // A line without '=' is dropped silently; if it was meant to hold a needed key, the caller
    // reports that key as missing.
    if (equals == std::string_view::npos) continue;
    values[std::string(trim_white_space(line.substr(0, equals)))] =
        std::string(trim_white_space(line.substr(equals + 1)));
  }
  return values;
}

}  // namespace

Result<CarrierCheck> reread_pix4d_cam(const ExpectedFrames& expected,
                                      const std::filesystem::path& cam_path,
                                      CameraId camera) {
  CarrierCheck check;
  check.carrier = std::string(LABEL);
  check.files = {cam_path};
  check.us_survey_foot = expected.us_survey_foot;
  const Camera* record = nullptr;
  for (const Camera& c : expected.cameras) {
    if (c.index == camera) {
      record = &c;
      break;
    }
  }
  // Tested before the file is opened, so a camera without a calibration gives this failure even
  // when cam_path does not exist.
  if (record == nullptr) {
    push_failure(check,
                 fmt::format("this package carries no {} calibration to check {} against, so the "
                             "file is unverified rather than verified",
                             format_camera_id(camera),
                             display_path(cam_path)));
    finish_check(check);
    return check;
  }
  auto text = read_text_strip_bom(cam_path);
  if (!text) return std::unexpected(std::move(text.error()));
  const auto values = cam_values(*text);
  // Absent and unparsable values both come back empty, which is why the failure for an exact key
  // names both causes.
  auto number = [&](std::string_view key) -> std::optional<double> {
    auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    auto v = parse_finite_number(it->second);
    return v ? std::optional<double>(*v) : std::nullopt;
  };

  const Kb4& k = record->calib;
  const std::pair<std::string_view, double> exact[] = {
      {"imageWidth", static_cast<double>(record->width)},
      {"imageHeight", static_cast<double>(record->height)},
      {"principalPointX", k.cx},
      {"principalPointY", k.cy},
      {"p1", 1.0},
  };
  for (const auto& [key, value] : exact) {
    if (!number(key)) {
      push_failure(check, fmt::format("{} is missing or is not a number", key));
      continue;
    }
    ++check.records_checked;
    // number(key) has just found the key, so this find cannot return end().
    check_json_number(check, key, values.find(key)->second, value);
  }

  const auto c = number("C");
  const auto f = number("F");
  // A missing F is a failure but does not end the check, since the curve is rebuilt from C. The
  // comparison below is on bits, so 0.0 and -0.0 count as different.
  if (!c || !f) {
    push_failure(check, "C or F is missing or is not a number");
  } else if (std::bit_cast<std::uint64_t>(*c) != std::bit_cast<std::uint64_t>(*f)) {
    push_failure(check,
                 fmt::format("C = {} and F = {} while symmetricAffine is declared; the two are the "
                             "same scalar under that option and a consumer reading only one of "
                             "them gets a different lens",
                             failure_number(*c),
                             failure_number(*f)));
  }
  const auto p2 = number("p2");
  const auto p3 = number("p3");
  const auto p4 = number("p4");
  if (!c || !p2 || !p3 || !p4) {
    push_failure(check, "C, p2, p3 or p4 is missing, so the fitted curve cannot be rebuilt");
    finish_check(check);
    return check;
  }

  // The table's name follows the camera argument, not the name of the .cam, and the table must lie
  // in the same folder.
  const std::filesystem::path table_path =
      cam_path.parent_path() /
      fmt::format("refit_residual_{}.csv", camera == CameraId::Camera1 ? "C1" : "C2");
  std::error_code ec;
  // The error_code form does not throw; a path whose status cannot be read is reported as missing
  // too.
  if (!std::filesystem::is_regular_file(table_path, ec)) {
    push_failure(check,
                 fmt::format("{} is missing; the .cam publishes a residual and the table is where "
                             "it is checkable",
                             display_path(table_path)));
    finish_check(check);
    return check;
  }
  check.files.push_back(table_path);
  auto table = read_carrier_csv(table_path, false);
  if (!table) return std::unexpected(std::move(table.error()));
  double previous = -std::numeric_limits<double>::infinity();
  for (const CarrierRow& row : table->rows) {
    std::optional<double> theta;
    if (row.fields.size() >= 3) {
      if (auto v = parse_finite_number(row.fields[0])) theta = *v;
    }
    if (!theta) {
      push_failure(check,
                   fmt::format("{}: line {}: theta, r_kb4_px or r_refit_px is missing or is not a "
                               "number",
                               display_path(table_path),
                               row.line));
      continue;
    }
    // The negated test also catches equal thetas. A row out of order is still compared and becomes
    // the new previous: in 1, 3, 2, 2.5 just the row of 2 fails.
    if (!(*theta > previous)) {
      push_failure(check,
                   fmt::format("{}: line {}: theta {} does not ascend; the curve is read as a "
                               "function of theta and an unordered table cannot be one",
                               display_path(table_path),
                               row.line,
                               failure_number(*theta)));
    }
    ++check.records_checked;
    previous = *theta;
    const double radians = *theta * RAD_PER_DEG;
    check_json_number_tolerance(check,
                                fmt::format("refit_residual line {} r_kb4_px", row.line),
                                row.fields[1],
                                kb4_radius_px(k, radians));
    // This radius comes from the .cam's own coefficients, whereas the one above comes from the
    // package's calibration, so a table left over from a different fit fails here.
    check_json_number_tolerance(check,
                                fmt::format("refit_residual line {} r_refit_px", row.line),
                                row.fields[2],
                                pix4d_radius_px(*c, *p2, *p3, *p4, radians));
  }
  finish_check(check);
  return check;
}

}  // namespace kestry
