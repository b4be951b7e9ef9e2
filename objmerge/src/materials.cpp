/*
 * Reads a tile's MTL library and produces the pieces of one merged library. Each material is
 * renamed with its tile's name and claimed in a table shared between tiles, which is how clashing
 * names are found. Texture statements are taken apart while other statements pass through as text,
 * because only textures need a source path to check and copy and a shortened name in the output.
 * The later steps work on these parsed materials: one checks where textures lead, one gathers the
 * distinct atlases and one writes the merged text.
 */
#include "materials.h"

#include "base/number_parse.h"
#include "base/number_text.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "files.h"
#include "text.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace objmerge {
namespace {

bool is_texture_keyword(std::string_view k) {
  return k.starts_with("map_") || k == "decal" || k == "bump" || k == "refl" || k == "disp" ||
         k == "norm";
}

// Folds only A to Z, so the bytes of UTF-8 sequences stay as they are and the locale plays no
// part.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Splits a trimmed statement at its first Unicode white-space character.
std::pair<std::string_view, std::string_view> split_keyword(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    // Whole UTF-8 sequences only: trim() of the one character decides whether it is a space.
    std::size_t n = 1;
    // The lead byte gives the sequence length: U+3000 is stored as E3 80 80, and E3 selects 3.
    const auto b = static_cast<unsigned char>(line[i]);
    if (b >= 0xF0) {
      n = 4;
    } else if (b >= 0xE0) {
      n = 3;
    } else if (b >= 0xC0) {
      n = 2;
    }
    // Keeps a sequence cut short by the end of the line from moving i past it.
    n = std::min(n, line.size() - i);
    const std::string_view ch = line.substr(i, n);
    if (kestry::trim_white_space(ch).empty())
      return {line.substr(0, i), kestry::trim_white_space(line.substr(i + n))};
    i += n;
  }
  // No white space at all: the whole line is the keyword. Callers see the empty rest and report a
  // missing name or file.
  return {line, std::string_view()};
}

Result<std::uint64_t> size_of(const std::filesystem::path& p) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(p, ec);
  if (ec) return std::unexpected(io_error(p, ec));
  return static_cast<std::uint64_t>(size);
}

}  // namespace

std::string default_material_name(std::string_view tile) {
  return fmt::format("{}_objmerge_default", tile);
}

// Joining with an underscore is ambiguous across tiles: tile "a" with material "b_c" and tile
// "a_b" with material "c" both give "a_b_c". The table remembers the owner, so the second tile is
// refused, while one tile repeating its own name passes.
Result<void> register_material(MaterialTable& table,
                               const std::string& merged_name,
                               const std::string& tile) {
  auto [it, inserted] = table.emplace(merged_name, tile);
  if (!inserted && it->second != tile) {
    return std::unexpected(MergeError{MergeError::MaterialClash{merged_name, it->second, tile}});
  }
  return {};
}

std::optional<std::filesystem::path> find_tile_library(const Tile& tile) {
  // The tile's own name wins outright, so other mtl files in the folder matter only when this one
  // is absent.
  const std::filesystem::path own = tile.dir / (tile.name + ".mtl");
  if (files::is_regular_file(own)) return own;
  std::error_code ec;
  std::filesystem::directory_iterator it(tile.dir, ec);
  if (ec) return std::nullopt;
  std::optional<std::filesystem::path> found;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    const std::size_t dot = name.rfind('.');
    // ".mtl" alone is a hidden name without an extension.
    if (dot == std::string::npos || dot == 0 || ascii_lower(name.substr(dot + 1)) != "mtl")
      continue;
    // Directory order is unspecified, so taking the first would make the result depend on the file
    // system.
    if (found) return std::nullopt;  // two candidates: no library
    found = it->path();
  }
  return found;
}

