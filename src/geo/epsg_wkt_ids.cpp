#include "geo/authority_code.h"
#include "geo/epsg_catalog.h"
#include "geo/epsg_proj.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace kestry {

using namespace epsg_proj;

namespace {

struct Element {
  std::string_view keyword;
  PJ_CATEGORY category;
};

// The elements of WKT 1 and WKT 2 whose identifier names an object PROJ's database can say is
// deprecated. Units, methods and parameters are left out: GDAL writes a GeoTIFF's codes for
// these from its own tables, not from the text's identifiers.
constexpr std::array ELEMENTS = {
    Element{"PROJCS", PJ_CATEGORY_CRS},
    Element{"GEOGCS", PJ_CATEGORY_CRS},
    Element{"GEOCCS", PJ_CATEGORY_CRS},
    Element{"VERT_CS", PJ_CATEGORY_CRS},
    Element{"COMPD_CS", PJ_CATEGORY_CRS},
    Element{"PROJCRS", PJ_CATEGORY_CRS},
    Element{"PROJECTEDCRS", PJ_CATEGORY_CRS},
    Element{"BASEPROJCRS", PJ_CATEGORY_CRS},
    Element{"GEOGCRS", PJ_CATEGORY_CRS},
    Element{"GEOGRAPHICCRS", PJ_CATEGORY_CRS},
    Element{"BASEGEOGCRS", PJ_CATEGORY_CRS},
    Element{"GEODCRS", PJ_CATEGORY_CRS},
    Element{"GEODETICCRS", PJ_CATEGORY_CRS},
    Element{"BASEGEODCRS", PJ_CATEGORY_CRS},
    Element{"VERTCRS", PJ_CATEGORY_CRS},
    Element{"VERTICALCRS", PJ_CATEGORY_CRS},
    Element{"BASEVERTCRS", PJ_CATEGORY_CRS},
    Element{"COMPOUNDCRS", PJ_CATEGORY_CRS},
    Element{"DATUM", PJ_CATEGORY_DATUM},
    Element{"GEODETICDATUM", PJ_CATEGORY_DATUM},
    Element{"TRF", PJ_CATEGORY_DATUM},
    Element{"VERT_DATUM", PJ_CATEGORY_DATUM},
    Element{"VDATUM", PJ_CATEGORY_DATUM},
    Element{"VERTICALDATUM", PJ_CATEGORY_DATUM},
    Element{"VRF", PJ_CATEGORY_DATUM},
    Element{"ENSEMBLE", PJ_CATEGORY_DATUM_ENSEMBLE},
    Element{"SPHEROID", PJ_CATEGORY_ELLIPSOID},
    Element{"ELLIPSOID", PJ_CATEGORY_ELLIPSOID},
    Element{"PRIMEM", PJ_CATEGORY_PRIME_MERIDIAN},
    Element{"PRIMEMERIDIAN", PJ_CATEGORY_PRIME_MERIDIAN},
    Element{"CONVERSION", PJ_CATEGORY_COORDINATE_OPERATION},
    Element{"DERIVINGCONVERSION", PJ_CATEGORY_COORDINATE_OPERATION},
};

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

bool same_letters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

std::optional<PJ_CATEGORY> category_of(std::string_view keyword) {
  for (const Element& e : ELEMENTS) {
    if (same_letters(e.keyword, keyword)) return e.category;
  }
  return std::nullopt;
}

// The end of the quoted text that starts at `open`: WKT 2 writes a quote inside as two.
std::size_t quote_end(std::string_view text, std::size_t open) {
  std::size_t i = open + 1;
  while (i < text.size()) {
    if (text[i] != '"') {
      ++i;
    } else if (i + 1 < text.size() && text[i + 1] == '"') {
      i += 2;
    } else {
      return i;
    }
  }
  return text.size();
}

void skip_blanks(std::string_view text, std::size_t& i) {
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
}

// The code of an identifier's body, `"EPSG","4140"]` or `"EPSG",4140,URI[...]]`; none for
// another authority or a code that is not a number.
std::optional<std::uint32_t> epsg_code_of(std::string_view body) {
  std::size_t i = 0;
  skip_blanks(body, i);
  if (i >= body.size() || body[i] != '"') return std::nullopt;
  const std::size_t authority_end = quote_end(body, i);
  if (!same_letters(body.substr(i + 1, authority_end - i - 1), "EPSG")) return std::nullopt;
  i = authority_end + 1;
  skip_blanks(body, i);
  if (i >= body.size() || body[i] != ',') return std::nullopt;
  ++i;
  skip_blanks(body, i);
  const bool quoted = i < body.size() && body[i] == '"';
  if (quoted) ++i;
  const std::size_t start = i;
  while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i])) != 0) ++i;
  if (quoted && (i >= body.size() || body[i] != '"')) return std::nullopt;
  const std::string digits(body.substr(start, i - start));
  return code_number(digits.c_str());
}

