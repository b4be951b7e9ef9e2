#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mesh_export.h"
#include "mesh_read_error.h"

namespace mesh_ortho {

struct TileMaterial {
  std::string name;                           // as selected by usemtl
  std::optional<std::filesystem::path> atlas;  // map_Kd, resolved against the tile folder
  std::array<std::uint8_t, 3> kd{128, 128, 128};
};

struct FaceGroup {
  // Three 0-based vertex indices, then the three 0-based texture-coordinate indices.
  std::vector<std::array<std::uint32_t, 6>> faces;
  std::size_t material = 0;  // equal to the group's own position
};

struct TileMesh {
  std::string name;
  std::vector<std::array<double, 3>> vertices;  // local frame, as written
  std::vector<std::array<float, 2>> texcoords;
  std::vector<FaceGroup> groups;          // one per usemtl, in file order
  std::vector<TileMaterial> materials;    // groups[i] uses materials[i]
};

// Reads one tile's .obj (a strict subset: v, vt, triangular f with texture coordinates,
// usemtl, mtllib) and at most one .mtl (lenient: newmtl, Kd, map_Kd). Only reads.
[[nodiscard]] std::expected<TileMesh, MeshReadError> read_tile_mesh(const TileEntry& tile);

// Reads every tile of an export in parallel on the current arena, in tile-list order; the first
// failure recorded wins and stops the others from taking new tiles.
[[nodiscard]] std::expected<std::vector<TileMesh>, MeshReadError> read_tile_meshes(
    const OrthoExport& mesh);

// How read_tile_mesh takes its common lines: with the whole-line reader for processors with
// 512-bit byte instructions (the default where there are), or the portable one alone. Both
// give the same values and errors; the choice is for tests and benchmarks, and Wide falls back
// to Portable where the processor lacks the instructions.
enum class TileLineReader { Portable, Wide };
[[nodiscard]] bool wide_line_reader_supported();
void choose_line_reader(TileLineReader reader);

}  // namespace mesh_ortho