Result<TileMaterials> parse_tile_materials(std::string_view body,
                                           const std::filesystem::path& library,
                                           const std::string& tile,
                                           MaterialTable& table) {
  std::filesystem::path folder = library.parent_path();
  // A library given as a bare file name has no parent; "." keeps its textures relative to the
  // current folder.
  if (folder.empty()) folder = ".";
  std::vector<Material> materials;
  std::uint64_t line_no = 0;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    std::string_view raw = body.substr(start, end - start);
    // For a last line without a line feed this lands one past the end of the body, which the loop
    // condition accepts as finished.
    start = end + 1;
    ++line_no;
    while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string_view line = kestry::trim_white_space(raw);
    if (line.empty() || line.front() == '#') continue;
    const auto [keyword, rest] = split_keyword(line);
    if (keyword == "newmtl") {
      if (rest.empty())
        return std::unexpected(parse_error(library, line_no, "newmtl names no material"));
      if (text::has_control_character(rest)) {
        return std::unexpected(
            parse_error(library, line_no, text::control_character_refusal(keyword, rest)));
      }
      // The merged name stays empty until the whole library has parsed.
      materials.push_back(Material{std::string(rest), {}, {}});
      continue;
    }
    // Statements ahead of the first newmtl belong to no material and are dropped.
    if (materials.empty()) continue;
    if (is_texture_keyword(keyword)) {
      if (rest.empty()) {
        return std::unexpected(
            parse_error(library, line_no, fmt::format("{} names no file", keyword)));
      }
      const auto texture_text = split_texture_text(keyword, rest);
      if (!texture_text) {
        return std::unexpected(parse_error(library, line_no, texture_text.error()));
      }
      const std::string_view file = texture_text->file;
      // The atlas is copied under this name into the output folder, so it must be a plain
      // file name there.
      const std::string_view base = texture_base_name(file);
      if (base.empty() || base == "." || base == ".." || text::has_control_character(base)) {
        return std::unexpected(parse_error(
            library,
            line_no,
            fmt::format("{} names {}, which ends in no file name an atlas could be copied under",
                        keyword,
                        text::quoted(file))));
      }
      // The folders before the base name, and the options, reach the merged model as well.
      if (text::has_control_character(rest)) {
        return std::unexpected(
            parse_error(library, line_no, text::control_character_refusal(keyword, rest)));
      }
      // Exports made on Windows separate folders with backslashes.
      std::string relative(file);
      // Only the path used to open the file is converted. The text "tex\a.png" gives the source
      // tex/a.png under the library's folder, while the file field keeps the backslash for
      // messages.
      std::replace(relative.begin(), relative.end(), '\\', '/');
      // If the file text is an absolute path, the join discards the folder, and ".." parts remain
      // in the result. Where the source really leads is decided in refuse_textures_outside.
      materials.back().statements.emplace_back(
          MaterialTexture{std::string(keyword),
                          folder / relative,
                          std::string(file),
                          std::string(texture_text->options),
                          line_no});
      continue;
    }
    // The untrimmed text is stored, so indentation reaches the merged library unchanged.
    materials.back().statements.emplace_back(MaterialLine{std::string(raw)});
  }
  TileMaterials out;
  // Names are claimed only after the last line has parsed, so a parse error leaves the shared
  // table untouched. A clash found here can leave this tile's earlier names in it.
  for (Material& m : materials) {
    m.merged_name = fmt::format("{}_{}", tile, m.name);
    if (auto r = register_material(table, m.merged_name, tile); !r)
      return std::unexpected(r.error());
    out.map[m.name] = m.merged_name;
  }
  out.materials = std::move(materials);
  return out;
}

Result<TileMaterials> read_tile_materials(const Tile& tile, MaterialTable& table) {
  const auto library = find_tile_library(tile);
  // A tile without a library is not an error: it yields no materials and an empty library path.
  if (!library) return TileMaterials{};
  auto bytes = files::read_whole(*library);
  if (!bytes) return std::unexpected(io_error(*library, bytes.error()));
  if (!kestry::is_valid_utf8(*bytes)) return std::unexpected(io_error(*library, NOT_UTF8));
  auto parsed = parse_tile_materials(*bytes, *library, tile.name, table);
  // The parser leaves this path unset; refuse_textures_outside needs it to name the library in its
  // error.
  if (parsed) parsed->library = *library;
  return parsed;
}

