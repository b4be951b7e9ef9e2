/*
 * Decides through PROJ whether the EPSG code a WKT text carries is the system the text describes,
 * and if not, which code is. The list of mismatched codes is the base: the single-answer lookup
 * takes its first entry and adds name and differences, and the search for the true code rejects
 * whatever the list holds. Both the list and that search keep their answers per text in static
 * maps, each with its own mutex. The remaining functions rewrite a text with its axes or put a
 * mismatch into words.
 */
#include "geo/authority_code.h"

#include "geo/epsg_proj.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kestry {

using namespace epsg_proj;

namespace {

// The EPSG code an object's own identifier names; none for another authority or none at all.
std::optional<std::uint32_t> id_code(const Obj& obj) {
  if (!obj) return std::nullopt;
  const char* auth = proj_get_id_auth_name(obj.get(), 0);
  // The null test has to come first, since a string_view cannot be built from a null pointer.
  if (auth == nullptr || std::string_view(auth) != "EPSG") return std::nullopt;
  return code_number(proj_get_id_code(obj.get(), 0));
}

// Whether the code an element names is another system than the element, as the catalog
// compares a code with a text: axis order aside only as GIS programs read the axes.
bool names_other_system(const Obj& element, std::uint32_t code) {
  const Obj named = from_code(code);
  // A code PROJ does not hold names nothing a GIS could read in the text's place; a deprecated
  // one is read as its replacement, which has a road of its own.
  if (!named || proj_is_deprecated(named.get()) != 0) return false;
  // One agreeing comparison is enough to call the two one system; a code is reported only when all
  // three fail.
  return !(equivalent(named, element) || rounded_same(element, named) ||
           same_grid_by_numbers(named, element));
}

}  // namespace

// Scans the characters without parsing, so it also answers for a text PROJ cannot read. The
// keyword counts in either case, with blanks allowed before its bracket: AXIS["X",EAST] and axis (
// both do.
bool wkt_has_axis(std::string_view wkt) {
  for (std::size_t at = wkt.find_first_of("Aa"); at != std::string_view::npos;
       at = wkt.find_first_of("Aa", at + 1)) {
    // The A must begin a word: in MYAXIS[ it follows a letter and is passed over. The casts here
    // and below matter because the cctype functions are undefined for negative char values.
    if (at > 0 &&
        (std::isalnum(static_cast<unsigned char>(wkt[at - 1])) != 0 || wkt[at - 1] == '_')) {
      continue;
    }
    std::string word;
    // Near the end of the text the word comes out shorter than four letters and cannot match; the
    // later bounds test on the position after it covers the same case.
    for (std::size_t i = at; i < wkt.size() && i < at + 4; ++i) {
      word += static_cast<char>(std::toupper(static_cast<unsigned char>(wkt[i])));
    }
    std::size_t after = at + 4;
    while (after < wkt.size() && std::isspace(static_cast<unsigned char>(wkt[after])) != 0) {
      ++after;
    }
    if (word == "AXIS" && after < wkt.size() && (wkt[after] == '[' || wkt[after] == '(')) {
      return true;
    }
  }
  return false;
}

std::vector<std::uint32_t> wkt_other_system_codes(std::string_view wkt) {
  static std::mutex lock;
  static std::map<std::string, std::vector<std::uint32_t>> memo;
  return remembered(memo, lock, std::string(wkt), [&] {
    std::vector<std::uint32_t> codes;
    const Obj whole = from_wkt(wkt);
    if (!whole) return codes;
    // Parsed a second time because grid_of is handed an object of its own, while the whole system
    // is still needed below.
    const Obj grid = grid_of(from_wkt(wkt));
    if (const auto code = id_code(grid); code && names_other_system(grid, *code)) {
      codes.push_back(*code);
    }
    // The grid and the whole system can carry the same code, as when the text is a plain projected
    // system; the search keeps it from being listed twice and skips a second comparison.
    if (const auto code = id_code(whole);
        code && std::find(codes.begin(), codes.end(), *code) == codes.end() &&
        names_other_system(whole, *code)) {
      codes.push_back(*code);
    }
    return codes;
  });
}

std::optional<OtherSystemCode> wkt_names_other_code(std::string_view wkt) {
  const auto codes = wkt_other_system_codes(wkt);
  if (codes.empty()) return std::nullopt;
  OtherSystemCode other;
  // The grid's code comes first in the list, so it wins where the whole system's code is wrong as
  // well.
  other.code = codes.front();
  // A code the catalog does not find keeps an empty name, and other_code_text then writes the
  // number alone.
  if (const auto found = find_epsg_crs(other.code)) other.name = found->name;
  other.differences = epsg_differences(other.code, wkt);
  other.axisless = !wkt_has_axis(wkt);
  return other;
}

