/*
 * Locates the files of a mesh export on disk and reads the coordinate system fields from its
 * metadata. discover_export looks for the metadata first, then the .crd, the .posi and the OBJ
 * tiles. Missing metadata or a folder that cannot be listed ends it with an ExportError, while a
 * missing .crd, .posi or tile only leaves its field empty. Choices and tile lists follow path
 * order, because a directory listing comes in no fixed order.
 */
#include "export_discovery.h"

#include "base/number_parse.h"
#include "base/number_text.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "georef_files.h"

#include <algorithm>

#include <fmt/format.h>

namespace mesh_georef {
namespace {

namespace fs = std::filesystem;

std::unexpected<ExportError> io_error(const fs::path& path, std::error_code ec) {
  return std::unexpected(ExportError{ExportError::Io{path, ec}});
}

// Bytes outside A to Z pass unchanged, so the multi-byte characters of a UTF-8 name are compared
// exactly.
char ascii_lower(char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool iends_with(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() && iequals(name.substr(name.size() - suffix.size()), suffix);
}

// A failed query, for instance on a path that does not exist, counts as "not a file" instead of
// throwing.
bool is_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool has_obj_extension(const fs::path& path) {
  const auto ext = kestry::path_extension(path);
  return ext && iequals(*ext, "obj");
}

// Every entry of a folder; a failure to list or to read an entry is an Io error.
std::expected<std::vector<fs::path>, ExportError> list_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return io_error(folder, ec);
  std::vector<fs::path> entries;
  for (const fs::directory_iterator end; it != end;) {
    entries.push_back(it->path());
    // Advanced by hand because the ++ of a range-based for would throw on a read error. The check
    // must follow at once: a failed increment leaves the iterator at the end, which would
    // otherwise look like a complete listing.
    it.increment(ec);
    if (ec) return io_error(folder, ec);
  }
  return entries;
}

// The file the first predicate finds in dir, else in its parent.
std::expected<std::optional<fs::path>, ExportError> find_here_or_above(
    const fs::path& dir, const NamePredicate& predicate) {
  auto here = find_first_file(dir, predicate);
  // Returns both an error and a hit. The parent is searched only when dir could be listed and held
  // no match.
  if (!here || *here) return here;
  const auto parent = parent_folder(dir);
  if (!parent) return std::optional<fs::path>{};
  return find_first_file(*parent, predicate);
}

}  // namespace

std::optional<std::string_view> element_text(std::string_view text, std::string_view name) {
  // The closing bracket is part of the search text, which keeps <SRSOrigin> from matching a search
  // for SRS.
  const std::string open = fmt::format("<{}>", name);
  const std::string close = fmt::format("</{}>", name);
  const auto start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const auto from = start + open.size();
  const auto end = text.find(close, from);
  if (end == std::string_view::npos) return std::nullopt;
  return kestry::trim_white_space(text.substr(from, end - from));
}

bool is_relative_crd_name(std::string_view name) { return iequals(name, "relative.crd"); }
// A bare suffix is enough, so a file named just ".crd" passes.
bool is_crd_name(std::string_view name) { return iends_with(name, ".crd"); }
bool is_posi_name(std::string_view name) { return iends_with(name, ".posi"); }

bool names_no_crs(std::string_view srs) {
  const std::string_view trimmed = kestry::trim_white_space(srs);
  // The empty case also covers metadata without an SRS element, since discover_export then leaves
  // srs empty.
  return trimmed.empty() || iequals(trimmed, "unknown") || iequals(trimmed, "local");
}

std::expected<std::optional<fs::path>, ExportError> find_first_file(
    const fs::path& folder, const NamePredicate& predicate) {
  auto entries = list_folder(folder);
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::optional<fs::path> best;
  for (auto& path : *entries) {
    const auto name = kestry::path_to_utf8(path.filename());
    // Names that cannot be turned into UTF-8 are skipped, not reported. The file test comes last,
    // so the disk is asked only about names that already match.
    if (!name || !predicate(*name) || !is_file(path)) continue;
    if (!best || kestry::PathLess{}(path, *best)) best = std::move(path);
  }
  return best;
}

std::expected<MeshExport, ExportError> discover_export(const fs::path& dir) {
  MeshExport out;
  out.dir = dir;
  if (is_file(dir / "Model" / "metadata.xml")) {
    out.metadata = dir / "Model" / "metadata.xml";
  } else if (is_file(dir / "metadata.xml")) {
    out.metadata = dir / "metadata.xml";
  } else {
    return std::unexpected(ExportError{ExportError::NoMetadata{dir}});
  }
  auto bytes = read_file_bytes(out.metadata);
  if (!bytes) return io_error(out.metadata, bytes.error());
  if (!kestry::is_valid_utf8(*bytes)) {
    return io_error(out.metadata, invalid_utf8_error());
  }
  // Copied, because element_text returns a view and bytes ends with this function.
  if (const auto srs = element_text(*bytes, "SRS")) out.srs = std::string(*srs);
  if (const auto origin = element_text(*bytes, "SRSOrigin")) {
    std::size_t index = 0;
    std::string_view rest = *origin;
    // Reads at most three numbers: "1,x,3,4" gives 1, 0, 3, as x does not parse and the fourth
    // piece is never reached. "5,6" stops at the missing comma and leaves the third value at its
    // initial 0.
    while (index < 3) {
      const auto comma = rest.find(',');
      const auto piece = kestry::trim_white_space(rest.substr(0, comma));
      out.srs_origin[index++] = kestry::parse_double(piece).value_or(0.0);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }

  // The exact name gets its own pass over both folders before any other .crd is considered, so
  // relative.crd in the parent beats a.crd in dir itself.
  auto relative = find_here_or_above(dir, is_relative_crd_name);
  if (!relative) return std::unexpected(std::move(relative.error()));
  auto any_crd = find_here_or_above(dir, is_crd_name);
  if (!any_crd) return std::unexpected(std::move(any_crd.error()));
  out.crd = *relative ? *relative : *any_crd;

  auto posi = find_here_or_above(dir, is_posi_name);
  if (!posi) return std::unexpected(std::move(posi.error()));
  out.posi = *posi;

  for (const char* candidate : {"Model/OBJ/Data", "OBJ/Data", "Data"}) {
    const fs::path folder = dir / candidate;
    // The first of these folders that exists is the only one used, even if it turns out to hold no
    // tiles.
    if (!is_folder(folder)) continue;
    auto entries = list_folder(folder);
    if (!entries) return std::unexpected(std::move(entries.error()));
    for (const auto& entry : *entries) {
      // Tiles are taken from the folder itself and from its direct subfolders; nothing deeper is
      // listed.
      if (is_folder(entry)) {
        auto inner = list_folder(entry);
        if (!inner) return std::unexpected(std::move(inner.error()));
        for (auto& tile : *inner) {
          if (has_obj_extension(tile)) out.tiles.push_back(std::move(tile));
        }
      } else if (has_obj_extension(entry)) {
        out.tiles.push_back(entry);
      }
    }
    break;
  }
  std::sort(out.tiles.begin(), out.tiles.end(), kestry::PathLess{});
  return out;
}

void report_export(const MeshExport& found, kestry::EngineSink& sink) {
  sink.emit_line(fmt::format("EXPORT  {}", kestry::display_path(found.dir)), false);
  sink.emit_line(
      fmt::format("  {} SRS <{}>, SRSOrigin [{}, {}, {}]",
                  pad_right(kestry::display_path(path_under(found.metadata, found.dir)), 24),
                  found.srs,
                  kestry::format_debug_float(found.srs_origin[0]),
                  kestry::format_debug_float(found.srs_origin[1]),
                  kestry::format_debug_float(found.srs_origin[2])),
      false);
}

}  // namespace mesh_georef