Result<void> refuse_textures_outside(const TileMaterials& tile,
                                     const std::filesystem::path& root,
                                     const std::filesystem::path& resolved_root) {
  for (const Material& m : tile.materials) {
    for (const MaterialStatement& statement : m.statements) {
      const auto* texture = std::get_if<MaterialTexture>(&statement);
      if (texture == nullptr) continue;
      const std::filesystem::path resolved = kestry::resolve_path(texture->source);
      // Both sides have been through path resolution. Comparing with the plain root would reject
      // textures inside an export that is itself reached through a link, so that form serves only
      // the message.
      if (kestry::path_starts_with(resolved, resolved_root)) continue;
      return std::unexpected(parse_error(
          tile.library,
          texture->line,
          fmt::format("{} {} leads to {}, outside the export at {}; only a texture inside the "
                      "export is copied into the merged model",
                      texture->keyword,
                      text::quoted(texture->file),
                      kestry::display_path(resolved),
                      kestry::display_path(root))));
    }
  }
  return {};
}

// Walks the text once with a shared position: while a word starts with "-", it must be a known
// option and its values are consumed. What is left is the file name, blanks included. The returned
// views point into the caller's text and live only as long as it does.
std::expected<TextureText, std::string> split_texture_text(std::string_view keyword,
                                                           std::string_view rest) {
  // How many values each option takes; the offsets, scales and turbulences take one to three
  // numbers.
  struct Option {
    std::string_view name;
    // The number of values that must be present. With up_to_three_numbers set, further ones may
    // follow, up to three in all.
    std::size_t values;
    bool up_to_three_numbers;
  };
  static constexpr std::array<Option, 13> OPTIONS = {{
      {"-blendu", 1, false},
      {"-blendv", 1, false},
      {"-bm", 1, false},
      {"-boost", 1, false},
      {"-cc", 1, false},
      {"-clamp", 1, false},
      {"-imfchan", 1, false},
      {"-mm", 2, false},
      {"-o", 1, true},
      {"-s", 1, true},
      {"-t", 1, true},
      {"-texres", 1, false},
      {"-type", 1, false},
  }};
  const auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t at = 0;
  const auto skip_blanks = [&] {
    while (at < rest.size() && is_blank(rest[at])) ++at;
  };
  const auto next_word = [&] {
    skip_blanks();
    const std::size_t start = at;
    while (at < rest.size() && !is_blank(rest[at])) ++at;
    return rest.substr(start, at - start);
  };
  std::size_t options_end = 0;
  skip_blanks();
  while (at < rest.size() && rest[at] == '-') {
    const std::string_view name = next_word();
    const auto known = std::find_if(
        OPTIONS.begin(), OPTIONS.end(), [&](const Option& o) { return o.name == name; });
    if (known == OPTIONS.end()) {
      return std::unexpected(fmt::format(
          "{} carries the option {}, which is not a texture option of the MTL format; the ones "
          "this merge keeps are -blendu, -blendv, -bm, -boost, -cc, -clamp, -imfchan, -mm, -o, "
          "-s, -t, -texres and -type. Edit this line to name the file alone, or with those "
          "options",
          keyword,
          text::quoted(name)));
    }
    std::size_t taken = 0;
    // For "-o 0.5 0.1 wood.png" the first value is required and 0.1 is taken as an optional
    // number. Then wood.png is tried, is the last word, and the position returns to its start,
    // leaving options "-o 0.5 0.1". In "-s 1 2" the 2 is a number but also the last word, so it
    // becomes the file name.
    while (taken < (known->up_to_three_numbers ? 3 : known->values)) {
      const std::size_t before = at;
      const std::string_view value = next_word();
      // A file name must be left after the options, and only numbers extend an offset.
      skip_blanks();
      const bool last = at >= rest.size();
      const bool optional = taken >= known->values;
      if (value.empty() || (optional && (last || !kestry::parse_double(value)))) {
        at = before;
        break;
      }
      ++taken;
    }
    // Reached when the text runs out, as in "-mm 0", which supplies one of two values.
    if (taken < known->values) {
      return std::unexpected(fmt::format(
          "{} {} needs {} before the file name", keyword, name,
          known->values == 1 ? std::string("a value") : fmt::format("{} values", known->values)));
    }
    // May include blanks after the last value; the trim at the end removes them.
    options_end = at;
    skip_blanks();
  }
  const std::string_view file = kestry::trim_white_space(rest.substr(at));
  if (file.empty()) return std::unexpected(fmt::format("{} names no file", keyword));
  return TextureText{kestry::trim_white_space(rest.substr(0, options_end)), file};
}

