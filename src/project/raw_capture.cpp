/*
 * Reads the raw capture's side files and relates them to the photos. Capture info is parsed from
 * JSON into a few texts plus the whole document, and its start time can be turned into seconds
 * since 1970. The GNSS log goes line by line through checksum, field split and GGA reading into
 * RtkFix records, which are then paired with photo epochs by time of day, since a GGA sentence
 * carries no date. For that reason the time comparisons work on a circle of 86400 s, and distances
 * across midnight are short. Fields that do not read become NaN or 0, and has_fix decides which
 * sentences can be paired.
 */
#include "project/raw_capture.h"

#include "base/json.h"
#include "base/number_parse.h"
#include "base/number_text.h"
#include "base/utf8.h"
#include "geo/grs80.h"
#include "project/export_files.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace kestry {

namespace fs = std::filesystem;

// The order of the candidates is their priority: the first that names a regular file wins. The
// error_code form keeps a missing or unreadable path from throwing, and a folder of the same name
// is passed over.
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
  // One overload per kind of JSON value; arrays and objects call append_compact again for their
  // members, so the depth of the recursion is that of the document.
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

// A string comes back without quotes, anything else as compact JSON, so the number 42 gives "42"
// and null gives "null". A missing member gives an empty text, the same as an empty string.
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
  // Points into root, at the "info" member when there is one and otherwise at the root itself. If
  // the chosen value is not an object, the five texts stay empty and the parse still succeeds.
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
  // Must come after the last use of source, which points into the value moved away here. The whole
  // document is kept, not just the "info" part.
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

