/*
 * Pulls single facts out of XML and WKT by plain substring search, without a parser, and maps unit
 * spellings to the typed unit. The functions share no state, and each answers with an empty
 * optional when its text lacks the form it needs. Those that take an optional string pass a
 * missing input on as a missing result, so lookups can be chained without checks in between.
 */
#include "export_text.h"

#include "base/utf8.h"
#include "geo/epsg_catalog.h"
#include "geo/grid_registry.h"

#include <array>
#include <utility>

namespace mesh_ortho {

std::optional<std::string_view> xml_element_text(std::string_view text, std::string_view name) {
  const std::string open = "<" + std::string(name) + ">";
  const std::string close = "</" + std::string(name) + ">";
  const auto start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const auto body = start + open.size();
  // Searching from the body on skips a closing tag that stands before the opening one:
  // "</SRS><SRS>b</SRS>" gives "b".
  const auto end = text.find(close, body);
  if (end == std::string_view::npos) return std::nullopt;
  // The view points into the caller's text, so it lives only as long as that buffer.
  return text.substr(body, end - body);
}

std::optional<std::string> wkt_linear_unit(const std::optional<std::string>& wkt) {
  if (!wkt) return std::nullopt;
  std::optional<std::string> result;
  std::string_view rest = *wkt;
  // ANGLEUNIT[" contains this mark too, so an angle unit is also found; it loses only when a later
  // unit follows it.
  static constexpr std::string_view MARK = "UNIT[\"";
  while (true) {
    const auto at = rest.find(MARK);
    if (at == std::string_view::npos) return result;
    const auto name_start = at + MARK.size();
    const auto close = rest.find('"', name_start);
    // An unclosed last name also discards the names found before it.
    if (close == std::string_view::npos) return std::nullopt;
    result = std::string(rest.substr(name_start, close - name_start));
    // Going on from the closing quote guarantees progress, even after an empty name.
    rest = rest.substr(close);
  }
}

std::optional<std::string> wkt_crs_name(std::string_view wkt) {
  const std::string_view text = kestry::trim_white_space(wkt);
  const auto open = text.find('[');
  if (open == std::string_view::npos || open == 0) return std::nullopt;
  // Only capitals, digits and underscores may precede the bracket, so prose or a blank before it
  // gives no name.
  for (char c : text.substr(0, open)) {
    if (!((c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9'))) return std::nullopt;
  }
  if (open + 1 >= text.size() || text[open + 1] != '"') return std::nullopt;
  const auto close = text.find('"', open + 2);
  // For PROJCS["x"] the bracket is at 6, the name starts at 8 and the quote is at 9, giving one
  // character; a quote already at 8 means an empty name, which counts as none.
  if (close == std::string_view::npos || close == open + 2) return std::nullopt;
  return std::string(text.substr(open + 2, close - open - 2));
}

std::optional<std::uint32_t> srs_epsg_code(const std::optional<std::string>& srs) {
  if (!srs) return std::nullopt;
  // A bare number is no system name: only the prefixed form counts.
  return kestry::parse_named_code(*srs);
}

std::optional<kestry::GridUnit> parse_linear_unit_name(std::string_view name) {
  const std::string_view trimmed = kestry::trim_white_space(name);
  if (trimmed.empty()) return std::nullopt;
  std::string key(trimmed);
  // Folding is ASCII only and so independent of the locale: "Foot_US" becomes "foot us".
  for (char& c : key) {
    if (c == '_') c = ' ';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  using kestry::GridUnit;
  // Entries must be in the folded form, lower case with blanks for underscores, or no key can
  // equal them.
  static constexpr std::array<std::pair<std::string_view, GridUnit>, 17> NAMES = {{
      {"m", GridUnit::Metre},
      {"metre", GridUnit::Metre},
      {"meter", GridUnit::Metre},
      {"metres", GridUnit::Metre},
      {"meters", GridUnit::Metre},
      {"us-ft", GridUnit::UsSurveyFoot},
      {"foot us", GridUnit::UsSurveyFoot},
      {"feet us", GridUnit::UsSurveyFoot},
      {"us foot", GridUnit::UsSurveyFoot},
      {"us survey foot", GridUnit::UsSurveyFoot},
      {"us survey feet", GridUnit::UsSurveyFoot},
      {"ft", GridUnit::InternationalFoot},
      {"foot", GridUnit::InternationalFoot},
      {"feet", GridUnit::InternationalFoot},
      {"international foot", GridUnit::InternationalFoot},
      {"international feet", GridUnit::InternationalFoot},
      {"foot international", GridUnit::InternationalFoot},
  }};
  for (const auto& [text, unit] : NAMES) {
    if (key == text) return unit;
  }
  return std::nullopt;
}

}  // namespace mesh_ortho
