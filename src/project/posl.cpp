/*
 * Turns .PosL text into samples, makes their angles continuous and interpolates a pose at a given
 * time. parse_posl checks the encoding, reads the header into column positions and one linear
 * unit, parses the body in runs of whole lines on the worker pool, and joins the runs in file
 * order. A run knows just its own lines, so the joining step corrects line numbers and checks the
 * time order across the seams. unwrap_posl_attitude has to come before interpolate_posl, which
 * takes angles from the unwrapped series and positions from the samples. That series borrows the
 * samples, and the search in it relies on the rising GPSTime that parsing enforces.
 */
#include "project/posl.h"

#include "base/number_text.h"
#include "base/pool.h"
#include "base/utf8.h"
#include "geo/finite_number.h"
#include "project/errors.h"
#include "project/export_files.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include <fmt/format.h>

namespace kestry {

namespace {

namespace fs = std::filesystem;

// Checked in this order; the first missing one is named.
constexpr std::array<std::string_view, 10> REQUIRED = {"GPSTime",
                                                       "Latitude",
                                                       "Longitude",
                                                       "H_Ell",
                                                       "Roll",
                                                       "Pitch",
                                                       "Heading",
                                                       "Easting",
                                                       "Northing",
                                                       "Height"};

// Read in this order; the first that does not read is named.
enum Col { GpsTime, Easting, Northing, Height, Latitude, Longitude, HEll, Roll, Pitch, Heading };
// Must match the Col enum entry by entry, because parse_rows fills its values by position here and
// reads them back by enum name. It holds the same ten names as REQUIRED, so a header that passes
// that check has a position for each.
constexpr std::array<std::string_view, 10> READ_ORDER = {"GPSTime",
                                                         "Easting",
                                                         "Northing",
                                                         "Height",
                                                         "Latitude",
                                                         "Longitude",
                                                         "H_Ell",
                                                         "Roll",
                                                         "Pitch",
                                                         "Heading"};

// "Easting(m)" gives "Easting". Without a bracket find returns npos, and substr then takes the
// whole token.
std::string_view token_name(std::string_view token) { return token.substr(0, token.find('(')); }

// Returns the leftmost match, so the first of two equal names wins, and names.size() when there is
// none. Callers have to rule out that value before using it as an index.
std::size_t find_name(std::span<const std::string_view> names, std::string_view column) {
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), column) - names.begin());
}

// The names are views into the header line, so the file's text must outlive this.
struct HeaderInfo {
  std::vector<std::string_view> names;  // one per token
  // If Easting is the third token of the header, index[Easting] is 2.
  std::array<std::size_t, 10> index{};  // READ_ORDER -> token position
  LinearUnit unit = LinearUnit::Metre;
};

Result<HeaderInfo> parse_header(std::string_view line) {
  HeaderInfo info;
  std::vector<std::string_view> tokens;
  split_fields(line, tokens);
  for (std::string_view t : tokens) info.names.push_back(token_name(t));
  // Once this loop has passed, the lookups below cannot miss, so their results index tokens
  // without another check.
  for (std::string_view name : REQUIRED) {
    if (find_name(info.names, name) == info.names.size()) {
      return fail(ToolError::Refused{
          fmt::format("a .PosL header must name a {} column: {}", name, quote_text(line))});
    }
  }
  std::optional<LinearUnit> file_unit;
  // Easting comes first and sets the file's unit; the other three are compared with it. That is
  // why the mixed-units message can name Easting as the reference.
  for (std::string_view name : {"Easting", "Northing", "Height", "H_Ell"}) {
    const std::string_view token = tokens[find_name(info.names, name)];
    const std::size_t open = token.find('(');
    // Refuses "Height", "Height(" and "Height(m". What passes has at least two characters from the
    // bracket on, so the length below cannot wrap: "Height(m)" has size 9 and open 6, which leaves
    // 1 character.
    if (open == std::string_view::npos || open + 1 == token.size() || token.back() != ')') {
      return fail(ToolError::Refused{
          fmt::format("the .PosL {} column carries no unit: {}", name, quote_text(line))});
    }
    const std::string_view text = token.substr(open + 1, token.size() - open - 2);
    const std::optional<LinearUnit> known = linear_unit_from_symbol(text);
    if (!known) {
      return fail(ToolError::Refused{fmt::format(
          "the .PosL header declares its linear unit as {}, which Kestry has never seen",
          quote_text(text))});
    }
    const LinearUnit unit = *known;
    if (!file_unit) {
      file_unit = unit;
    } else if (unit != *file_unit) {
      return fail(
          ToolError::Refused{fmt::format("the .PosL header mixes units: Easting is {} and {} is {}",
                                         linear_unit_symbol(*file_unit),
                                         name,
                                         linear_unit_symbol(unit))});
    }
  }
  // Set by now: the first pass of the loop either stored a unit or returned.
  info.unit = *file_unit;
  for (std::size_t i = 0; i < READ_ORDER.size(); ++i) {
    info.index[i] = find_name(info.names, READ_ORDER[i]);
  }
  return info;
}