// Gives -1 for anything but a hexadecimal digit; callers must test for it before combining digits.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The checksum's two characters as a byte: two hexadecimal digits, or "+" and one digit.
std::optional<unsigned> checksum_byte(std::string_view two) {
  // Needs at least two characters, which the caller checks first. "4A" gives 4 * 16 + 10 = 74, and
  // "+A" gives 10.
  if (two[0] == '+') {
    const int d = hex_digit(two[1]);
    return d < 0 ? std::nullopt : std::optional<unsigned>(static_cast<unsigned>(d));
  }
  const int hi = hex_digit(two[0]);
  const int lo = hex_digit(two[1]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<unsigned>(hi * 16 + lo);
}

// Empty fields are kept, so "a,,b" gives three and an empty text gives one; the field numbers in
// gga_sentence depend on that. The pieces are views into the text and live no longer than it does.
void split_commas(std::string_view text, std::vector<std::string_view>& out) {
  out.clear();
  for (;;) {
    const auto at = text.find(',');
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return;
    text.remove_prefix(at + 1);
  }
}

// A timed GGA sentence; its position, fix quality and the rest as far as they read.
std::optional<RtkFix> gga_sentence(std::span<const std::string_view> f) {
  if (f.size() < 15) return std::nullopt;
  // Matching the ending alone accepts any prefix, such as GPGGA and GNGGA.
  if (f[0].size() < 3 || !f[0].ends_with("GGA")) return std::nullopt;
  const std::string_view t = f[1];
  if (t.size() < 6) return std::nullopt;
  // The time must read or the sentence is refused. Everything from the fifth character on is
  // seconds, fraction included: "123519.5" gives 43200 + 2100 + 19.5 = 45319.5.
  const auto hh = decimal(t.substr(0, 2));
  const auto mm = decimal(t.substr(2, 2));
  const auto ss = decimal(t.substr(4));
  if (!hh || !mm || !ss) return std::nullopt;
  const double nan = std::nan("");
  RtkFix fix;
  fix.time_of_day_s = (*hh * 3600.0 + *mm * 60.0) + *ss;
  // From here on an unreadable field does not refuse the sentence. A NaN position or a quality of
  // 0 makes has_fix say no, but the time stays usable.
  fix.latitude = parse_nmea_angle(f[2], f[3], 2).value_or(nan);
  fix.longitude = parse_nmea_angle(f[4], f[5], 3).value_or(nan);
  fix.quality = small_count(f[6]).value_or(0);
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
  // At least one character must follow the degrees to serve as minutes. With two degree digits
  // "4830.0" and "N" give 48 + 30 / 60 = 48.5; with three, "00830.0" and "W" give -8.5.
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

RtkGga parse_rtk_gga(std::string_view text) {
  RtkGga out;
  LineReader lines(text);
  std::string_view raw;
  std::vector<std::string_view> fields;
  while (lines.next(raw)) {
    const std::string_view line = trim_white_space(raw);
    if (line.empty()) continue;
    // Blank lines are not counted. Each counted line ends in exactly one place: bad_checksums,
    // rejected or sentences.
    ++out.lines;
    const auto star = line.find('*');
    if (!line.starts_with('$') || star == std::string_view::npos) {
      ++out.bad_checksums;
      continue;
    }
    const std::string_view payload = line.substr(1, star - 1);
    const std::string_view tail = line.substr(star + 1);
    // Only the two characters after the star are read, and whatever follows them is ignored. A
    // shorter tail counts as a bad checksum.
    const auto expected = tail.size() < 2 ? std::nullopt : checksum_byte(tail.substr(0, 2));
    unsigned sum = 0;
    // The checksum is the exclusive or of the bytes between "$" and "*". The cast matters where
    // char is signed: a byte above 127 would otherwise widen to a negative number and set bits
    // beyond the low eight.
    for (char c : payload) sum ^= static_cast<unsigned char>(c);
    if (!expected || *expected != sum) {
      ++out.bad_checksums;
      continue;
    }
    split_commas(payload, fields);
    auto sentence = gga_sentence(fields);
    // The checksum was right, but the line is another kind of sentence, too short, or without a
    // readable time.
    if (!sentence) {
      ++out.rejected;
      continue;
    }
    // Keeps the trimmed line itself, not the parsed values. A sentence without a fix is still
    // stored below, so users of the list have to ask has_fix.
    if (!out.first_fix && has_fix(*sentence)) out.first_fix = std::string(line);
    out.sentences.push_back(*sentence);
  }
  return out;
}

Result<RtkGga> read_rtk_gga(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_rtk_gga(*text);
}

// Finds the shortest stretch of the daily circle that holds all finite times: the circle minus its
// widest gap. Times 86300 and 100 leave gaps of 86200 and, across midnight, 200, so the span
// starts at 86300 and lasts 200 s. A single time gives a length of 0.
std::optional<DaySpan> day_span(std::span<const double> times) {
  constexpr double DAY = 86400.0;
  std::vector<double> of_day;
  of_day.reserve(times.size());
  for (const double t : times) {
    if (!std::isfinite(t)) continue;
    double x = std::fmod(t, DAY);
    // fmod keeps the sign of its first argument, so a negative time needs one day added to land in
    // the day.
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
  // The margin widens a at both ends. Once that covers a whole day the two must meet, and the
  // modular test below, which works on distances under a day, is not needed.
  const double length = a.length_s + 2.0 * margin_s;
  if (length >= DAY) return true;
  // Seconds to go forward from one time of day to the other, at least 0 and less than a day. From
  // 86300 to 50 the remainder is -86250, which becomes 150, so a span of 200 s starting at 86300
  // reaches it.
  const auto ahead = [&](double from, double to) {
    const double d = std::fmod(to - from, DAY);
    return d < 0.0 ? d + DAY : d;
  };
  const double start = a.start_s - margin_s;
  // Either begins inside the other.
  return ahead(start, b.start_s) <= length || ahead(b.start_s, start) <= b.length_s;
}

bool has_fix(const RtkFix& sentence) {
  return sentence.quality != 0 && std::isfinite(sentence.latitude) &&
         std::isfinite(sentence.longitude);
}

// A receiver may know the time before it has a position, so a non-zero time is enough. Time 0
// counts only together with a fix, when it really is midnight.
bool carries_clock(const RtkFix& sentence) {
  return has_fix(sentence) || sentence.time_of_day_s != 0.0;
}

namespace {

// The fixes of a log, for finding the one a photo pairs with. A log is in time order from one
// step back in time to the next: a log that crosses midnight starts again at 00:00, so each
// ascending stretch is a day of the log, searched on its own by halves, and its first and last
// fix are looked at too, where the day's two ends meet. A log that runs over a day passes a time
// of day more than once; it ends with its scan, so the photos' pass is its latest.
class FixTimes {
 public:
  // Stores indices, not copies, so the sentences must outlive this object. Times 86398, 86399, 0,
  // 1 that all hold fixes give the stretch ends 2 and 4; equal times stay in one stretch.
  explicit FixTimes(std::span<const RtkFix> sentences) : sentences_(sentences) {
    for (std::size_t i = 0; i < sentences.size(); ++i) {
      if (!has_fix(sentences[i])) continue;
      if (!fixes_.empty() && sentences[i].time_of_day_s < sentences[fixes_.back()].time_of_day_s) {
        stretch_ends_.push_back(fixes_.size());
      }
      fixes_.push_back(i);
    }
    // Closes the last stretch. A log without fixes gets one empty stretch here, which paired()
    // skips.
    stretch_ends_.push_back(fixes_.size());
  }

  // The nearest fix of the latest stretch that holds one within the pairing window.
  std::optional<FixInTime> paired(double epoch_s) const {
    double x = std::fmod(epoch_s, 86400.0);
    if (x < 0.0) x += 86400.0;
    // Goes from the latest stretch back and stops at the first with a fix inside the window, even
    // if an earlier stretch holds a closer one.
    for (std::size_t s = stretch_ends_.size(); s-- > 0;) {
      const std::size_t from = s == 0 ? 0 : stretch_ends_[s - 1];
      const std::size_t to = stretch_ends_[s];
      if (from == to) continue;
      std::optional<FixInTime> best;
      const auto consider = [&](std::size_t k) {
        const std::size_t i = fixes_[k];
        const double d = std::fabs(sentences_[i].time_of_day_s - x);
        // The shorter way round the day: 86399 and 1 are 86398 s apart one way and 2 s the other.
        const double distance = std::min(d, 86400.0 - d);
        if (!best || distance < best->dt_s || (distance == best->dt_s && i < best->index)) {
          best = FixInTime{i, distance};
        }
      };
      const auto first = fixes_.begin() + static_cast<std::ptrdiff_t>(from);
      const auto last = fixes_.begin() + static_cast<std::ptrdiff_t>(to);
      // The first fix of the stretch not before x, as a position in fixes_. The halving is valid
      // because times do not decrease within a stretch. The nearest fix without crossing midnight
      // is this one or the one before it.
      const auto p = static_cast<std::size_t>(
          std::partition_point(
              first, last, [&](std::size_t i) { return sentences_[i].time_of_day_s < x; }) -
          fixes_.begin());
      if (p > from) consider(p - 1);
      if (p < to) consider(p);
      // The ends catch the way across midnight: for x = 86399.5 a stretch that begins at 0.2 is
      // 0.7 s away through its first fix, though the search above lands at its last. Looking at
      // them also ensures that best is set before it is read.
      consider(from);
      consider(to - 1);
      if (best->dt_s <= FIX_PAIRING_WINDOW_S) return best;
    }
    return std::nullopt;
  }

 private:
  std::span<const RtkFix> sentences_;
  std::vector<std::size_t> fixes_;         // indices of the sentences that hold a fix
  std::vector<std::size_t> stretch_ends_;  // into fixes_, one past each ascending stretch
};

}  // namespace

std::optional<FixInTime> photo_fix(std::span<const RtkFix> sentences, double epoch_s) {
  return FixTimes(sentences).paired(epoch_s);
}

std::optional<NearestFix> nearest_gga_fix(std::span<const RtkFix> sentences, double epoch_s) {
  const auto found = photo_fix(sentences, epoch_s);
  if (!found) return std::nullopt;
  // The index found counts in the sentences as passed in, not among the fixes alone, so it can be
  // used here directly.
  const RtkFix& f = sentences[found->index];
  return NearestFix{f.hdop, found->dt_s, f.quality, f.satellites};
}

std::vector<RtkFix> fixes_at_photos(std::span<const RtkFix> sentences,
                                    std::span<const Frame> frames) {
  // Built once for all frames, whereas photo_fix scans the whole log again on every call.
  const FixTimes times(sentences);
  // Marking instead of collecting keeps a fix shared by several photos from appearing twice and
  // leaves the result in log order, whatever the order of the frames.
  std::vector<bool> taken(sentences.size(), false);
  for (const Frame& frame : frames) {
    if (const auto found = times.paired(frame.gps_time)) taken[found->index] = true;
  }
  std::vector<RtkFix> out;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    if (taken[i]) out.push_back(sentences[i]);
  }
  return out;
}

double ground_distance_m(double lat_a, double lon_a, double lat_b, double lon_b) {
  using grs80::RAD_PER_DEG;
  // Both points are put at height 0, so a difference in altitude does not count. The result is the
  // straight line between them, not the arc along the ground.
  const auto a = grs80::to_ecef(lat_a * RAD_PER_DEG, lon_a * RAD_PER_DEG, 0.0);
  const auto b = grs80::to_ecef(lat_b * RAD_PER_DEG, lon_b * RAD_PER_DEG, 0.0);
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end of the year, where it does
  // not move the other months. January and February thus belong to the year before.
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years hold 146097 days, and 719468 days lie between the first of March of year 0 and
  // 1970-01-01. For 2000-03-01 the era is 5 and the rest 0, giving 730485 - 719468 = 11017.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil, with the same March years. Day 0 gives era 4, year 369 of it,
// day 306 of that year and mp = 10, so January the first; the year is 1600 + 369 + 1 = 1970.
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
  // Checked before reading, so a text that is too short gives nothing instead of reading past its
  // end.
  if (at + n > text.size()) return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return v;
}

}  // namespace

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A zone after the time: none (a local clock), "Z", "UTC" or "GMT", each alone or with an offset,
// or an offset alone ("+08:00", "+0800", "+08", "-05:30"). The offset in seconds east of UTC.
struct Zone {
  // False means that no zone was written, so the time is a local clock whose offset from UTC is
  // unknown; east_s is then 0 and says nothing.
  bool utc = false;
  double east_s = 0.0;
};

std::optional<Zone> zone_of(std::string_view rest) {
  rest = trim_white_space(rest);
  if (rest.empty()) return Zone{};
  for (const std::string_view name : {"Z", "z", "UTC", "GMT"}) {
    if (rest.starts_with(name)) {
      rest = trim_white_space(rest.substr(name.size()));
      if (rest.empty()) return Zone{true, 0.0};
      break;
    }
  }
  // The rest cannot be empty here, since both ways of becoming empty have returned already. After
  // a zone name only an offset may follow, as in "UTC+8".
  if (rest[0] != '+' && rest[0] != '-') return std::nullopt;
  const double sign = rest[0] == '-' ? -1.0 : 1.0;
  rest.remove_prefix(1);
  std::optional<unsigned> hours;
  std::optional<unsigned> minutes = 0u;
  // The length picks the form, and hours stays unset for any other length, which refuses it below.
  // "+8" and "+08" leave the minutes at 0; "-05:30" gives -(18000 + 1800) = -19800 s.
  if (rest.size() == 2 || rest.size() == 1) {
    hours = digits(rest, 0, rest.size());
  } else if (rest.size() == 4) {
    hours = digits(rest, 0, 2);
    minutes = digits(rest, 2, 2);
  } else if (rest.size() == 5 && rest[2] == ':') {
    hours = digits(rest, 0, 2);
    minutes = digits(rest, 3, 2);
  }
  if (!hours || !minutes || *hours > 14 || *minutes > 59) return std::nullopt;
  return Zone{true, sign * (*hours * 3600.0 + *minutes * 60.0)};
}

// What follows the seconds: a fraction of a second (cut), then a zone.
std::optional<Zone> after_seconds(std::string_view rest) {
  if (rest.starts_with('.')) {
    std::size_t n = 1;
    while (n < rest.size() && is_digit(rest[n])) ++n;
    // A point needs at least one digit after it; the fraction is dropped, not rounded.
    if (n == 1) return std::nullopt;
    rest.remove_prefix(n);
  }
  return zone_of(rest);
}

std::optional<CaptureStart> civil_start(unsigned y,
                                        unsigned mo,
                                        unsigned d,
                                        unsigned h,
                                        unsigned mi,
                                        unsigned s,
                                        std::string_view rest) {
  // Second 60 is let through for a leap second and counts as the first second of the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  const auto zone = after_seconds(rest);
  if (!zone) return std::nullopt;
  const std::int64_t days = days_from_civil(y, mo, d);
  const double local = static_cast<double>(days) * 86400.0 + h * 3600.0 + mi * 60.0 + s;
  // East of UTC the local clock is ahead, so the offset is taken away: 08:00 at +08:00 is midnight
  // UTC. Without a zone the local reading is returned unchanged and the flag tells the caller so.
  return CaptureStart{local - zone->east_s, zone->utc};
}

}  // namespace

