/*
 * Turns what a user or file gives as a coordinate system (a code, a code pair or WKT) into PROJ
 * objects, and takes those apart into a grid and its heights. The parsers look only at the shape
 * of the text, so a well-formed code may still be one PROJ doesn't hold; the functions that make
 * or read WKT find that out and return none. Heights pass through one path: the second part of a
 * compound system is unbound, checked to be vertical, then described by name, code and unit.
 * Identifying a grid from its WKT is memoised under a lock.
 */
#include "base/utf8.h"
#include "geo/epsg_catalog.h"
#include "geo/epsg_proj.h"

#include <algorithm>

#include <fmt/format.h>
#include <proj_experimental.h>

namespace kestry {

using namespace epsg_proj;

namespace {

// The name of a system's first axis unit as the text gives it, with its size in metres.
std::optional<std::pair<std::string, double>> named_axis_unit(const Obj& crs) {
  const Obj cs(proj_crs_get_coordinate_system(context(), crs.get()));
  if (!cs) return std::nullopt;
  double factor = 0;
  const char* name = nullptr;
  if (!proj_cs_get_axis_info(
          context(), cs.get(), 0, nullptr, nullptr, nullptr, &factor, &name, nullptr, nullptr)) {
    return std::nullopt;
  }
  // The name is copied because it belongs to the coordinate system object, which is freed on
  // return. A unit without a name still yields its factor, with an empty name.
  return std::pair{std::string(name != nullptr ? name : ""), factor};
}

// The code of a height system restated in another unit. PROJ looks a height system up by its
// name, which stays the old unit's ("NAVD88 height (ftUS)"), so the systems named like it
// without the unit's mark are asked too; the one PROJ finds equivalent, datum and unit, is it.
std::optional<std::uint32_t> identify_heights(const Obj& vertical) {
  std::string name = proj_get_name(vertical.get()) != nullptr ? proj_get_name(vertical.get()) : "";
  // Cuts from the last " (" when the name ends in ")": "NAVD88 height (ftUS)" becomes "NAVD88
  // height". A name without such a mark is searched as it stands.
  if (const auto mark = name.rfind(" ("); mark != std::string::npos && name.ends_with(")")) {
    name.resize(mark);
  }
  const PJ_TYPE types[] = {PJ_TYPE_VERTICAL_CRS};
  // Approximate matching is on and the result count is unlimited (the 1 and the 0 before the last
  // argument), so the shortened name also brings in its variants in other units.
  const std::unique_ptr<PJ_OBJ_LIST, DestroyList> list(
      proj_create_from_name(context(), "EPSG", name.c_str(), types, 1, 1, 0, nullptr));
  return first_equivalent(list.get(), nullptr, vertical);
}

// A compound system's heights: its second part, the system a bound one binds, when that is a
// vertical system; none otherwise.
Obj heights_of(const Obj& compound) {
  Obj vertical = unbound(Obj(proj_crs_get_sub_crs(context(), compound.get(), 1)));
  if (!vertical || proj_get_type(vertical.get()) != PJ_TYPE_VERTICAL_CRS) return nullptr;
  return vertical;
}

// A height system as its text gives it: name, the code PROJ finds, and its unit.
HeightSystem height_system(const Obj& vertical) {
  HeightSystem heights;
  if (const char* name = proj_get_name(vertical.get())) heights.name = name;
  heights.code = identify(vertical);
  // Without a readable axis unit the name and code are still returned, and the unit fields keep
  // their defaults.
  if (const auto unit = named_axis_unit(vertical)) {
    heights.unit_name = unit->first;
    heights.metres_per_unit = unit->second;
    heights.unit = grid_unit_of_factor(unit->second);
  }
  return heights;
}

}  // namespace

std::optional<std::string> compound_epsg_wkt1_text(std::uint32_t code) {
  const auto found = find_epsg_crs(code);
  // The kind is checked first because epsg_wkt1_text also answers for single systems: 7405 is
  // compound and goes on, 32611 is projected and gives none.
  if (!found || found->kind != CrsKind::Compound) return std::nullopt;
  return epsg_wkt1_text(code);
}

namespace {

// "EPSG:" in any letter case; the text after it, blanks after the colon left out, or none. PROJ
// reads blanks after the colon and none before it, and so does this.
std::optional<std::string_view> after_epsg_colon(std::string_view text) {
  text = trim_white_space(text);
  constexpr std::string_view AUTHORITY = "epsg";
  if (text.size() < AUTHORITY.size()) return std::nullopt;
  for (std::size_t i = 0; i < AUTHORITY.size(); ++i) {
    const char c = text[i];
    if (static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != AUTHORITY[i]) {
      return std::nullopt;
    }
  }
  text.remove_prefix(AUTHORITY.size());
  if (text.empty() || text.front() != ':') return std::nullopt;
  // The result is a view into the caller's text, so that text must outlive it. " epsg: 4326" gives
  // "4326", while "EPSG :4326" gives none.
  return trim_white_space(text.substr(1));
}

// A code's digits, blanks round them allowed.
std::optional<std::uint32_t> code_digits(std::string_view digits) {
  digits = trim_white_space(digits);
  // Nine digits reach at most 999,999,999, which fits 32 bits, so the sum below can't overflow.
  // Leading zeros count towards the nine.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

}  // namespace

std::optional<std::uint32_t> parse_named_code(std::string_view text) {
  const auto rest = after_epsg_colon(text);
  // A pair such as "EPSG:2229+5703" gives none here, since code_digits refuses the plus; no text
  // reads both as a single code and as a pair.
  return rest ? code_digits(*rest) : std::nullopt;
}

std::optional<CodePair> parse_code_pair(std::string_view text) {
  const auto rest = after_epsg_colon(text);
  if (!rest) return std::nullopt;
  // Splitting at the first plus leaves a second one in the vertical part, where code_digits
  // refuses it. Blanks round the plus are allowed: "EPSG:2229 + 5703" gives 2229 and 5703.
  const std::size_t plus = rest->find('+');
  if (plus == std::string_view::npos) return std::nullopt;
  const auto horizontal = code_digits(rest->substr(0, plus));
  const auto vertical = code_digits(rest->substr(plus + 1));
  if (!horizontal || !vertical) return std::nullopt;
  return CodePair{*horizontal, *vertical};
}

// Tests the opening alone: a keyword that starts with a letter, then a bracket or parenthesis,
// blanks between them allowed. "PROJCS[nonsense" passes, and whether the rest parses is left to
// PROJ.
bool reads_as_wkt(std::string_view text) {
  text = trim_white_space(text);
  std::size_t word = 0;
  while (word < text.size() &&
         ((text[word] >= 'A' && text[word] <= 'Z') || (text[word] >= 'a' && text[word] <= 'z') ||
          (word > 0 && ((text[word] >= '0' && text[word] <= '9') || text[word] == '_')))) {
    ++word;
  }
  const std::string_view rest = trim_white_space(text.substr(word));
  return word > 0 && !rest.empty() && (rest.front() == '[' || rest.front() == '(');
}

bool names_a_system(std::string_view text) {
  return parse_named_code(text) || parse_code_pair(text) || reads_as_wkt(text);
}

// Returns the end of a sentence, starting with the quoted text and without a full stop, so the
// caller supplies the words before it.
std::string neither_code_nor_wkt_text(std::string_view text) {
  return fmt::format("{}, which is neither an EPSG code (EPSG:n), a code pair (EPSG:h+v) nor WKT",
                     quote_text(trim_white_space(text)));
}

// Writes the form without blanks, which parse_code_pair reads back to the same pair and
// code_pair_wkt1_text hands to PROJ.
std::string code_pair_text(const CodePair& pair) {
  return fmt::format("EPSG:{}+{}", pair.horizontal, pair.vertical);
}

std::optional<std::string> code_pair_wkt1_text(const CodePair& pair) {
  const std::string text = code_pair_text(pair);
  const Obj compound(proj_create(context(), text.c_str()));
  if (!compound || proj_get_type(compound.get()) != PJ_TYPE_COMPOUND_CRS) return std::nullopt;
  const Obj grid(proj_crs_get_sub_crs(context(), compound.get(), 0));
  // PROJ making a compound system isn't enough: the second part must be vertical and the first a
  // projected or 2D geographic system, or the pair is refused.
  if (!grid || !heights_of(compound)) return std::nullopt;
  const PJ_TYPE type = proj_get_type(grid.get());
  if (type != PJ_TYPE_PROJECTED_CRS && type != PJ_TYPE_GEOGRAPHIC_2D_CRS) return std::nullopt;
  const char* wkt = proj_as_wkt(context(), compound.get(), PJ_WKT1_GDAL, nullptr);
  if (wkt == nullptr) return std::nullopt;
  return std::string(wkt);
}

// Meant for a pair that code_pair_wkt1_text has refused: it doesn't try the pair again, and ends
// by saying that PROJ makes no system of it.
std::string code_pair_problem(const CodePair& pair) {
  // Asked first, since without a usable database each lookup would fail and the message would
  // blame the code.
  if (auto problem = proj_database_problem()) return *problem;
  const auto horizontal = find_epsg_crs(pair.horizontal);
  const auto vertical = find_epsg_crs(pair.vertical);
  // The horizontal code is tested first, so it is the one named when both are absent. Past this
  // loop both lookups hold a value, which the dereferences below rely on.
  for (const auto& [code, found] :
       {std::pair{pair.horizontal, &horizontal}, std::pair{pair.vertical, &vertical}}) {
    if (!*found) {
      return fmt::format("PROJ's EPSG database holds no coordinate system EPSG:{}.", code);
    }
  }
  return fmt::format(
      "PROJ makes no compound system of them: EPSG:{} ({}) is {}, and EPSG:{} ({}) is {}, where "
      "a pair names a grid first and the system of its heights second.",
      pair.horizontal,
      horizontal->name,
      crs_kind_text(horizontal->kind),
      pair.vertical,
      vertical->name,
      crs_kind_text(vertical->kind));
}

std::optional<SystemParts> system_parts(std::string_view wkt) {
  // PROJ takes a null-terminated string, which a string_view doesn't promise.
  const std::string text(wkt);
  const Obj whole(proj_create_from_wkt(context(), text.c_str(), nullptr, nullptr, nullptr));
  if (!whole || !proj_is_crs(whole.get())) return std::nullopt;
  const PJ_TYPE type = proj_get_type(whole.get());
  SystemParts parts;
  parts.whole = type != PJ_TYPE_COMPOUND_CRS && type != PJ_TYPE_BOUND_CRS;
  // A clone is unbound because that step consumes its object, while the whole system is needed
  // again below for its heights.
  const Obj grid = grid_of(unbound(Obj(proj_clone(context(), whole.get()))));
  if (!grid) return std::nullopt;
  // The Esri form is preferred, with GDAL's WKT 1 for a grid that has none; a grid that can be
  // written in neither gives no parts at all.
  if (auto esri = esri_text(grid)) {
    parts.grid_wkt = std::move(*esri);
  } else if (const char* gdal = proj_as_wkt(context(), grid.get(), PJ_WKT1_GDAL, nullptr)) {
    parts.grid_wkt = gdal;
  } else {
    return std::nullopt;
  }
  if (const auto unit = named_axis_unit(grid)) {
    parts.unit_name = unit->first;
    parts.unit = grid_unit_of_factor(unit->second);
  }
  if (type == PJ_TYPE_COMPOUND_CRS) {
    if (const Obj vertical = heights_of(whole)) parts.heights = height_system(vertical);
  }
  return parts;
}

std::optional<std::uint32_t> grid_epsg_code(std::string_view wkt) {
  static std::mutex lock;
  static std::map<std::string, std::optional<std::uint32_t>> memo;
  // The key is the exact text, so two spellings of one system are worked out separately. The
  // stored value is optional, which lets "no code" be an answer too.
  return remembered(memo, lock, std::string(wkt), [&] {
    const Obj grid = grid_of(from_wkt(wkt));
    // A direct identification wins; unit_twin is tried after it, for a grid restated in another
    // unit, as when 2264, in US survey feet, is rewritten in metres.
    if (auto code = identify(grid)) return code;
    return unit_twin(grid);
  });
}

std::vector<std::uint32_t> wkt_epsg_ids(std::string_view wkt) {
  std::vector<std::uint32_t> codes;
  const auto add = [&](const Obj& obj) {
    if (!obj) return;
    // Reads the identifier the text itself carries, without identifying the system by its
    // definition as grid_epsg_code does.
    const char* auth = proj_get_id_auth_name(obj.get(), 0);
    if (auth == nullptr || std::string_view(auth) != "EPSG") return;
    const auto code = code_number(proj_get_id_code(obj.get(), 0));
    if (code && std::find(codes.begin(), codes.end(), *code) == codes.end()) codes.push_back(*code);
  };
  Obj whole = from_wkt(wkt);
  // The whole must be added before grid_of takes it over. For a plain grid both calls see the same
  // code, and the duplicate check keeps one; a compound system can give two, its own first.
  add(whole);
  add(grid_of(std::move(whole)));
  return codes;
}

std::optional<HeightSystem> heights_in_unit(std::string_view wkt, GridUnit unit) {
  const std::string text(wkt);
  const Obj whole(proj_create_from_wkt(context(), text.c_str(), nullptr, nullptr, nullptr));
  if (!whole || proj_get_type(whole.get()) != PJ_TYPE_COMPOUND_CRS) return std::nullopt;
  const Obj vertical = heights_of(whole);
  if (!vertical) return std::nullopt;
  const auto own = named_axis_unit(vertical);
  if (!own) return std::nullopt;
  if (grid_unit_of_factor(own->second) == unit) {
    HeightSystem heights = height_system(vertical);
    // The factor in the text may be rounded, so the unit's own replaces it.
    heights.metres_per_unit = to_metres(1.0, unit);
    return heights;
  }
  const Obj restated = axes_in_unit(vertical, unit);
  if (!restated) return std::nullopt;
  HeightSystem heights;
  heights.unit = unit;
  heights.unit_name = std::string(grid_unit_name(unit));
  heights.metres_per_unit = to_metres(1.0, unit);
  // The code is sought before the name is set, because a code found supplies EPSG's own name for
  // the restated system.
  heights.code = identify_heights(restated);
  const auto named = heights.code ? find_epsg_crs(*heights.code) : std::nullopt;
  // PROJ keeps the name through the change of unit: a name without the unit would read as the
  // system in its own.
  const char* own_name = proj_get_name(vertical.get());
  heights.name = named ? named->name : name_in_unit(own_name != nullptr ? own_name : "", unit);
  return heights;
}

}  // namespace kestry