// Plain decimals of at most 15 significant digits and 22 fraction digits, the whole of a
// trajectory file, read exactly: the digits and the power of ten are both exact doubles, so
// their quotient is the correctly rounded value. Anything else goes to the general reader.
std::optional<double> fast_decimal(std::string_view t) {
  // 1e22 is the largest power of ten that a double holds exactly, which sets the fraction limit.
  // Fifteen digits stay below 2^53, so the mantissa converts exactly too.
  static constexpr double POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                     1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  std::uint64_t mantissa = 0;
  int digits = 0;
  int significant = 0;
  int fraction = -1;  // digits after the point, -1 before one is seen
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
      ++digits;
      // Leading zeros are free. "0.00123" counts 3 significant and 5 fraction digits and becomes
      // 123 / 1e5.
      if (mantissa != 0) ++significant;
      if (fraction >= 0) ++fraction;
      // Tested at each digit, so the mantissa has at most 16 digits when this returns and cannot
      // overflow 64 bits. An empty result is no error; it hands the text to the general reader.
      if (significant > 15 || fraction > 22) return std::nullopt;
    } else if (c == '.' && fraction < 0) {
      fraction = 0;
    } else {
      // A second point, an exponent, or letters as in "nan" end up here.
      return std::nullopt;
    }
  }
  // Catches an empty field, a lone sign and a lone point. "5." and ".5" do have a digit and are
  // read.
  if (digits == 0) return std::nullopt;
  const double value = static_cast<double>(mantissa) / POW10[fraction < 0 ? 0 : fraction];
  return negative ? -value : value;
}

// Tries the fast path first and the general reader second. The second reader's own error is
// dropped for one that names the column and line. The index must lie within fields.
Result<double> column_at(std::span<const std::string_view> fields,
                         std::size_t index,
                         const fs::path& path,
                         std::uint32_t line,
                         std::string_view column) {
  if (auto fast = fast_decimal(fields[index])) return *fast;
  auto value = parse_finite_number(fields[index]);
  if (!value) {
    return std::unexpected(
        project_errors::parse(path, line, fmt::format("{} is not a number", column)));
  }
  return *value;
}

}  // namespace

// Names are compared whole, so header_names must hold them without their units. The column must be
// among them, and the row must have at least as many fields as the header; neither is checked
// here.
Result<std::pair<double, std::string_view>> posl_column_value(
    std::span<const std::string_view> fields,
    std::span<const std::string_view> header_names,
    const fs::path& path,
    std::uint32_t line,
    std::string_view column) {
  const std::size_t index = find_name(header_names, column);
  auto value = column_at(fields, index, path, line, column);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::pair{*value, fields[index]};
}