std::optional<CaptureStart> capture_start_time(std::string_view text) {
  text = trim_white_space(text);
  // The length of the leading run of digits tells the forms apart: 9 or 10 for Unix seconds, 8 or
  // 14 for a compact date, 4 for a date with separators.
  std::size_t run = 0;
  while (run < text.size() && is_digit(text[run])) ++run;
  // Seconds since 1970, from 1973 to 2286: nine or ten digits, perhaps a fraction (cut).
  if (run == 9 || run == 10) {
    const std::string_view fraction = text.substr(run);
    if (!fraction.empty() && (fraction.size() < 2 || fraction[0] != '.' ||
                              !std::all_of(fraction.begin() + 1, fraction.end(), is_digit))) {
      return std::nullopt;
    }
    std::uint64_t seconds = 0;
    for (std::size_t i = 0; i < run; ++i) {
      seconds = seconds * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return CaptureStart{static_cast<double>(seconds), true};
  }
  // yyyymmdd, then "_", "-", "T", a blank or nothing, then hhmmss.
  if (run == 8 || run == 14) {
    // Fourteen digits run straight from date to time, so the hour starts at 8; otherwise one
    // separator pushes it to 9. The size is tested before the separator is looked at.
    const std::size_t at = run == 14 ? 8 : 9;
    if (run == 8 &&
        (text.size() < 9 || std::string_view("_-T ").find(text[8]) == std::string_view::npos)) {
      return std::nullopt;
    }
    const auto y = digits(text, 0, 4);
    const auto mo = digits(text, 4, 2);
    const auto d = digits(text, 6, 2);
    const auto h = digits(text, at, 2);
    const auto mi = digits(text, at + 2, 2);
    const auto s = digits(text, at + 4, 2);
    if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
    return civil_start(*y, *mo, *d, *h, *mi, *s, text.substr(at + 6));
  }
  // yyyy-mm-dd hh:mm:ss, the date's separators "-" or "/", a "T" or a blank between.
  if (run != 4 || text.size() < 19) return std::nullopt;
  // At least 19 characters are certain at this point, so the fixed positions up to the last digit
  // of the seconds can be read. Both date separators must be the same.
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
  return civil_start(*y, *mo, *d, *h, *mi, *s, text.substr(19));
}

// Rounds down, also before 1970: -1 gives day -1 and second 86399 of it, so the text ends in
// 23:59:59. The argument must be finite, as it is converted to an integer.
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

}  // namespace kestry
