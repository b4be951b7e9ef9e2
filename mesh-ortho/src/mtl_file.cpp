/*
 * Reads an MTL file line by line into a table from material name to colour and texture path. A
 * newmtl line picks the entry that later Kd and map_Kd lines fill; those before the first named
 * newmtl are dropped. Malformed directives are skipped, while a read failure or invalid UTF-8
 * gives an error and no table.
 */
#include "mtl_file.h"

#include <cmath>

#include "file_io.h"
#include "text_support.h"
#include "base/number_parse.h"
#include "base/platform.h"

namespace mesh_ortho {
namespace fs = std::filesystem;
namespace {

// NaN goes first because it would pass both range checks below, and casting it to an integer is
// undefined. 0.5 gives 127.5 and so 128; 1.7 is held at 255.
std::uint8_t colour_byte(double c) {
  if (std::isnan(c)) return 0;
  const double scaled = std::round(c * 255.0);  // halves away from zero
  if (scaled <= 0.0) return 0;
  if (scaled >= 255.0) return 255;
  return static_cast<std::uint8_t>(scaled);
}

}  // namespace

std::expected<MtlTable, MeshReadError> read_mtl_file(const fs::path& path, const fs::path& tile_dir) {
  MtlTable table;
  LineReader reader;
  if (auto ec = reader.open(path)) {
    return std::unexpected(MeshReadError{MeshReadError::Read{path, kestry::os_error_text(ec)}});
  }
  MtlEntry* current = nullptr;
  std::string_view line;
  bool first = true;
  std::uint64_t line_no = 0;
  while (reader.next(line)) {
    ++line_no;
    if (!is_valid_utf8_fast(line)) {
      return std::unexpected(MeshReadError{MeshReadError::Read{path, INVALID_UTF8_TEXT}});
    }
    // A byte-order mark would hide the first newmtl and lose that material's texture.
    if (first && line.starts_with(BOM)) line.remove_prefix(BOM.size());
    first = false;
    std::string_view rest = trim_line(line);
    if (rest.empty() || rest.front() == '#') continue;
    std::string_view directive;
    if (!next_token(rest, directive)) continue;
    if (directive == "newmtl") {
      std::string name = join_rest(rest);
      if (name.empty()) continue;
      // A repeated name returns to its existing entry, so later lines overwrite only what they
      // set. The pointer is renewed at each insertion, so it is not used across one.
      current = &table.try_emplace(std::move(name)).first->second;
    } else if (directive == "Kd") {
      // Room for a fourth token makes Kd 1 0 0 1 count as four and be skipped, not pass as three.
      std::string_view tokens[4];
      std::size_t count = 0;
      std::string_view token;
      while (count < 4 && next_token(rest, token)) tokens[count++] = token;
      if (count != 3 || current == nullptr) continue;
      std::array<std::uint8_t, 3> kd{};
      bool ok = true;
      for (std::size_t k = 0; k < 3 && ok; ++k) {
        const auto value = kestry::parse_double(tokens[k]);
        if (!value) ok = false;
        else kd[k] = colour_byte(*value);
      }
      if (ok) current->kd = kd;
    } else if (directive == "map_Kd") {
      std::string_view last;
      std::string_view token;
      bool any = false;
      // Options may precede the file name, so only the last token is kept.
      while (next_token(rest, token)) {
        last = token;
        any = true;
      }
      if (!any || current == nullptr) continue;
      current->atlas = tile_dir / fs::path(std::string(last));
      current->atlas_text = std::string(last);
      current->atlas_line = line_no;
    }
  }
  if (reader.error()) {
    return std::unexpected(MeshReadError{MeshReadError::Read{path, kestry::os_error_text(reader.error())}});
  }
  return table;
}

}  // namespace mesh_ortho
