#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mesh_read_error.h"

namespace mesh_ortho {

struct TileEntry {
  std::string name;           // the tile folder's name (valid UTF-8)
  std::filesystem::path dir;  // the tile folder
  std::filesystem::path obj;  // dir / (name + ".obj"), a regular file when listed
  // The export folder the tile was listed under, as the caller passed it: a texture is read
  // only when it lies inside this folder (links followed).
  std::filesystem::path root;
};

struct OrthoExport {
  std::filesystem::path dir;         // as the caller passed it
  std::vector<TileEntry> tiles;      // ascending byte-wise order of folder names; never empty
  // <SRS> unescaped, in the form its system is decided in (`kestry::srs_in_decided_form`);
  // absent when missing or empty.
  std::optional<std::string> srs;
  // metadata.xml wrote the system out, and `srs` is the code PROJ reads it as.
  bool srs_identified = false;
  // The code pair "EPSG:h+v" metadata.xml names the system by, where `srs` is PROJ's compound
  // system of it.
  std::optional<std::string> srs_pair;
  // An <SRS> that is neither a code, a code pair nor WKT ("UTM 32N"), trimmed: it names no
  // system, so `srs` is absent and the mesh is one with no system of its own.
  std::optional<std::string> srs_unread;
  std::array<double, 3> srs_origin;  // x, y, z of <SRSOrigin>
};

// Reads metadata.xml (in the folder or one level below) and lists the tiles. Only reads.
[[nodiscard]] std::expected<OrthoExport, MeshReadError> read_ortho_export(
    const std::filesystem::path& dir);

// The immediate subfolders of `dir` (links followed), sorted by name bytes; a folder that
// cannot be listed gives none.
[[nodiscard]] std::vector<std::filesystem::path> list_subfolders(const std::filesystem::path& dir);

// The whole file as UTF-8 text, or the Read error naming `path`.
[[nodiscard]] std::expected<std::string, MeshReadError> read_utf8_file(
    const std::filesystem::path& path);

}  // namespace mesh_ortho