namespace {

// The projection method PROJ reads a grid with, by name.
std::optional<std::string> method_name(const Obj& grid) {
  // A geographic system, for one, has no projection method; the empty answer ends text_system_code
  // before its database search.
  if (!grid || proj_get_type(grid.get()) != PJ_TYPE_PROJECTED_CRS) return std::nullopt;
  const Obj conversion(proj_crs_get_coordoperation(context(), grid.get()));
  const char* name = nullptr;
  if (!conversion ||
      !proj_coordoperation_get_method_info(context(), conversion.get(), &name, nullptr, nullptr) ||
      name == nullptr) {
    return std::nullopt;
  }
  // Copied out, because the name belongs to the conversion object, which is released on return.
  return std::string(name);
}

// The first projected code in force of a method that PROJ finds the very system of `grid`.
std::optional<std::uint32_t> code_of_method(const Obj& grid, const std::string& method) {
  PROJ_CRS_LIST_PARAMETERS* parameters = proj_get_crs_list_parameters_create();
  if (parameters == nullptr) return std::nullopt;
  const PJ_TYPE projected = PJ_TYPE_PROJECTED_CRS;
  // PROJ is given a pointer to the local, which therefore has to live until the query has run.
  parameters->types = &projected;
  parameters->typesCount = 1;
  parameters->allow_deprecated = 0;
  int count = 0;
  PROJ_CRS_INFO** infos =
      proj_get_crs_info_list_from_database(context(), "EPSG", parameters, &count);
  proj_get_crs_list_parameters_destroy(parameters);
  std::optional<std::uint32_t> found;
  for (int i = 0; infos != nullptr && i < count && !found; ++i) {
    const PROJ_CRS_INFO* info = infos[i];
    // Comparing method names first spares building a PROJ object for each projected code in the
    // database.
    if (info->projection_method_name == nullptr || method != info->projection_method_name) {
      continue;
    }
    const auto code = code_number(info->code);
    if (code && equivalent(from_code(*code), grid)) found = code;
  }
  // The loop stops through its condition and not by returning, so the list is freed whether or not
  // a code was found.
  proj_crs_info_list_destroy(infos);
  return found;
}

}  // namespace

std::optional<std::uint32_t> text_system_code(std::string_view wkt) {
  static std::mutex lock;
  static std::map<std::string, std::optional<std::uint32_t>> memo;
  return remembered(memo, lock, std::string(wkt), [&]() -> std::optional<std::uint32_t> {
    const auto others = wkt_other_system_codes(wkt);
    // Stripped of misleading identifiers, the grid is matched by what it describes and not by the
    // code it names.
    const Obj grid = grid_of(from_wkt(wkt_without_misleading_ids(wkt)));
    if (!grid) return std::nullopt;
    // A code is accepted only if it exists, is not one the text was found to contradict, and is
    // not deprecated. Both the quick identification and the slower search by method must pass
    // this.
    const auto usable = [&](std::optional<std::uint32_t> code) {
      return code && std::find(others.begin(), others.end(), *code) == others.end() &&
             !epsg_deprecation(*code);
    };
    if (const auto code = identify(grid); usable(code)) return code;
    const auto method = method_name(grid);
    if (!method) return std::nullopt;
    const auto code = code_of_method(grid, *method);
    return usable(code) ? code : std::nullopt;
  });
}

std::optional<std::string> text_with_axes_written_out(std::string_view wkt) {
  std::string text = wkt_without_misleading_ids(wkt);
  if (!wkt_has_axis(text)) return std::nullopt;
  if (wkt_has_axis(wkt)) return text;
  const auto open = text.find('"');
  // The second quote closes the first quoted string, the system's name, so the words land inside
  // it: "S-JTSK / Krovak" becomes "S-JTSK / Krovak (easting, northing)". Without a complete quoted
  // name the text stays as it is.
  const auto close = open == std::string::npos ? open : text.find('"', open + 1);
  if (close != std::string::npos) text.insert(close, " (easting, northing)");
  return text;
}

std::string other_code_differences_text(const OtherSystemCode& other, std::string_view whose) {
  std::vector<std::string> items;
  for (const SystemDifference& d : other.differences) {
    // Axis order is worded as a direction of running and has no distance apart. In each difference
    // the first value is the code's and the second the text's, hence second before first in the
    // sentences.
    if (d.what == "axis order") {
      std::string item =
          fmt::format("its axes run {}, where {} axes run {}", d.second, whose, d.first);
      if (other.axisless) {
        item +=
            " (the text has no AXIS element, as PROJ writes a grid's WKT 1, and GIS programs read "
            "a grid without one as easting and northing)";
      }
      items.push_back(std::move(item));
      continue;
    }
    items.push_back(fmt::format("its {} is {}, where {} is {}{}",
                                d.what,
                                d.second,
                                whose,
                                d.first,
                                d.apart ? ", " + *d.apart + " apart" : std::string()));
  }
  // The systems can differ without a listed difference, and the sentence around this text still
  // needs a reason.
  if (items.empty()) return "PROJ finds it another system than the code";
  return fmt::format("{}", fmt::join(items, "; "));
}

std::string other_code_text(const OtherSystemCode& other, std::string_view text) {
  const std::string named = other.name.empty()
                                ? fmt::format("EPSG {}", other.code)
                                : fmt::format("EPSG {} ({})", other.code, other.name);
  return fmt::format(
      "{} names its system {} in its AUTHORITY, but PROJ finds the text another system: {}. "
      "GDAL and PROJ read the text as written and the code as EPSG defines it, so the code "
      "would put the mesh elsewhere than the text does",
      text,
      named,
      other_code_differences_text(other, fmt::format("EPSG {}'s", other.code)));
}

DeprecatedReading numbers_on_named_code(const OtherSystemCode& other,
                                        GridUnit unit,
                                        const NumbersExtent& extent) {
  // The code alone decides the reading; the text's own system plays no part in where the numbers
  // land.
  return read_numbers_on(other.code, unit, extent);
}

}  // namespace kestry