namespace {

// The rows of one run of whole lines, numbered from 1 within the run, written into `out`
// (one slot per line is enough). Reading stops at the first defect; the rows before it are
// kept so that the caller can order the errors of several runs.
struct RowRun {
  std::size_t samples = 0;           // slots of `out` written
  std::uint32_t lines = 0;           // lines read, up to the defect's
  std::uint32_t first_row_line = 0;  // line of the first sample
  std::optional<ToolError> error;    // a Parse error at a line of this run
};

// Packs the samples at the front of `out`: a blank line uses up a line number but no slot. The
// time order is checked within the run; the step from the previous run is left to parse_posl.
RowRun parse_rows(std::string_view text,
                  const HeaderInfo& header,
                  const fs::path& path,
                  std::span<PoslSample> out) {
  RowRun run;
  const std::size_t token_count = header.names.size();
  const auto& idx = header.index;
  const LinearUnit unit = header.unit;
  LineReader lines(text);
  std::string_view line;
  std::vector<std::string_view> fields;
  fields.reserve(token_count + 4);
  std::array<double, 10> v{};
  // Moves `run` out, so it must not be used after a call; each caller returns the result at once.
  auto stop = [&](ToolError error) {
    run.lines = lines.line_number();
    run.error = std::move(error);
    return std::move(run);
  };
  while (lines.next(line)) {
    if (trim_white_space(line).empty()) continue;
    const std::uint32_t n = lines.line_number();
    split_fields(line, fields);
    // The idx positions are below token_count, so this check keeps the column reads in range.
    // Extra fields at the end of a row are allowed and ignored.
    if (fields.size() < token_count) {
      return stop(project_errors::parse(path,
                                        n,
                                        fmt::format("{} columns, expected at least {}",
                                                    format_uint(fields.size()),
                                                    format_uint(token_count))));
    }
    for (std::size_t c = 0; c < READ_ORDER.size(); ++c) {
      auto value = column_at(fields, idx[c], path, n, READ_ORDER[c]);
      if (!value) return stop(std::move(value.error()));
      v[c] = *value;
    }
    // An equal time stops the run as well as an earlier one: 100.5 after 100.5 is a defect.
    // Strictly rising times also mean that two neighbouring samples have a nonzero interval to
    // divide by.
    if (run.samples > 0 && !(v[GpsTime] > out[run.samples - 1].gps_time)) {
      return stop(project_errors::parse(
          path,
          n,
          fmt::format("GPSTime {} does not advance past the previous row's {}",
                      format_shortest(v[GpsTime]),
                      format_shortest(out[run.samples - 1].gps_time))));
    }
    if (run.samples == 0) run.first_row_line = n;
    // Stays within `out` because the slice has a slot for each line, and a line gives at most one
    // sample.
    PoslSample& s = out[run.samples++];
    s.gps_time_text = fields[idx[GpsTime]];
    s.easting_text = fields[idx[Easting]];
    s.northing_text = fields[idx[Northing]];
    s.height_text = fields[idx[Height]];
    s.gps_time = v[GpsTime];
    s.easting = Length{v[Easting], unit};
    s.northing = Length{v[Northing], unit};
    s.height = Length{v[Height], unit};
    s.h_ell = Length{v[HEll], unit};
    s.latitude = v[Latitude];
    s.longitude = v[Longitude];
    s.roll = v[Roll];
    s.pitch = v[Pitch];
    s.heading = v[Heading];
  }
  run.lines = lines.line_number();
  return run;
}

// The number of lines of a run of text under the line rules (a final line feed starts none).
std::size_t line_count(std::string_view text) {
  const auto feeds = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// Long trajectories are read in runs of whole lines on the worker pool; the result is the
// same as one pass, whatever the thread count.
constexpr std::size_t RUN_BYTES = std::size_t{4} << 20;

std::vector<std::string_view> split_runs(std::string_view body) {
  std::vector<std::string_view> runs;
  while (!body.empty()) {
    std::size_t end = std::min(body.size(), RUN_BYTES);
    if (end < body.size()) {
      // Searching from end - 1 keeps a cut that already falls right after a line feed. With a
      // limit of 4, "ab\ncd\nef" would give "ab\ncd\n" and "ef". A run can therefore exceed
      // RUN_BYTES, and a long line stays in one piece.
      const std::size_t lf = body.find('\n', end - 1);
      end = lf == std::string_view::npos ? body.size() : lf + 1;
    }
    runs.push_back(body.substr(0, end));
    body.remove_prefix(end);
  }
  return runs;
}

void shift_line(ToolError& error, std::uint32_t offset) {
  if (auto* p = std::get_if<ToolError::Parse>(&error.value)) p->line += offset;
}

}  // namespace

Result<PoslFile> parse_posl(std::string_view text, const fs::path& path) {
  // UTF-8 is checked run by run: runs end after a line feed, which no multi-byte character
  // contains, so the first fault and its index are those of one check over the whole text.
  const std::vector<std::string_view> all = split_runs(text);
  const std::vector<std::optional<Utf8Error>> faults =
      parallel_map(all.size(), [&](std::size_t i) { return find_utf8_error(all[i]); });
  // The checks ran in parallel, but this walk is in file order, so the first fault in the file is
  // the one reported.
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!faults[i]) continue;
    Utf8Error fault = *faults[i];
    // The run is a view into text, so the pointer difference is its start. A fault at 5 in a run
    // starting at 1000 is at 1005.
    fault.valid_up_to += static_cast<std::size_t>(all[i].data() - text.data());
    return std::unexpected(
        project_errors::parse(path, 1, "not valid UTF-8: " + format_utf8_error(fault)));
  }
  LineReader lines(text);
  std::string_view line;
  // Empty text is treated as an empty header line, which then fails for the first required column.
  if (!lines.next(line)) line = {};
  auto header = parse_header(line);
  if (!header) {
    return std::unexpected(project_errors::parse(path, 1, format_tool_error(header.error())));
  }
  const std::size_t lf = text.find('\n');
  // A file of one line has an empty body, hence no runs, and is refused at the end for too few
  // samples.
  const std::string_view body =
      lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
  const std::vector<std::string_view> pieces = split_runs(body);
  // Every run writes straight into its own slice of the one sample list (a slot per line),
  // and the slots of blank lines are closed up afterwards.
  const std::vector<std::size_t> counts =
      parallel_map(pieces.size(), [&](std::size_t i) { return line_count(pieces[i]); });
  // Running totals of the line counts: counts 3 and 2 give 0, 3, 5. Run i owns the slots from
  // slice[i] up to slice[i + 1], and the last entry is the total.
  std::vector<std::size_t> slice(pieces.size() + 1, 0);
  for (std::size_t i = 0; i < pieces.size(); ++i) slice[i + 1] = slice[i] + counts[i];
  PoslFile file;
  file.unit = header->unit;
  // Sized before the runs start, because growing the vector later would invalidate their spans.
  // The slices do not overlap, so the runs can write at the same time without a lock.
  file.samples.resize(slice.back());
  auto run_at = [&](std::size_t i) {
    return parse_rows(pieces[i],
                      *header,
                      path,
                      std::span(file.samples).subspan(slice[i], slice[i + 1] - slice[i]));
  };
  std::vector<RowRun> runs;
  // A single run is parsed on the calling thread, without the pool.
  if (pieces.size() == 1) {
    runs.push_back(run_at(0));
  } else if (pieces.size() > 1) {
    runs = parallel_map(pieces.size(), run_at);
  }

  // The first `kept` samples are the accepted rows, packed and in rising time order, after each
  // pass of the loop below.
  std::size_t kept = 0;
  std::uint32_t offset = 1;  // the header line
  for (std::size_t i = 0; i < runs.size(); ++i) {
    RowRun& r = runs[i];
    const std::size_t from = slice[i];
    // Comes before the run's own error because the first sample lies on an earlier line than the
    // defect. Testing kept rather than i also covers earlier runs that held nothing but blank
    // lines.
    if (r.samples > 0 && kept > 0 &&
        !(file.samples[from].gps_time > file.samples[kept - 1].gps_time)) {
      return std::unexpected(project_errors::parse(
          path,
          offset + r.first_row_line,
          fmt::format("GPSTime {} does not advance past the previous row's {}",
                      format_shortest(file.samples[from].gps_time),
                      format_shortest(file.samples[kept - 1].gps_time))));
    }
    if (r.error) {
      shift_line(*r.error, offset);
      return std::unexpected(std::move(*r.error));
    }
    // Closes the gap left by blank lines. If run 0 had 3 lines and 2 samples, run 1 starts at slot
    // 3 and moves to slot 2. The target lies before the source, so a forward move is right even
    // where they overlap.
    if (from != kept) {
      std::move(file.samples.begin() + static_cast<std::ptrdiff_t>(from),
                file.samples.begin() + static_cast<std::ptrdiff_t>(from + r.samples),
                file.samples.begin() + static_cast<std::ptrdiff_t>(kept));
    }
    kept += r.samples;
    // A run that gets here was read to its end, so its count covers its blank lines too.
    offset += r.lines;
  }
  file.samples.resize(kept);
  if (file.samples.size() < 2) {
    return std::unexpected(
        project_errors::parse(path, 1, "a trajectory needs at least two samples"));
  }
  return file;
}

