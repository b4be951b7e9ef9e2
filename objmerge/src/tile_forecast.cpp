#include "tile_forecast.h"

#include "base/utf8.h"
#include "line_reader.h"
#include "smoothing.h"

#include <algorithm>

namespace objmerge {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

class Forecaster {
 public:
  // False when the line takes the tile beyond what the forecast follows.
  bool line(std::string_view s) {
    // The two commonest shapes first: a face, and a vertex kind at the start of the line.
    const std::size_t n = s.size();
    if (n >= 2 && s[1] == ' ') {
      if (s[0] == 'f') return true;
      if (s[0] == 'v') {
        ++f_.vertices;
        return true;
      }
    }
    std::size_t i = 0;
    while (i < n && is_space(s[i])) ++i;
    if (i == n) return true;
    std::size_t k = i;
    while (k < n && !is_space(s[k])) ++k;
    const std::string_view keyword = s.substr(i, k - i);
    if (keyword == "v") {
      ++f_.vertices;
    } else if (keyword == "vt") {
      ++f_.texture_coordinates;
    } else if (keyword == "vn") {
      ++f_.normals;
    } else if (keyword == "s") {
      const std::string_view rest = k < n ? s.substr(k + 1) : std::string_view();
      if (!kestry::is_valid_utf8(rest)) return false;
      const auto group = smoothing_group(kestry::trim_white_space(rest));
      if (!group) return false;
      f_.largest_smoothing_group = std::max(f_.largest_smoothing_group, *group);
    }
    return true;
  }
  const TileForecast& forecast() const { return f_; }

 private:
  TileForecast f_;
};

}  // namespace

std::optional<TileForecast> forecast_tile(ByteSource& in) {
  LineReader reader(in);
  Forecaster forecaster;
  bool first = true;
  while (true) {
    std::string_view line;
    auto got = reader.next(line);
    if (!got) return std::nullopt;
    if (!*got) break;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A continuation joins lines into one statement; rare enough to leave to the rewriter.
    if (!line.empty() && line.back() == '\\') return std::nullopt;
    if (first) {
      first = false;
      if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    }
    if (!forecaster.line(line)) return std::nullopt;
  }
  return forecaster.forecast();
}

std::optional<TileForecast> forecast_tile(const std::filesystem::path& obj) {
  auto in = FileSource::open(obj);
  if (!in) return std::nullopt;
  return forecast_tile(**in);
}

std::optional<TileCounts> totals_after(const TileCounts& before, const TileForecast& forecast) {
  TileCounts after = before;
  after.vertices += forecast.vertices;
  after.texture_coordinates += forecast.texture_coordinates;
  after.normals += forecast.normals;
  // Group 0 is no smoothing and lifts nothing; any other group n is written as n plus the
  // base, so the largest one sets the next base.
  if (forecast.largest_smoothing_group != 0 &&
      __builtin_add_overflow(
          before.max_smoothing_group, forecast.largest_smoothing_group, &after.max_smoothing_group)) {
    return std::nullopt;
  }
  return after;
}

bool same_offsets(const TileCounts& a, const TileCounts& b) {
  return a.vertices == b.vertices && a.texture_coordinates == b.texture_coordinates &&
         a.normals == b.normals && a.max_smoothing_group == b.max_smoothing_group;
}

}  // namespace objmerge