std::string_view texture_base_name(std::string_view file) {
  // Both separators count, as the text may come from Windows. Text ending in a separator gives an
  // empty name, which parse_tile_materials refuses.
  const std::size_t cut = file.find_last_of("/\\");
  return cut == std::string_view::npos ? file : file.substr(cut + 1);
}

// Gathers one entry per base name, in order of first use. Two different sources may share a name
// only if their contents are identical, since the copies would land on one file in the output
// folder.
Result<std::vector<Atlas>> build_atlas_table(const std::vector<Material>& materials) {
  std::vector<Atlas> atlases;
  std::map<std::string, std::size_t> index;
  for (const Material& m : materials) {
    for (const MaterialStatement& statement : m.statements) {
      const auto* texture = std::get_if<MaterialTexture>(&statement);
      if (texture == nullptr) continue;
      const std::string_view base = texture_base_name(texture->file);
      // Keyed without regard to ASCII case, so "Wood.png" and "wood.png" meet here; they would be
      // the same file on a case-insensitive file system. The stored value is the position the new
      // atlas is about to take.
      auto [it, inserted] = index.emplace(ascii_lower(base), atlases.size());
      if (inserted) {
        atlases.push_back(Atlas{texture->source, std::string(base)});
        continue;
      }
      const Atlas& known = atlases[it->second];
      // The usual repeat, one atlas used by several materials, ends here without touching the
      // disk.
      if (known.source == texture->source) continue;
      auto clash = [&] {
        return MergeError{
            MergeError::TextureClash{std::string(base), known.source, texture->source}};
      };
      auto first_size = size_of(known.source);
      if (!first_size) return std::unexpected(first_size.error());
      auto second_size = size_of(texture->source);
      if (!second_size) return std::unexpected(second_size.error());
      // Different sizes settle the matter before either file is read into memory.
      if (*first_size != *second_size) return std::unexpected(clash());
      auto first = files::read_whole(known.source);
      if (!first) return std::unexpected(io_error(known.source, first.error()));
      auto second = files::read_whole(texture->source);
      if (!second) return std::unexpected(io_error(texture->source, second.error()));
      // With equal bytes the first source stands for both, and no second entry is added.
      if (*first != *second) return std::unexpected(clash());
    }
  }
  return atlases;
}

std::string merged_mtl_text(const std::vector<Material>& materials,
                            const std::vector<std::string>& default_material_tiles) {
  std::string out = "# objmerge: one material per source material, renamed by tile\n";
  for (const Material& m : materials) {
    out += "\nnewmtl ";
    out += m.merged_name;
    out += '\n';
    for (const MaterialStatement& statement : m.statements) {
      if (const auto* line = std::get_if<MaterialLine>(&statement)) {
        out += line->text;
      } else {
        const auto& texture = std::get<MaterialTexture>(statement);
        out += texture.keyword;
        out += ' ';
        if (!texture.options.empty()) {
          out += texture.options;
          out += ' ';
        }
        // The folders are left out because atlases are copied directly into the output folder
        // under their base names.
        out += texture_base_name(texture.file);
      }
      out += '\n';
    }
  }
  // These materials carry no properties; the bare declaration gives faces that use the default
  // name something to refer to.
  for (const std::string& tile : default_material_tiles) {
    out += "\nnewmtl ";
    out += default_material_name(tile);
    out += '\n';
  }
  return out;
}

}  // namespace objmerge
