#include "mesh_export.h"

#include "base/number_parse.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "export_text.h"
#include "file_io.h"
#include "geo/declared_system.h"
#include "geo/epsg_catalog.h"
#include "unit_choice.h"

#include <algorithm>
#include <system_error>

namespace mesh_ortho {
namespace fs = std::filesystem;
namespace {

bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Builds a new text rather than replacing in place (g++ 12 warns falsely on replace()).
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const auto hit = text.find(from, at);
    if (hit == std::string::npos) break;
    out.append(text, at, hit - at);
    out.append(to);
    at = hit + from.size();
  }
  out.append(text, at, std::string::npos);
  text = std::move(out);
}

std::optional<std::array<double, 3>> parse_origin(std::string_view text) {
  std::array<double, 3> values{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const auto comma = text.find(',', start);
    const std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (count == 3) return std::nullopt;
    const auto value = kestry::parse_double(kestry::trim_white_space(piece));
    if (!value) return std::nullopt;
    values[count++] = *value;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (count != 3) return std::nullopt;
  return values;
}

// Tiles of one candidate folder: each subfolder holding a regular file named like itself.
std::vector<TileEntry> tiles_in(const fs::path& candidate, const fs::path& root) {
  std::vector<TileEntry> tiles;
  for (const auto& sub : list_subfolders(candidate)) {
    const std::string name = sub.filename().native();
    if (!kestry::is_valid_utf8(name)) continue;
    fs::path obj = sub / (name + ".obj");
    if (!is_file(obj)) continue;
    tiles.push_back(TileEntry{name, sub, std::move(obj), root});
  }
  return tiles;
}

}  // namespace

std::vector<fs::path> list_subfolders(const fs::path& dir) {
  std::vector<fs::path> folders;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return folders;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code query;
    if (fs::is_directory(it->path(), query)) folders.push_back(it->path());
  }
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  return folders;
}

std::expected<std::string, MeshReadError> read_utf8_file(const fs::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) {
    return std::unexpected(MeshReadError{MeshReadError::Read{path, kestry::os_error_text(bytes.error())}});
  }
  if (!kestry::is_valid_utf8(*bytes)) {
    return std::unexpected(MeshReadError{MeshReadError::Read{path, INVALID_UTF8_TEXT}});
  }
  return std::move(*bytes);
}

std::expected<OrthoExport, MeshReadError> read_ortho_export(const fs::path& dir) {
  // A folder that is not there holds no metadata.xml either, but that is not what to mend.
  std::error_code ec;
  const fs::file_status status = fs::status(dir, ec);
  if (status.type() == fs::file_type::not_found) {
    return std::unexpected(MeshReadError{MeshReadError::NotAFolder{dir, false}});
  }
  if (status.type() == fs::file_type::regular) {
    return std::unexpected(MeshReadError{MeshReadError::NotAFolder{dir, true}});
  }
  fs::path metadata = dir / "metadata.xml";
  std::optional<fs::path> found_in_subfolder;
  if (!is_file(metadata)) {
    bool found = false;
    for (const auto& sub : list_subfolders(dir)) {
      if (is_file(sub / "metadata.xml")) {
        metadata = sub / "metadata.xml";
        found_in_subfolder = sub;
        found = true;
        break;
      }
    }
    if (!found) return std::unexpected(MeshReadError{MeshReadError::NoMetadata{dir}});
  }

  auto text = read_utf8_file(metadata);
  if (!text) return std::unexpected(std::move(text.error()));

  OrthoExport out;
  out.dir = dir;
  if (const auto srs = xml_element_text(*text, "SRS")) {
    std::string unescaped(*srs);
    replace_all(unescaped, "&quot;", "\"");
    replace_all(unescaped, "&apos;", "'");
    replace_all(unescaped, "&lt;", "<");
    replace_all(unescaped, "&gt;", ">");
    replace_all(unescaped, "&amp;", "&");
    // CoPre writes "unknown" or "local" for a frame of its own; any other text that is no code,
    // code pair or WKT names no system either, and is said to.
    if (!unescaped.empty() && declared_crs_wkt(unescaped) && !kestry::names_a_system(unescaped)) {
      out.srs_unread = std::string(kestry::trim_white_space(unescaped));
    } else if (!unescaped.empty()) {
      // A system written out is read as its code where only the code decides it.
      std::string decided = kestry::srs_in_decided_form(unescaped);
      const auto pair = kestry::parse_code_pair(unescaped);
      if (pair && decided != unescaped) out.srs_pair = kestry::code_pair_text(*pair);
      out.srs_identified = decided != unescaped && !pair;
      out.srs = std::move(decided);
    }
  }

  const auto origin_text = xml_element_text(*text, "SRSOrigin");
  const auto origin = origin_text ? parse_origin(*origin_text) : std::nullopt;
  if (!origin) return std::unexpected(MeshReadError{MeshReadError::BadOrigin{metadata}});
  out.srs_origin = *origin;

  // A metadata.xml found one level down names the real export folder, so its own tile
  // folders are tried too, after the folder the caller named.
  std::vector<fs::path> candidates = {dir / "OBJ/Data", dir / "Data", dir};
  if (found_in_subfolder) {
    candidates.push_back(*found_in_subfolder / "OBJ/Data");
    candidates.push_back(*found_in_subfolder / "Data");
  }
  for (const auto& candidate : candidates) {
    auto tiles = tiles_in(candidate, dir);
    if (!tiles.empty()) {
      out.tiles = std::move(tiles);
      return out;
    }
  }
  return std::unexpected(MeshReadError{MeshReadError::NoTiles{dir}});
}

}  // namespace mesh_ortho
