#include "project/raw_capture.h"

#include "base/json.h"
#include "base/number_parse.h"
#include "base/number_text.h"
#include "base/utf8.h"
#include "geo/grs80.h"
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

std::optional<FixInTime> nearest_fix_in_time(std::span<const RtkFix> fixes, double epoch_s) {
  if (fixes.empty()) return std::nullopt;
  double x = std::fmod(epoch_s, 86400.0);
  if (x < 0.0) x += 86400.0;
  auto distance = [&](const RtkFix& f) {
    const double d = std::fabs(f.time_of_day_s - x);
    const double wrapped = std::min(d, 86400.0 - d);
    return std::isnan(wrapped) ? d : wrapped;
  };
  std::optional<FixInTime> best;
  const auto consider = [&](std::size_t i) {
    const double d = distance(fixes[i]);
    if (!best || total_order_key(d) < total_order_key(best->dt_s)) best = FixInTime{i, d};
  };
  // A log is in time order from one step back in time to the next: a log that crosses
  // midnight starts again at 00:00, so each ascending stretch is searched on its own, and the
  // two ends of the list meet across midnight.
  const auto earlier = [](const RtkFix& a, const RtkFix& b) {
    return a.time_of_day_s < b.time_of_day_s;
  };
  const auto before_x = [&](const RtkFix& f) { return f.time_of_day_s < x; };
  for (auto from = fixes.begin(); from != fixes.end();) {
    const auto to = std::is_sorted_until(from, fixes.end(), earlier);
    const auto p = std::partition_point(from, to, before_x);
    consider(static_cast<std::size_t>((p == from ? from : p - 1) - fixes.begin()));
    consider(static_cast<std::size_t>((p == to ? to - 1 : p) - fixes.begin()));
    from = to;
  }
  consider(0);
  consider(fixes.size() - 1);
  return best;
}

std::optional<NearestFix> nearest_gga_fix(std::span<const RtkFix> fixes, double epoch_s) {
  const auto found = nearest_fix_in_time(fixes, epoch_s);
  if (!found || !(found->dt_s <= FIX_PAIRING_WINDOW_S)) return std::nullopt;
  const RtkFix& f = fixes[found->index];
  return NearestFix{f.hdop, found->dt_s, f.quality, f.satellites};
}

double ground_distance_m(double lat_a, double lon_a, double lat_b, double lon_b) {
  using grs80::RAD_PER_DEG;
  const auto a = grs80::to_ecef(lat_a * RAD_PER_DEG, lon_a * RAD_PER_DEG, 0.0);
  const auto b = grs80::to_ecef(lat_b * RAD_PER_DEG, lon_b * RAD_PER_DEG, 0.0);
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// A run of exactly `n` digits at `at`, read as a number.
std::optional<unsigned> digits(std::string_view text, std::size_t at, std::size_t n) {
  if (at + n > text.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return v;
}

}  // namespace

std::optional<double> civil_time_seconds(std::string_view text) {
  text = trim_white_space(text);
  // yyyy-mm-dd hh:mm:ss, the date's separators "-" or "/", a "T" or a blank between.
  if (text.size() < 19) return std::nullopt;
  const char date_sep = text[4];
  if ((date_sep != '-' && date_sep != '/') || text[7] != date_sep) return std::nullopt;
  if (text[10] != ' ' && text[10] != 'T') return std::nullopt;
  if (text[13] != ':' || text[16] != ':') return std::nullopt;
  const auto y = digits(text, 0, 4);
  const auto mo = digits(text, 5, 2);
  const auto d = digits(text, 8, 2);
  const auto h = digits(text, 11, 2);
  const auto mi = digits(text, 14, 2);
  const auto s = digits(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *s > 60) {
    return std::nullopt;
  }
  const std::int64_t days = days_from_civil(*y, *mo, *d);
  return static_cast<double>(days) * 86400.0 + *h * 3600.0 + *mi * 60.0 + *s;
}

std::string civil_time_text(double seconds) {
  const double whole = std::floor(seconds);
  const auto days = static_cast<std::int64_t>(std::floor(whole / 86400.0));
  const auto of_day = static_cast<std::int64_t>(whole - static_cast<double>(days) * 86400.0);
  const CivilDate date = civil_from_days(days);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}",
                     date.year,
                     date.month,
                     date.day,
                     of_day / 3600,
                     of_day % 3600 / 60,
                     of_day % 60);
}

std::optional<std::string> capture_project_note(const Project& project) {
  if (!project.capture_info || project.project_name.empty()) return std::nullopt;
  const std::string_view name = trim_white_space(project.capture_info->prj_name);
  if (name.empty() || name == project.project_name) return std::nullopt;
  return fmt::format(
      "the raw capture's info.json names the project {} where this export's files are named {}; "
      "its day, its hours and its place do not tell it from this scan's, so it is used as this "
      "scan's. If it is another scan's, run again with this scan's raw capture folder",
      quote_text(name),
      quote_text(project.project_name));
}

}  // namespace kestry