Result<PoslFile> read_posl(const fs::path& path) {
  auto text = read_file_bytes(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_posl(*text, path);
}

// Each angle carries an offset, a multiple of 360, that lasts until the next jump. Headings 350,
// 359, 1, 3 become 350, 359, 361, 363: at 1 the step is 1 - 359 = -358, which raises the offset by
// 360, and at 3 the step is 2.
UnwrappedAttitude unwrap_posl_attitude(std::span<const PoslSample> samples) {
  UnwrappedAttitude series;
  series.samples = samples;
  series.roll.resize(samples.size());
  series.pitch.resize(samples.size());
  series.heading.resize(samples.size());
  // One pass over the samples for the three series: the samples are large records, so
  // walking them once matters for long trajectories.
  std::array<double, 3> offset{};
  std::array<double*, 3> out = {series.roll.data(), series.pitch.data(), series.heading.data()};
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::array<double, 3> v = {samples[i].roll, samples[i].pitch, samples[i].heading};
    for (std::size_t a = 0; a < 3; ++a) {
      if (i > 0) {
        const double d = offset[a] + v[a] - out[a][i - 1];
        if (d > 180.0) {
          // Takes out several turns at once: a step of 750 gives floor(930 / 360) = 2, so 720
          // comes off and 30 remains. A step of exactly 180 is left alone, while -180 becomes
          // +180.
          offset[a] -= std::floor((d + 180.0) / 360.0) * 360.0;
        } else if (d <= -180.0) {
          offset[a] += std::floor((180.0 - d) / 360.0) * 360.0;
        }
      }
      out[a][i] = v[a] + offset[a];
    }
  }
  return series;
}

