#include "project/raw_capture.h"

#include "base/json.h"
#include "base/number_parse.h"
#include "base/number_text.h"
#include "base/utf8.h"
#include "project/errors.h"
#include "project/export_files.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace kestry {

namespace fs = std::filesystem;

std::optional<fs::path> find_raw_file(const fs::path& raw_folder,
                                      std::span<const std::string_view> candidates) {
  for (std::string_view candidate : candidates) {
    fs::path path = raw_folder / fs::path(std::string(candidate));
    std::error_code ec;
    if (fs::status(path, ec).type() == fs::file_type::regular) return path;
  }
  return std::nullopt;
}

namespace {

// The compact JSON text of a value: no white space, members in their order, numbers in their
// shortest form.
void append_compact(std::string& out, const JsonValue& value) {
  struct Visitor {
    std::string& out;
    void operator()(std::nullptr_t) const { out += "null"; }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(std::uint64_t v) const { out += format_uint(v); }
    void operator()(std::int64_t v) const { out += format_int(v); }
    void operator()(double v) const { out += format_stats_json_number(v); }
    void operator()(const std::string& s) const { append_json_string(out, s); }
    void operator()(const JsonValue::Array& a) const {
      out += '[';
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i > 0) out += ',';
        append_compact(out, a[i]);
      }
      out += ']';
    }
    void operator()(const JsonValue::Object& o) const {
      out += '{';
      for (std::size_t i = 0; i < o.size(); ++i) {
        if (i > 0) out += ',';
        append_json_string(out, o[i].first);
        out += ':';
        append_compact(out, o[i].second);
      }
      out += '}';
    }
  };
  std::visit(Visitor{out}, value.data);
}

std::string member_text(const JsonValue& source, std::string_view key) {
  const JsonValue* member = source.find(key);
  if (member == nullptr) return {};
  if (const std::string* s = member->as_string()) return *s;
  std::string out;
  append_compact(out, *member);
  return out;
}

}  // namespace

Result<CaptureInfo> parse_capture_info(std::string_view text) {
  auto root = parse_json(text);
  if (!root) return std::unexpected(ToolError{ToolError::Json{std::move(root.error())}});
  const JsonValue* source = &*root;
  if (root->as_object() != nullptr) {
    if (const JsonValue* info = root->find("info")) source = info;
  }
  CaptureInfo out;
  if (source->as_object() != nullptr) {
    out.dev_type = member_text(*source, "DevType");
    out.dev_sn = member_text(*source, "DevSN");
    out.firmware = member_text(*source, "Firmware");
    out.prj_name = member_text(*source, "prjName");
    out.start_time = member_text(*source, "StartTime");
  }
  out.document = std::move(*root);
  return out;
}

Result<CaptureInfo> read_capture_info(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_capture_info(*text);
}

