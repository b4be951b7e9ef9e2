#include "delivery.h"

#include "base/number_parse.h"
#include "base/number_text.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "files.h"
#include "geo/authority_code.h"
#include "geo/declared_system.h"
#include "geo/deprecated_reading.h"
#include "geo/epsg_catalog.h"
#include "geo/grid_registry.h"
#include "project/wkt_unit.h"
#include "text.h"
#include "tiles.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <sys/stat.h>

namespace objmerge {
namespace {

std::string replace_all(const std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s, pos);
  return out;
}

// The five XML entities, "&amp;" last so that "&amp;lt;" stays the text "&lt;".
std::string unescape_xml(std::string_view s) {
  std::string out(s);
  out = replace_all(out, "&quot;", "\"");
  out = replace_all(out, "&apos;", "'");
  out = replace_all(out, "&lt;", "<");
  out = replace_all(out, "&gt;", ">");
  out = replace_all(out, "&amp;", "&");
  return out;
}

bool ascii_word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

std::optional<OriginValue> parse_xyz(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    pieces.push_back(
        text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
    if (pieces.size() > 3) return std::nullopt;
  }
  if (pieces.size() != 3) return std::nullopt;
  double v[3] = {0, 0, 0};
  std::string joined;
  for (int i = 0; i < 3; ++i) {
    const std::string_view piece = kestry::trim_white_space(pieces[static_cast<std::size_t>(i)]);
    const auto value = kestry::parse_double(piece);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    v[i] = *value;
    if (i > 0) joined += ',';
    joined.append(piece);
  }
  return OriginValue{std::move(joined), v[0], v[1], v[2]};
}

std::optional<std::string_view> xml_element_text(std::string_view text, std::string_view name) {
  const std::string open = fmt::format("<{}>", name);
  const std::string close = fmt::format("</{}>", name);
  const std::size_t at = text.find(open);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t from = at + open.size();
  const std::size_t end = text.find(close, from);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(from, end - from);
}

std::expected<DeliveryMetadata, DeliveryError> parse_delivery_metadata(
    std::string_view xml, const std::filesystem::path& metadata_path, DeliveryMetadata m) {
  m.metadata_path = metadata_path;
  if (const auto srs = xml_element_text(xml, "SRS")) {
    const std::string unescaped = unescape_xml(*srs);
    const std::string_view trimmed = kestry::trim_white_space(unescaped);
    // A system written out is read as its code where only the code decides it, as the renderer
    // reads it. A code pair stays as written, as a --wkt-file holding one does: it is read as
    // PROJ's compound system of it wherever it is described.
    if (kestry::parse_code_pair(trimmed)) {
      m.metadata_srs = std::string(trimmed);
    } else if (!trimmed.empty()) {
      m.metadata_srs = kestry::srs_in_decided_form(trimmed);
    }
  }
  const auto origin = xml_element_text(xml, "SRSOrigin");
  if (!origin) {
    if (!m.metadata_srs) {
      return std::unexpected(DeliveryError{DeliveryError::NoGeoreference{metadata_path}});
    }
  } else {
    auto parsed = parse_xyz(*origin);
    if (!parsed) {
      return std::unexpected(DeliveryError{
          DeliveryError::BadOrigin{metadata_path, std::string(kestry::trim_white_space(*origin))}});
    }
    m.metadata_origin = std::move(*parsed);
  }
  return m;
}

namespace {

// The code a WKT in force names in its AUTHORITY for another system than the text. "EPSG:n"
// names a system by PROJ's definition of it, which is the code, and "EPSG:h+v" by its parts'.
std::optional<kestry::OtherSystemCode> delivery_other_code(const std::string& wkt) {
  if (kestry::parse_named_code(wkt)) return std::nullopt;
  if (kestry::parse_code_pair(wkt)) return std::nullopt;
  return kestry::wkt_names_other_code(wkt);
}

// A mesh has no pixel: the merger holds the deprecated definition and a replacement to a
// centimetre over the tiles, as the renderer does at a centimetre pixel, so it never merges on
// a definition that an orthomosaic of the same tiles at that pixel is refused on.
constexpr double SAME_PLACE_M = 0.01;

// The ways on from a refused <SRS> "EPSG:n", in this tool's options: a file naming the
// replacement the tiles' numbers are on, or holding the deprecated definition itself.
std::string placement_ways(const kestry::DeprecatedDecision& decision,
                           const kestry::EpsgDeprecation& deprecation) {
  const std::uint32_t code = deprecation.deprecated.code;
  std::string text;
  for (const kestry::DeprecatedReading& r : decision.replacements) {
    if (!kestry::offered_replacement(r)) continue;
    text += fmt::format(
        " If the mesh's numbers are on EPSG {}, give --wkt-file with a file that holds "
        "EPSG:{}.",
        r.code,
        r.code);
  }
  if (decision.own_offered) {
    // A code in force that is the very definition (3857 for 900913, which EPSG replaced by
    // none) names it in far fewer words than the definition does.
    for (const std::uint32_t same : kestry::same_system_codes(deprecation)) {
      const bool listed = std::any_of(
          decision.replacements.begin(), decision.replacements.end(), [&](const auto& r) {
            return r.code == same && kestry::offered_replacement(r);
          });
      if (listed) continue;
      return text + fmt::format(
                        " If they are truly on EPSG:{}'s own definition, that very system has a "
                        "code in force: give --wkt-file with a file that holds EPSG:{}.",
                        code,
                        same);
    }
    // Under the name the renderer gives it: PROJ's own name is often the replacement's, which
    // GIS programs then read in its place.
    if (const auto wkt = kestry::epsg_prj_text(code)) {
      text += fmt::format(
          " If they are truly on EPSG:{}'s own definition, give --wkt-file with a file that "
          "holds it: {}",
          code,
          kestry::deprecated_definition_named(*wkt, code));
    }
  }
  return text;
}

// Where the deprecated code's own definition and its replacements put the delivery's origin:
// none when a replacement puts it within a centimetre, and the tiles merge on that definition.
std::optional<std::string> declared_placement_refusal(const DeliveryMetadata& m,
                                                      const kestry::EpsgDeprecation& deprecation,
                                                      const LocalExtent& local_extent) {
  const OriginValue& o = *m.metadata_origin;
  const std::uint32_t code = deprecation.deprecated.code;
  // The numbers as they stand, the tiles' vertices plus the origin, as the renderer takes them.
  kestry::NumbersExtent extent{o.x, o.y, o.x, o.y};
  if (local_extent) {
    if (const auto local = local_extent()) {
      extent = {local->min_e + o.x, local->min_n + o.y, local->max_e + o.x, local->max_n + o.y};
    }
  }
  const auto decision = kestry::decide_deprecated_declared(
      deprecation,
      kestry::epsg_linear_unit(code).value_or(kestry::GridUnit::Metre),
      extent,
      SAME_PLACE_M);
  if (decision.same_place) return std::nullopt;
  return decision.refusal + placement_ways(decision, deprecation);
}

// The refusal of a system in force named by a deprecated "EPSG:n": georef.prj would hold the
// deprecated definition and georef.txt the code, which GDAL reads as its replacement. An
// <SRS> whose replacement puts the tiles where its own definition does merges on that
// definition, as the renderer renders it.
std::optional<DeliveryError> deprecated_code_in_force(const DeliveryMetadata& m,
                                                      const LocalExtent& local_extent) {
  const std::string* wkt = wkt_in_force(m);
  const auto code = wkt == nullptr ? std::nullopt : kestry::parse_named_code(*wkt);
  const auto deprecation = code ? kestry::epsg_deprecation(*code) : std::nullopt;
  if (!deprecation) return std::nullopt;
  DeliveryError::DeprecatedCode error;
  if (!m.asserted_wkt && m.metadata_origin) {
    auto placement = declared_placement_refusal(m, *deprecation, local_extent);
    if (!placement) return std::nullopt;
    error.placement = std::move(*placement);
  }
  error.asserted = m.asserted_wkt.has_value();
  error.named_in = error.asserted ? m.asserted_wkt->second : m.metadata_path.value_or("");
  error.code = *code;
  error.deprecation = kestry::deprecation_text(*deprecation);
  for (const kestry::EpsgReplacement& r : deprecation->replacements) {
    error.replacements.push_back(r.crs.code);
  }
  return DeliveryError{std::move(error)};
}

// An <SRS> text whose AUTHORITY names another system, over numbers that fit that code and lie
// outside its area read on the text (PROJ's WKT 1 of 5513 over positive S-JTSK numbers): the
// renderer's refusal, with this tool's ways on; none where the text's reading fits too.
std::optional<std::string> other_code_refusal(const std::string& wkt,
                                              const kestry::OtherSystemCode& other,
                                              const kestry::NumbersExtent& extent) {
  const auto unit = kestry::epsg_linear_unit(other.code).value_or(kestry::GridUnit::Metre);
  const auto on_code = kestry::numbers_on_named_code(other, unit, extent);
  if (!on_code.fits) return std::nullopt;
  const auto on_text = kestry::read_numbers_on_text(wkt, other.code, unit, extent);
  if (on_text.fits) return std::nullopt;
  std::string text = fmt::format(
      "{}. Read on EPSG {}, the mesh {}; read on the text as written, as GDAL and PROJ read it, "
      "it {}. The numbers fit EPSG {}, so the tiles are not merged on the text unasked. If the "
      "tiles' numbers are on EPSG {}, give --wkt-file with a file that holds EPSG:{}.",
      kestry::other_code_text(other, "This delivery's WKT"),
      other.code,
      on_code.where,
      on_text.where,
      other.code,
      other.code,
      other.code);
  if (const auto axes = kestry::text_with_axes_written_out(wkt)) {
    text += fmt::format(
        " If they are truly on the text's own definition, give --wkt-file with a file that "
        "holds it with its axes written out: {}",
        one_line_wkt(*axes));
  }
  return text;
}

}  // namespace

std::expected<DeliveryMetadata, DeliveryError> read_delivery_metadata(
    const std::filesystem::path& tile_folder,
    const std::optional<OriginValue>& srs_origin,
    const std::optional<std::pair<std::filesystem::path, std::string>>& wkt_file,
    bool apply_origin,
    const LocalExtent& local_extent) {
  DeliveryMetadata m;
  m.searched_from = tile_folder;
  m.asserted_origin = srs_origin;
  if (wkt_file) m.asserted_wkt = std::make_pair(wkt_file->second, wkt_file->first);
  m.apply_origin = apply_origin;

  std::optional<std::filesystem::path> folder = tile_folder;
  for (int level = 0; level < 3 && folder; ++level) {
    const std::filesystem::path candidate = *folder / "metadata.xml";
    if (files::is_regular_file(candidate)) {
      auto bytes = files::read_whole(candidate);
      if (!bytes) {
        return std::unexpected(
            DeliveryError{DeliveryError::Io{candidate, kestry::os_error_text(bytes.error())}});
      }
      if (!kestry::is_valid_utf8(*bytes)) {
        return std::unexpected(DeliveryError{DeliveryError::Io{candidate, NOT_UTF8}});
      }
      auto parsed = parse_delivery_metadata(*bytes, candidate, std::move(m));
      if (!parsed) return parsed;
      m = std::move(*parsed);
      break;
    }
    folder = kestry::lexical_parent(*folder);
  }
  if (m.apply_origin && !m.asserted_origin && !m.metadata_origin) {
    return std::unexpected(DeliveryError{DeliveryError::NoOriginToApply{tile_folder}});
  }
  if (auto deprecated = deprecated_code_in_force(m, local_extent)) {
    return std::unexpected(std::move(*deprecated));
  }
  const OriginValue* origin = origin_in_force(m);
  if (const std::string* wkt = wkt_in_force(m);
      wkt != nullptr && origin != nullptr && delivery_other_code(*wkt)) {
    kestry::NumbersExtent extent{origin->x, origin->y, origin->x, origin->y};
    if (local_extent) {
      if (const auto local = local_extent()) {
        extent = {local->min_e + origin->x,
                  local->min_n + origin->y,
                  local->max_e + origin->x,
                  local->max_n + origin->y};
      }
    }
    m.numbers = extent;
    if (!m.asserted_wkt) {
      if (auto refusal = other_code_refusal(*wkt, *delivery_other_code(*wkt), extent)) {
        return std::unexpected(DeliveryError{
            DeliveryError::OtherCode{m.metadata_path.value_or(""), std::move(*refusal)}});
      }
    }
  }
  return m;
}

const std::string* wkt_in_force(const DeliveryMetadata& m) {
  if (m.asserted_wkt) return &m.asserted_wkt->first;
  if (m.metadata_srs) return &*m.metadata_srs;
  return nullptr;
}

namespace {

// An <SRS> or --wkt-file that holds "EPSG:n" names a system without describing it: GIS
// programs read neither the text nor a .prj holding it. The code and PROJ's definition of it
// stand in, when PROJ knows the code.
struct NamedSystem {
  std::uint32_t code;
  std::string wkt;
};
std::optional<NamedSystem> named_system(const std::string* wkt) {
  const auto code = wkt == nullptr ? std::nullopt : kestry::parse_named_code(*wkt);
  if (!code) return std::nullopt;
  auto text = kestry::epsg_prj_text(*code);
  if (!text) return std::nullopt;
  return NamedSystem{*code, std::move(*text)};
}

// The compound system PROJ makes of a code pair "EPSG:h+v", as its WKT 1; none for any other
// text, or a pair PROJ makes nothing of.
std::optional<std::string> pair_system(const std::string* wkt) {
  const auto pair = wkt == nullptr ? std::nullopt : kestry::parse_code_pair(*wkt);
  return pair ? kestry::code_pair_wkt1_text(*pair) : std::nullopt;
}

// The WKT as written, or PROJ's definition of the code or code pair it names.
std::string described(const std::string& wkt) {
  if (auto named = named_system(&wkt)) return std::move(named->wkt);
  if (auto compound = pair_system(&wkt)) return std::move(*compound);
  return wkt;
}

// The code of an "EPSG:n" that PROJ could not define: no GIS reads the bare text as a .prj.
std::optional<std::uint32_t> undefined_code(const std::string* wkt) {
  if (wkt == nullptr || named_system(wkt)) return std::nullopt;
  return kestry::parse_named_code(*wkt);
}

// A code on the EPSG line that EPSG has deprecated: GDAL reads it as its replacement, which can
// lie a thousand kilometres from the system the WKT describes. The line takes a replacement in
// force that PROJ finds the system of `grid_wkt` (the WKT of the grid the code was found for),
// else no code, and says why. Where the delivery `named` its system by the deprecated code,
// that system is the code's definition in PROJ's database, and the replacement must be that
// very system as the renderer finds it: ESRI's WKT of the code is no such test, as it spells
// Mhast "D_Mhast", which PROJ reads back as the onshore half of a datum EPSG split in two.
std::string code_line(std::uint32_t code, const std::string& grid_wkt, bool named) {
  const auto deprecation = kestry::epsg_deprecation(code);
  if (!deprecation) return fmt::format("EPSG: {}", code);
  const auto same = kestry::same_system_codes(*deprecation);
  for (const kestry::EpsgReplacement& r : deprecation->replacements) {
    // EPSG has deprecated some replacements in turn.
    if (kestry::epsg_deprecation(r.crs.code)) continue;
    if (named && std::find(same.begin(), same.end(), r.crs.code) == same.end()) continue;
    if (kestry::epsg_matches_wkt(r.crs.code, grid_wkt) != kestry::Equivalence::Same) continue;
    return fmt::format(
        "EPSG: {} (the current code of this WKT's system: EPSG {} ({}) is deprecated, and EPSG "
        "replaces it with EPSG {} ({}), which PROJ finds the same system as this WKT)",
        r.crs.code,
        code,
        deprecation->deprecated.name,
        r.crs.code,
        r.crs.name);
  }
  return fmt::format(
      "EPSG: none (no code in force is this WKT's system: {}; georef.prj names the system by its "
      "definition alone)",
      kestry::deprecation_text(*deprecation));
}

// The text georef.prj holds. A WKT that carries a deprecated code for itself or a part of it (a
// GEOGCS's 4140) would have GDAL label what it writes from georef.prj with that code, which it
// then reads as another system: the same text without those codes keeps its definition, where
// a rewrite in ESRI's form would have GDAL misread a Paris meridian given in grads.
// A code the text's AUTHORITY names for another system than the text (PROJ's WKT 1 of a grid
// running south and west has no axes) goes too: GDAL would read the code, not the text.
std::string prj_text(const std::string& wkt) {
  return kestry::wkt_without_misleading_ids(described(wkt));
}

// A code pair "EPSG:h+v" left as written: PROJ made no compound system of it, so no GIS reads
// it as a .prj either.
std::optional<kestry::CodePair> undefined_pair(const std::string* wkt) {
  if (wkt == nullptr || pair_system(wkt)) return std::nullopt;
  return kestry::parse_code_pair(*wkt);
}

// Why PROJ gave no definition of a code.
std::string undefined_reason(std::uint32_t code) {
  if (auto problem = kestry::proj_database_problem()) return *problem;
  return fmt::format("PROJ's EPSG database holds no coordinate system EPSG:{}.", code);
}

// The heights' line of a compound system: its vertical part by name, code and unit.
std::optional<std::string> heights_line(const std::optional<kestry::SystemParts>& parts,
                                        std::string_view whose) {
  if (!parts || !parts->heights) return std::nullopt;
  const kestry::HeightSystem& h = *parts->heights;
  return fmt::format("Z: {}{}, in {} - the height part of {}",
                     h.name,
                     h.code ? fmt::format(" (EPSG {})", *h.code) : std::string(),
                     h.unit_name.empty() ? std::string("an unnamed unit") : h.unit_name,
                     whose);
}

// PROJ's text of a code that names a compound system, or of a code pair: read by its parts, as
// the WKT of that system is. None for any other text.
std::optional<std::string> compound_text(const std::string* wkt) {
  if (const auto named = named_system(wkt)) return kestry::compound_epsg_wkt1_text(named->code);
  return pair_system(wkt);
}

}  // namespace

const OriginValue* origin_in_force(const DeliveryMetadata& m) {
  if (m.asserted_origin) return &*m.asserted_origin;
  if (m.metadata_origin) return &*m.metadata_origin;
  return nullptr;
}

std::optional<std::string> missing_metadata_warning(const DeliveryMetadata& m) {
  if (m.asserted_wkt || m.metadata_srs || m.asserted_origin || m.metadata_origin)
    return std::nullopt;
  return fmt::format(
      "{}: warning: no metadata.xml beside, one above or two above {}, so nothing states where "
      "these tiles are: the OBJ vertices are in the delivery's own local frame, and georef.txt "
      "records that rather than a place on Earth. Assert the frame with --srs-origin X,Y,Z and "
      "--wkt-file <path>, or work from a delivery that carries its own metadata.xml.",
      "objmerge",
      kestry::display_path(m.searched_from));
}

std::string obj_header_comment(const DeliveryMetadata& m) {
  const OriginValue* origin = origin_in_force(m);
  if (origin == nullptr) return "# SRSOrigin: none (local frame); see georef.txt\n";
  std::string unit = "unit not stated by this delivery";
  if (const std::string* wkt = wkt_in_force(m)) {
    const auto compound = compound_text(wkt);
    const auto parts = kestry::system_parts(compound ? *compound : *wkt);
    if (parts && !parts->whole && !parts->unit_name.empty()) {
      unit = parts->unit_name;
    } else if (auto name = kestry::wkt_linear_unit_name(*wkt)) {
      unit = std::move(*name);
    }
  }
  return fmt::format("# SRSOrigin: {} ({}){}\n# WKT in georef.txt\n",
                     origin->text,
                     unit,
                     m.apply_origin ? ", already added to the vertices below" : "");
}

std::string one_line_wkt(std::string_view wkt) {
  std::string out;
  std::size_t start = 0;
  while (start <= wkt.size()) {
    std::size_t end = wkt.find('\n', start);
    if (end == std::string_view::npos) end = wkt.size();
    std::string_view line = wkt.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = kestry::trim_white_space(line);
    if (!line.empty()) {
      if (!out.empty()) out += ' ';
      out.append(line);
    }
    start = end + 1;
  }
  return out;
}

std::optional<std::string> wkt_authority_code(std::string_view wkt) {
  int depth = 0;
  std::size_t word_start = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < wkt.size(); ++i) {
    const char c = wkt[i];
    if (ascii_word_char(c)) {
      if (!in_word) {
        in_word = true;
        word_start = i;
      }
      continue;
    }
    const std::string_view word =
        in_word ? wkt.substr(word_start, i - word_start) : std::string_view();
    in_word = false;
    if (c == '"') {
      const std::size_t close = wkt.find('"', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      i = close;
    } else if (c == '[' || c == '(') {
      if (depth == 1 && text::iequals_ascii(word, "AUTHORITY")) {
        const std::size_t end = wkt.find(']', i + 1);
        const std::string_view inside =
            wkt.substr(i + 1, end == std::string_view::npos ? wkt.npos : end - i - 1);
        std::vector<std::string_view> pieces;
        std::size_t s = 0;
        while (true) {
          const std::size_t q = inside.find('"', s);
          pieces.push_back(inside.substr(s, q == std::string_view::npos ? inside.npos : q - s));
          if (q == std::string_view::npos) break;
          s = q + 1;
        }
        if (pieces.size() >= 4 && text::iequals_ascii(pieces[1], "EPSG") && !pieces[3].empty() &&
            pieces[3].find_first_not_of("0123456789") == std::string_view::npos) {
          return std::string(pieces[3]);
        }
      }
      ++depth;
    } else if (c == ']' || c == ')') {
      if (depth > 0) --depth;
    }
  }
  return std::nullopt;
}

std::string georef_txt_text(const DeliveryMetadata& m) {
  const std::string* wkt = wkt_in_force(m);
  const OriginValue* origin = origin_in_force(m);
  std::vector<std::string> lines;
  lines.emplace_back("Kestry georef 1");
  if (m.asserted_wkt && !kestry::names_a_system(m.asserted_wkt->first)) {
    lines.push_back(fmt::format("WKT: none - --wkt-file {} holds {}",
                                kestry::display_path(m.asserted_wkt->second),
                                kestry::neither_code_nor_wkt_text(m.asserted_wkt->first)));
  } else if (m.asserted_wkt) {
    lines.push_back(
        fmt::format("WKT: {} (asserted by operator with --wkt-file {}; unverified by this tool)",
                    one_line_wkt(prj_text(m.asserted_wkt->first)),
                    kestry::display_path(m.asserted_wkt->second)));
  } else if (m.metadata_srs && !kestry::names_a_system(*m.metadata_srs)) {
    lines.push_back(fmt::format("WKT: none - the <SRS> holds {}",
                                kestry::neither_code_nor_wkt_text(*m.metadata_srs)));
  } else if (!m.metadata_srs) {
    lines.emplace_back("WKT: none (local frame)");
  } else {
    // The text georef.prj holds, on one line: a deprecated code left here would be copied from
    // this line into whatever is labelled from it.
    lines.push_back(fmt::format("WKT: {}", one_line_wkt(prj_text(*m.metadata_srs))));
  }
  if (m.asserted_origin) {
    lines.push_back(fmt::format(
        "SRSOrigin: {} (asserted by operator with --srs-origin; unverified by this tool)",
        m.asserted_origin->text));
  } else if (!m.metadata_origin) {
    lines.emplace_back("SRSOrigin: none (vertices are in the delivery's own local frame)");
  } else {
    lines.push_back(fmt::format("SRSOrigin: {}", m.metadata_origin->text));
  }
  if (wkt == nullptr) {
    lines.emplace_back("Units: unknown - operator must assert");
    lines.push_back(
        fmt::format("Z: {} - this delivery names no vertical datum", kestry::UNSTATED_HEIGHTS));
    lines.emplace_back("EPSG: none");
  } else if (!kestry::names_a_system(*wkt)) {
    // Text that is no code, code pair or WKT names no system (the WKT line says what it holds):
    // the delivery is as one that states none, and no georef.prj is written.
    lines.emplace_back("Units: unknown - operator must assert");
    lines.push_back(
        fmt::format("Z: {} - this delivery names no vertical datum", kestry::UNSTATED_HEIGHTS));
    lines.emplace_back("EPSG: none (georef.prj is not written)");
  } else {
    const auto named = named_system(wkt);
    const auto undefined = undefined_code(wkt);
    // A compound code is read by its parts, as the WKT of its system is.
    const auto compound = compound_text(wkt);
    // A compound or bound system's last unit is that of its heights or of its transformation
    // to WGS 84: the unit of the grid is its grid's, as PROJ takes it apart.
    const auto parts = compound             ? kestry::system_parts(*compound)
                       : named || undefined ? std::nullopt
                                            : kestry::system_parts(*wkt);
    if (parts && !parts->whole && !parts->unit_name.empty()) {
      lines.push_back(fmt::format("Units: {}", parts->unit_name));
    } else if (auto unit = kestry::wkt_linear_unit_name(named ? named->wkt : *wkt)) {
      lines.push_back(fmt::format("Units: {}", *unit));
    } else if (undefined) {
      lines.push_back(
          fmt::format("Units: unknown - PROJ gave no definition of EPSG:{}", *undefined));
    } else if (const auto pair = undefined_pair(wkt)) {
      lines.push_back(fmt::format("Units: unknown - PROJ gave no definition of {}",
                                  kestry::code_pair_text(*pair)));
    } else {
      lines.emplace_back("Units: unknown - this WKT names no UNIT token");
    }
    const std::string whose =
        !compound ? std::string("this WKT's compound system")
        : named   ? fmt::format("the compound system EPSG:{}", named->code)
                  : fmt::format("the compound system {}",
                              kestry::code_pair_text(*kestry::parse_code_pair(*wkt)));
    const auto pair = undefined_pair(wkt);
    if (auto heights = heights_line(parts, whose)) {
      lines.push_back(std::move(*heights));
    } else if (undefined || pair) {
      lines.push_back(fmt::format(
          "Z: unknown - PROJ gave no definition of {}",
          undefined ? fmt::format("EPSG:{}", *undefined) : kestry::code_pair_text(*pair)));
    } else {
      // A grid alone says nothing of the heights: they are not ellipsoidal for want of a
      // height system, but whatever the mesh was made in.
      lines.push_back(
          fmt::format("Z: {} - no height system is named with the grid", kestry::UNSTATED_HEIGHTS));
    }
    // The code the GIS programs and mesh-ortho find: PROJ's identification of the grid.
    const auto identified =
        parts ? kestry::grid_epsg_code(compound ? *compound : *wkt) : std::nullopt;
    // A plain number: g++ 12 takes the optional's value for uninitialised across the branches.
    const std::uint32_t grid_code = identified.value_or(0);
    // The grid the code is looked for: a compound or bound system's is its grid's alone.
    const std::string& grid_wkt = parts && !parts->whole ? parts->grid_wkt
                                  : named                ? named->wkt
                                                         : *wkt;
    if (compound && grid_code != 0) {
      lines.push_back(code_line(grid_code, grid_wkt, false));
    } else if (named) {
      lines.push_back(code_line(named->code, grid_wkt, true));
    } else if (undefined) {
      lines.push_back(fmt::format("EPSG: {} (named by this delivery; {} georef.prj is not written)",
                                  *undefined,
                                  undefined_reason(*undefined)));
    } else if (pair) {
      lines.push_back(
          fmt::format("EPSG: none (this delivery names {}, and {} georef.prj is not written)",
                      kestry::code_pair_text(*pair),
                      kestry::code_pair_problem(*pair)));
    } else if (identified) {
      lines.push_back(code_line(*identified, grid_wkt, false));
    } else if (const auto other = delivery_other_code(*wkt)) {
      // The code itself stays out of this file, as out of georef.prj: the run's warning names it.
      // Set aside, the text is identified anew, as GIS programs read georef.prj.
      const auto anew = kestry::text_system_code(*wkt);
      if (anew && kestry::epsg_matches_wkt(*anew, kestry::wkt_without_misleading_ids(*wkt)) ==
                      kestry::Equivalence::Same) {
        lines.push_back(fmt::format(
            "EPSG: {} (this WKT's system as PROJ identifies it once its AUTHORITY, which names "
            "another system, is set aside: {})",
            *anew,
            kestry::other_code_differences_text(*other, "the code's")));
      } else {
        lines.push_back(fmt::format(
            "EPSG: none (the AUTHORITY of this WKT names another system than the text: {}; "
            "georef.prj names the system by its definition alone)",
            kestry::other_code_differences_text(*other, "the code's")));
      }
    } else if (const auto code = wkt_authority_code(*wkt);
               code && code->size() <= 9) {  // a longer run of digits names no code
      lines.push_back(code_line(static_cast<std::uint32_t>(std::stoul(*code)), grid_wkt, false));
    } else if (code) {
      lines.push_back(fmt::format("EPSG: {}", *code));
    } else {
      lines.emplace_back(
          "EPSG: none (this export's WKT is parameter-only; no authority code to report)");
    }
  }
  if (m.metadata_path) {
    lines.push_back(
        fmt::format("Source: metadata.xml at {}", kestry::display_path(*m.metadata_path)));
  } else {
    lines.push_back(fmt::format("Source: none - no metadata.xml beside, one above or two above {}",
                                kestry::display_path(m.searched_from)));
  }
  if (origin != nullptr && m.apply_origin) {
    lines.emplace_back(
        "Origin applied: yes - SRSOrigin is already added to every vertex this run wrote; do not "
        "add it again");
  } else if (origin != nullptr) {
    lines.emplace_back(
        "Origin applied: no - OBJ vertices are local; add SRSOrigin to get CRS coordinates");
  } else {
    lines.emplace_back("Origin applied: no");
  }
  if (m.metadata_path && m.asserted_wkt && m.metadata_srs) {
    lines.push_back(fmt::format("Note: --wkt-file {} overrode the <SRS> in {}, which said: {}",
                                kestry::display_path(m.asserted_wkt->second),
                                kestry::display_path(*m.metadata_path),
                                one_line_wkt(*m.metadata_srs)));
  }
  if (m.metadata_path && m.asserted_origin && m.metadata_origin) {
    lines.push_back(
        fmt::format("Note: --srs-origin {} overrode the <SRSOrigin> in {}, which said: {}",
                    m.asserted_origin->text,
                    kestry::display_path(*m.metadata_path),
                    m.metadata_origin->text));
  }
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

namespace {

// What the run says of a WKT that names another system's code: why no file carries it, where
// the tiles lie read on it, and, where they fit it, the way that names the system by it.
std::string other_code_warning(const kestry::OtherSystemCode& other, const DeliveryMetadata& m) {
  std::string text = fmt::format(
      "objmerge: warning: {}. georef.prj and georef.txt name the system by the text's own "
      "definition, never by EPSG {}",
      kestry::other_code_text(other,
                              m.asserted_wkt ? "The WKT of --wkt-file" : "This delivery's WKT"),
      other.code);
  if (!m.numbers) return text + ".";
  const auto unit = kestry::epsg_linear_unit(other.code).value_or(kestry::GridUnit::Metre);
  const auto reading = kestry::numbers_on_named_code(other, unit, *m.numbers);
  text += fmt::format(". Read on EPSG {}, the mesh {}", other.code, reading.where);
  if (reading.fits) {
    text += fmt::format(
        ". If the tiles' numbers are on EPSG {}, give --wkt-file with a file that holds EPSG:{}",
        other.code,
        other.code);
  }
  return text + ".";
}

}  // namespace

std::expected<std::optional<std::string>, DeliveryError> write_georef_txt(
    const std::filesystem::path& out_dir, const DeliveryMetadata& m) {
  const std::filesystem::path txt = out_dir / "georef.txt";
  if (auto ec = kestry::write_file_atomic(txt, georef_txt_text(m))) {
    return std::unexpected(DeliveryError{DeliveryError::Io{txt, kestry::os_error_text(ec)}});
  }
  const std::filesystem::path prj = out_dir / "georef.prj";
  if (const std::string* wkt = wkt_in_force(m)) {
    if (!kestry::names_a_system(*wkt)) {
      const std::string whose =
          m.asserted_wkt
              ? fmt::format("--wkt-file {}", kestry::display_path(m.asserted_wkt->second))
              : fmt::format("the <SRS> of {}", kestry::display_path(m.metadata_path.value_or("")));
      return std::optional<std::string>(fmt::format(
          "objmerge: warning: georef.prj is not written: {} holds {}, so it names no coordinate "
          "system a GIS could read from a .prj.",
          whose,
          kestry::neither_code_nor_wkt_text(*wkt)));
    }
    if (const auto code = undefined_code(wkt)) {
      return std::optional<std::string>(fmt::format(
          "objmerge: warning: georef.prj is not written: this delivery names its system as "
          "EPSG:{}, and {} Without PROJ's definition the bare code is no .prj a GIS reads.",
          *code,
          undefined_reason(*code)));
    }
    if (const auto pair = undefined_pair(wkt)) {
      return std::optional<std::string>(fmt::format(
          "objmerge: warning: georef.prj is not written: this delivery names its system as {}, "
          "and {} Without PROJ's definition the two codes are no .prj a GIS reads.",
          kestry::code_pair_text(*pair),
          kestry::code_pair_problem(*pair)));
    }
    if (auto ec = kestry::write_file_atomic(prj, prj_text(*wkt))) {
      return std::unexpected(DeliveryError{DeliveryError::Io{prj, kestry::os_error_text(ec)}});
    }
    if (const auto other = delivery_other_code(*wkt)) return other_code_warning(*other, m);
    return std::optional<std::string>();
  }
  struct stat st {};
  if (::lstat(prj.c_str(), &st) == 0) {
    return std::optional<std::string>(fmt::format(
        "objmerge: warning: {} was written by an earlier run and this delivery states no CRS, so "
        "that file now claims one for tiles that have none. Delete it, or convert into an empty "
        "folder.",
        kestry::display_path(prj)));
  }
  return std::optional<std::string>();
}

}  // namespace objmerge
