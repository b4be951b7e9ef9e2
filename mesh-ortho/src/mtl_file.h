#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "mesh_read_error.h"

namespace mesh_ortho {

// What a tile's material library says of one material.
struct MtlEntry {
  std::optional<std::filesystem::path> atlas;  // map_Kd, resolved against the tile folder
  std::string atlas_text;                      // the map_Kd file as written
  std::uint64_t atlas_line = 0;                // the .mtl line of that map_Kd
  std::array<std::uint8_t, 3> kd{128, 128, 128};
};

// Material name (exact bytes) to its entry.
using MtlTable = std::unordered_map<std::string, MtlEntry>;

// Reads a .mtl leniently: newmtl, Kd and map_Kd; every other or malformed line is skipped.
// Fails only when the file cannot be read or is not UTF-8. Only reads.
[[nodiscard]] std::expected<MtlTable, MeshReadError> read_mtl_file(
    const std::filesystem::path& path, const std::filesystem::path& tile_dir);

}  // namespace mesh_ortho
