#include "project/wkt_unit.h"

namespace kestry {

std::optional<std::string> wkt_linear_unit_name(std::string_view wkt) {
  constexpr std::string_view TOKEN = "UNIT[\"";
  std::optional<std::string> result;
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = wkt.find(TOKEN, pos);
    if (hit == std::string_view::npos) return result;
    const std::size_t start = hit + TOKEN.size();
    const std::size_t close = wkt.find('"', start);
    // An unclosed name makes the whole text unreadable for this purpose, even when an
    // earlier element was complete: a truncated WKT must not report a stale unit.
    if (close == std::string_view::npos) return std::nullopt;
    result = std::string(wkt.substr(start, close - start));
    pos = close;
  }
}

}  // namespace kestry