std::optional<PoslPose> interpolate_posl(const UnwrappedAttitude& series, double epoch_s) {
  const auto samples = series.samples;
  const std::size_t n = samples.size();
  // NaN needs its own test because both comparisons are false for it. The first and last sample
  // times count as inside.
  if (n == 0 || std::isnan(epoch_s) || epoch_s < samples.front().gps_time ||
      epoch_s > samples.back().gps_time) {
    return std::nullopt;
  }
  const std::size_t k = static_cast<std::size_t>(
      std::upper_bound(samples.begin(),
                       samples.end(),
                       epoch_s,
                       [](double t, const PoslSample& s) { return t < s.gps_time; }) -
      samples.begin());
  // k is the first sample after the epoch. For times 100, 101, 102, epoch 100.25 gives samples 0
  // and 1 with f = 0.25. Epoch 102 gives k = 3, which is cut to 2, so the last interval is used
  // with f = 1.
  const std::size_t hi = std::min(n - 1, k);
  // A single sample has no interval: it is its own pose.
  const std::size_t lo = hi == 0 ? 0 : hi - 1;
  const double dt = samples[hi].gps_time - samples[lo].gps_time;
  const double f = dt > 0.0 ? (epoch_s - samples[lo].gps_time) / dt : 0.0;
  auto lerp = [f](double a, double b) { return a + f * (b - a); };
  const PoslSample& a = samples[lo];
  const PoslSample& b = samples[hi];
  PoslPose pose;
  // The samples are in the file's unit; the pose is in metres.
  pose.easting_m = lerp(to_metres(a.easting), to_metres(b.easting));
  pose.northing_m = lerp(to_metres(a.northing), to_metres(b.northing));
  pose.height_m = lerp(to_metres(a.height), to_metres(b.height));
  // Uses the unwrapped angles: halfway between 359 and 361 is 360, where the raw 359 and 1 would
  // give 180. The result may lie outside one turn.
  pose.roll_deg = lerp(series.roll[lo], series.roll[hi]);
  pose.pitch_deg = lerp(series.pitch[lo], series.pitch[hi]);
  pose.heading_deg = lerp(series.heading[lo], series.heading[hi]);
  return pose;
}

}  // namespace kestry
