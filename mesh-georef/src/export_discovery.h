#pragma once

#include "base/engine_sink.h"
#include "georef_error.h"

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mesh_georef {

// The files of a mesh export that georeferencing needs. Only metadata.xml is read.
struct MeshExport {
  std::filesystem::path dir;  // as given
  std::filesystem::path metadata;
  std::string srs;  // trimmed; empty when there is no SRS element
  std::array<double, 3> srs_origin{};
  std::vector<std::filesystem::path> tiles;  // path order; may be empty
  std::optional<std::filesystem::path> crd;
  std::optional<std::filesystem::path> posi;
};

// The trimmed text between the first "<name>" (no attributes) and the next "</name>".
[[nodiscard]] std::optional<std::string_view> element_text(std::string_view text,
                                                           std::string_view name);

using NamePredicate = std::function<bool(std::string_view name)>;

// The first regular file (links followed) of the folder, in path order, whose UTF-8 name the
// predicate accepts.
[[nodiscard]] std::expected<std::optional<std::filesystem::path>, ExportError> find_first_file(
    const std::filesystem::path& folder, const NamePredicate& predicate);

// The three name tests of discovery, ASCII letter case ignored.
[[nodiscard]] bool is_relative_crd_name(std::string_view name);
[[nodiscard]] bool is_crd_name(std::string_view name);
[[nodiscard]] bool is_posi_name(std::string_view name);

[[nodiscard]] std::expected<MeshExport, ExportError> discover_export(
    const std::filesystem::path& dir);

// Whether an <SRS> text leaves the mesh in its scanner's own frame: CoPre writes it empty,
// "unknown" or "local" (any letter case) there.
[[nodiscard]] bool names_no_crs(std::string_view srs);

// The EXPORT block's two lines.
void report_export(const MeshExport& found, kestry::EngineSink& sink);

}  // namespace mesh_georef