namespace {

std::optional<double> decimal(std::string_view text) {
  return parse_double(text, FloatSyntax{.allow_plus = true, .allow_special = false});
}

std::optional<std::uint8_t> small_count(std::string_view text) {
  return parse_integer<std::uint8_t>(text);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The checksum's two characters as a byte: two hexadecimal digits, or "+" and one digit.
std::optional<unsigned> checksum_byte(std::string_view two) {
  if (two[0] == '+') {
    const int d = hex_digit(two[1]);
    return d < 0 ? std::nullopt : std::optional<unsigned>(static_cast<unsigned>(d));
  }
  const int hi = hex_digit(two[0]);
  const int lo = hex_digit(two[1]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<unsigned>(hi * 16 + lo);
}

void split_commas(std::string_view text, std::vector<std::string_view>& out) {
  out.clear();
  for (;;) {
    const auto at = text.find(',');
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return;
    text.remove_prefix(at + 1);
  }
}

std::optional<RtkFix> gga_fix(std::span<const std::string_view> f) {
  if (f.size() < 15) return std::nullopt;
  if (f[0].size() < 3 || !f[0].ends_with("GGA")) return std::nullopt;
  const std::string_view t = f[1];
  if (t.size() < 6) return std::nullopt;
  const auto hh = decimal(t.substr(0, 2));
  const auto mm = decimal(t.substr(2, 2));
  const auto ss = decimal(t.substr(4));
  if (!hh || !mm || !ss) return std::nullopt;
  const auto lat = parse_nmea_angle(f[2], f[3], 2);
  const auto lon = parse_nmea_angle(f[4], f[5], 3);
  if (!lat || !lon) return std::nullopt;
  const auto quality = small_count(f[6]);
  if (!quality) return std::nullopt;
  const double nan = std::nan("");
  RtkFix fix;
  fix.time_of_day_s = (*hh * 3600.0 + *mm * 60.0) + *ss;
  fix.latitude = *lat;
  fix.longitude = *lon;
  fix.quality = *quality;
  fix.satellites = small_count(f[7]).value_or(0);
  fix.hdop = decimal(f[8]).value_or(nan);
  fix.altitude = decimal(f[9]).value_or(nan);
  fix.geoid_separation = decimal(f[11]).value_or(nan);
  return fix;
}

}  // namespace

std::optional<double> parse_nmea_angle(std::string_view number,
                                       std::string_view hemisphere,
                                       std::size_t degree_digits) {
  if (number.size() <= degree_digits) return std::nullopt;
  const auto degrees = decimal(number.substr(0, degree_digits));
  const auto minutes = decimal(number.substr(degree_digits));
  if (!degrees || !minutes) return std::nullopt;
  double sign;
  if (hemisphere == "N" || hemisphere == "E") {
    sign = 1.0;
  } else if (hemisphere == "S" || hemisphere == "W") {
    sign = -1.0;
  } else {
    return std::nullopt;
  }
  return (*degrees + *minutes / 60.0) * sign;
}

Result<RtkGga> parse_rtk_gga(std::string_view text, const fs::path& path) {
  RtkGga out;
  LineReader lines(text);
  std::string_view raw;
  std::vector<std::string_view> fields;
  while (lines.next(raw)) {
    const std::string_view line = trim_white_space(raw);
    if (line.empty()) continue;
    ++out.lines;
    const auto star = line.find('*');
    if (!line.starts_with('$') || star == std::string_view::npos) {
      ++out.bad_checksums;
      continue;
    }
    const std::string_view payload = line.substr(1, star - 1);
    const std::string_view tail = line.substr(star + 1);
    const auto expected = tail.size() < 2 ? std::nullopt : checksum_byte(tail.substr(0, 2));
    unsigned sum = 0;
    for (char c : payload) sum ^= static_cast<unsigned char>(c);
    if (!expected || *expected != sum) {
      ++out.bad_checksums;
      continue;
    }
    split_commas(payload, fields);
    auto fix = gga_fix(fields);
    if (!fix) {
      ++out.rejected;
      continue;
    }
    out.fixes.push_back(*fix);
  }
  if (out.fixes.empty()) {
    return std::unexpected(
        project_errors::parse(path,
                              1,
                              fmt::format("no usable GGA sentence in {} lines ({} bad checksums)",
                                          format_uint(out.lines),
                                          format_uint(out.bad_checksums))));
  }
  return out;
}

Result<RtkGga> read_rtk_gga(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_rtk_gga(*text, path);
}

namespace {

// IEEE total order as an integer key: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::int64_t total_order_key(double x) {
  const auto bits = std::bit_cast<std::int64_t>(x);
  return bits < 0 ? bits ^ std::numeric_limits<std::int64_t>::max() : bits;
}

}  // namespace

std::optional<DaySpan> day_span(std::span<const double> times) {
  constexpr double DAY = 86400.0;
  std::vector<double> of_day;
  of_day.reserve(times.size());
  for (const double t : times) {
    if (!std::isfinite(t)) continue;
    double x = std::fmod(t, DAY);
    if (x < 0.0) x += DAY;
    of_day.push_back(x);
  }
  if (of_day.empty()) return std::nullopt;
  std::sort(of_day.begin(), of_day.end());
  // The gap across midnight, from the last time to the first of the next day, is one of them.
  std::size_t after_gap = 0;
  double gap = of_day.front() + DAY - of_day.back();
  for (std::size_t i = 1; i < of_day.size(); ++i) {
    if (of_day[i] - of_day[i - 1] > gap) {
      gap = of_day[i] - of_day[i - 1];
      after_gap = i;
    }
  }
  return DaySpan{of_day[after_gap], DAY - gap};
}

bool day_spans_meet(DaySpan a, DaySpan b, double margin_s) {
  constexpr double DAY = 86400.0;
  const double length = a.length_s + 2.0 * margin_s;
  if (length >= DAY) return true;
  const auto ahead = [&](double from, double to) {
    const double d = std::fmod(to - from, DAY);
    return d < 0.0 ? d + DAY : d;
  };
  const double start = a.start_s - margin_s;
  // Either begins inside the other.
  return ahead(start, b.start_s) <= length || ahead(b.start_s, start) <= b.length_s;
}

std::optional<NearestFix> nearest_gga_fix(std::span<const RtkFix> fixes, double epoch_s) {
  if (fixes.empty()) return std::nullopt;
  double x = std::fmod(epoch_s, 86400.0);
  if (x < 0.0) x += 86400.0;
  const std::size_t n = fixes.size();
  const auto p = static_cast<std::size_t>(
      std::partition_point(
          fixes.begin(), fixes.end(), [&](const RtkFix& f) { return f.time_of_day_s < x; }) -
      fixes.begin());
  const std::array<std::size_t, 4> candidates = {p == 0 ? 0 : p - 1, std::min(p, n - 1), 0, n - 1};
  auto distance = [&](const RtkFix& f) {
    const double d = std::fabs(f.time_of_day_s - x);
    const double wrapped = std::min(d, 86400.0 - d);
    return std::isnan(wrapped) ? d : wrapped;
  };
  std::size_t best = candidates[0];
  double best_distance = distance(fixes[best]);
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const double d = distance(fixes[candidates[i]]);
    if (total_order_key(d) < total_order_key(best_distance)) {
      best = candidates[i];
      best_distance = d;
    }
  }
  if (!(best_distance <= 0.5)) return std::nullopt;
  const RtkFix& f = fixes[best];
  return NearestFix{f.hdop, best_distance, f.quality, f.satellites};
}

}  // namespace kestry