bool deprecated(PJ_CATEGORY category, std::uint32_t code) {
  const std::string text = std::to_string(code);
  const Obj obj(proj_create_from_database(context(), "EPSG", text.c_str(), category, 0, nullptr));
  return obj && proj_is_deprecated(obj.get()) != 0;
}

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Where an element opens: its keyword, where that starts, and its bracket.
struct Open {
  std::string_view keyword;
  std::size_t start = 0;
  std::size_t bracket = 0;
};

// The AUTHORITY and ID elements of `wkt` that carry a deprecated EPSG code, or name a system by
// one of `others`, each with the comma and blanks before it, in text order.
std::vector<Span> misleading_ids(std::string_view wkt, const std::vector<std::uint32_t>& others) {
  std::vector<Span> spans;
  std::vector<Open> open;  // the elements the scan stands in, outermost first
  std::size_t word_start = 0;
  std::size_t word_end = 0;
  for (std::size_t i = 0; i < wkt.size(); ++i) {
    const char c = wkt[i];
    if (c == '"') {
      i = quote_end(wkt, i);
      word_start = word_end = i + 1;
    } else if (word_char(c)) {
      if (word_end != i) word_start = i;
      word_end = i + 1;
    } else if (c == '[' || c == '(') {
      open.push_back({wkt.substr(word_start, word_end - word_start), word_start, i});
      word_start = word_end = i + 1;
    } else if (c == ']' || c == ')') {
      if (open.empty()) continue;
      const Open element = open.back();
      open.pop_back();
      word_start = word_end = i + 1;
      if (open.empty() ||
          !(same_letters(element.keyword, "AUTHORITY") || same_letters(element.keyword, "ID"))) {
        continue;
      }
      const auto category = category_of(open.back().keyword);
      const auto code = epsg_code_of(wkt.substr(element.bracket + 1, i - element.bracket));
      if (!category || !code) continue;
      const bool other = *category == PJ_CATEGORY_CRS &&
                         std::find(others.begin(), others.end(), *code) != others.end();
      if (!other && !deprecated(*category, *code)) continue;
      std::size_t begin = element.start;
      while (begin > 0 && std::isspace(static_cast<unsigned char>(wkt[begin - 1])) != 0) --begin;
      if (begin > 0 && wkt[begin - 1] == ',') --begin;
      spans.push_back({begin, i + 1});
    } else if (std::isspace(static_cast<unsigned char>(c)) == 0) {
      word_start = word_end = i + 1;
    }
  }
  std::sort(
      spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  return spans;
}

}  // namespace

namespace {

std::string without_spans(std::string_view wkt, const std::vector<Span>& spans) {
  std::string out;
  std::size_t from = 0;
  for (const Span& span : spans) {
    out.append(wkt.substr(from, span.begin - from));
    from = span.end;
  }
  out.append(wkt.substr(from));
  return out;
}

}  // namespace

std::string wkt_without_deprecated_ids(std::string_view wkt) {
  return without_spans(wkt, misleading_ids(wkt, {}));
}

std::string wkt_without_misleading_ids(std::string_view wkt) {
  const auto others = wkt_other_system_codes(wkt);
  std::string kept = without_spans(wkt, misleading_ids(wkt, others));
  if (others.empty() || wkt_has_axis(kept)) return kept;
  // Without its code the text is read alike, and PROJ's WKT 1 of it spells out the axes.
  const Obj obj(proj_create_from_wkt(context(), kept.c_str(), nullptr, nullptr, nullptr));
  const char* const options[] = {"MULTILINE=NO", nullptr};
  const char* text = obj ? proj_as_wkt(context(), obj.get(), PJ_WKT1_GDAL, options) : nullptr;
  if (text == nullptr || !wkt_has_axis(text)) return kept;
  return std::string(text);
}

}  // namespace kestry
