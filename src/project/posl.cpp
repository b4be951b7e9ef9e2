#include "project/posl.h"

#include "base/number_text.h"
#include "base/utf8.h"
#include "geo/finite_number.h"
#include "project/errors.h"
#include "project/export_files.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include <fmt/format.h>

namespace kestry {

namespace {

namespace fs = std::filesystem;

// Checked in this order; the first missing one is named.
constexpr std::array<std::string_view, 10> REQUIRED = {
    "GPSTime", "Latitude", "Longitude", "H_Ell", "Roll",
    "Pitch",   "Heading",  "Easting",   "Northing", "Height"};

// Read in this order; the first that does not read is named.
enum Col { GpsTime, Easting, Northing, Height, Latitude, Longitude, HEll, Roll, Pitch, Heading };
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

std::string_view token_name(std::string_view token) {
  return token.substr(0, token.find('('));
}

std::size_t find_name(std::span<const std::string_view> names, std::string_view column) {
  return static_cast<std::size_t>(std::find(names.begin(), names.end(), column) - names.begin());
}

std::string_view unit_word(LinearUnit unit) {
  return unit == LinearUnit::UsSurveyFoot ? "us-ft" : "m";
}

struct HeaderInfo {
  std::vector<std::string_view> names;  // one per token
  std::array<std::size_t, 10> index{};  // READ_ORDER -> token position
  LinearUnit unit = LinearUnit::Metre;
};

Result<HeaderInfo> parse_header(std::string_view line) {
  HeaderInfo info;
  std::vector<std::string_view> tokens;
  split_fields(line, tokens);
  for (std::string_view t : tokens) info.names.push_back(token_name(t));
  for (std::string_view name : REQUIRED) {
    if (find_name(info.names, name) == info.names.size()) {
      return fail(ToolError::Refused{
          fmt::format("a .PosL header must name a {} column: {}", name, quote_text(line))});
    }
  }
  std::optional<LinearUnit> file_unit;
  for (std::string_view name : {"Easting", "Northing", "Height", "H_Ell"}) {
    const std::string_view token = tokens[find_name(info.names, name)];
    const std::size_t open = token.find('(');
    if (open == std::string_view::npos || open + 1 == token.size() || token.back() != ')') {
      return fail(ToolError::Refused{
          fmt::format("the .PosL {} column carries no unit: {}", name, quote_text(line))});
    }
    const std::string_view text = token.substr(open + 1, token.size() - open - 2);
    LinearUnit unit;
    if (text == "m") {
      unit = LinearUnit::Metre;
    } else if (text == "us-ft") {
      unit = LinearUnit::UsSurveyFoot;
    } else {
      return fail(ToolError::Refused{fmt::format(
          "the .PosL header declares its linear unit as {}, which Kestry has never seen",
          quote_text(text))});
    }
    if (!file_unit) {
      file_unit = unit;
    } else if (unit != *file_unit) {
      return fail(ToolError::Refused{fmt::format("the .PosL header mixes units: Easting is {} and {} is {}",
                                                 unit_word(*file_unit),
                                                 name,
                                                 unit_word(unit))});
    }
  }
  info.unit = *file_unit;
  for (std::size_t i = 0; i < READ_ORDER.size(); ++i) {
    info.index[i] = find_name(info.names, READ_ORDER[i]);
  }
  return info;
}

Result<double> column_at(std::span<const std::string_view> fields,
                         std::size_t index,
                         const fs::path& path,
                         std::uint32_t line,
                         std::string_view column) {
  auto value = parse_finite_number(fields[index]);
  if (!value) {
    return std::unexpected(project_errors::parse(path, line, fmt::format("{} is not a number", column)));
  }
  return *value;
}

}  // namespace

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

Result<PoslFile> parse_posl(std::string_view text, const fs::path& path) {
  LineReader lines(text);
  std::string_view line;
  if (!lines.next(line)) line = {};
  auto header = parse_header(line);
  if (!header) {
    return std::unexpected(project_errors::parse(path, 1, format_tool_error(header.error())));
  }
  const std::size_t token_count = header->names.size();
  const auto& idx = header->index;
  const LinearUnit unit = header->unit;

  PoslFile file;
  file.unit = unit;
  file.samples.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
  std::vector<std::string_view> fields;
  fields.reserve(token_count + 4);
  std::array<double, 10> v{};
  while (lines.next(line)) {
    if (trim_white_space(line).empty()) continue;
    const std::uint32_t n = lines.line_number();
    split_fields(line, fields);
    if (fields.size() < token_count) {
      return std::unexpected(project_errors::parse(
          path,
          n,
          fmt::format("{} columns, expected at least {}",
                      format_uint(fields.size()),
                      format_uint(token_count))));
    }
    for (std::size_t c = 0; c < READ_ORDER.size(); ++c) {
      auto value = column_at(fields, idx[c], path, n, READ_ORDER[c]);
      if (!value) return std::unexpected(std::move(value.error()));
      v[c] = *value;
    }
    if (!file.samples.empty() && !(v[GpsTime] > file.samples.back().gps_time)) {
      return std::unexpected(project_errors::parse(
          path,
          n,
          fmt::format("GPSTime {} does not advance past the previous row's {}",
                      format_shortest(v[GpsTime]),
                      format_shortest(file.samples.back().gps_time))));
    }
    PoslSample& s = file.samples.emplace_back();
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
  if (file.samples.size() < 2) {
    return std::unexpected(
        project_errors::parse(path, 1, "a trajectory needs at least two samples"));
  }
  return file;
}

Result<PoslFile> read_posl(const fs::path& path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_posl(*text, path);
}

UnwrappedAttitude unwrap_posl_attitude(std::span<const PoslSample> samples) {
  UnwrappedAttitude series;
  series.samples = samples;
  auto unwrap = [&](std::vector<double>& out, double PoslSample::*angle) {
    out.reserve(samples.size());
    double offset = 0.0;
    for (const PoslSample& s : samples) {
      const double v = s.*angle;
      if (!out.empty()) {
        const double d = offset + v - out.back();
        if (d > 180.0) {
          offset -= std::floor((d + 180.0) / 360.0) * 360.0;
        } else if (d <= -180.0) {
          offset += std::floor((180.0 - d) / 360.0) * 360.0;
        }
      }
      out.push_back(v + offset);
    }
  };
  unwrap(series.roll, &PoslSample::roll);
  unwrap(series.pitch, &PoslSample::pitch);
  unwrap(series.heading, &PoslSample::heading);
  return series;
}

std::optional<PoslPose> interpolate_posl(const UnwrappedAttitude& series, double epoch_s) {
  const auto samples = series.samples;
  const std::size_t n = samples.size();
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
  const std::size_t hi = std::min(n - 1, k);
  // A single sample has no interval: it is its own pose.
  const std::size_t lo = hi == 0 ? 0 : hi - 1;
  const double dt = samples[hi].gps_time - samples[lo].gps_time;
  const double f = dt > 0.0 ? (epoch_s - samples[lo].gps_time) / dt : 0.0;
  auto lerp = [f](double a, double b) { return a + f * (b - a); };
  const PoslSample& a = samples[lo];
  const PoslSample& b = samples[hi];
  PoslPose pose;
  pose.easting_m = lerp(to_metres(a.easting), to_metres(b.easting));
  pose.northing_m = lerp(to_metres(a.northing), to_metres(b.northing));
  pose.height_m = lerp(to_metres(a.height), to_metres(b.height));
  pose.roll_deg = lerp(series.roll[lo], series.roll[hi]);
  pose.pitch_deg = lerp(series.pitch[lo], series.pitch[hi]);
  pose.heading_deg = lerp(series.heading[lo], series.heading[hi]);
  return pose;
}

}  // namespace kestry
