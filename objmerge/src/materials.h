#pragma once

#include "merge_error.h"
#include "tiles.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace objmerge {

struct MaterialLine {
  std::string text;  // the statement as read, line-end carriage returns removed
};
struct MaterialTexture {
  std::string keyword;           // as written, e.g. map_Kd
  std::filesystem::path source;  // the library's folder joined with the file text
  std::string file;              // the file text, trimmed
  std::string options;           // the options before the file, as written; often empty
  std::uint64_t line = 0;        // the statement's line in the library
};
using MaterialStatement = std::variant<MaterialLine, MaterialTexture>;

struct Material {
  std::string name;
  std::string merged_name;  // "<tile>_<name>"
  std::vector<MaterialStatement> statements;
};

// A tile's material name to its merged name; byte order.
using TileMaterialMap = std::map<std::string, std::string>;
// Every merged name of the run to the tile that declares it; byte order.
using MaterialTable = std::map<std::string, std::string>;

struct Atlas {
  std::filesystem::path source;
  std::string name;  // the base name as the first statement naming it writes it
};

struct TileMaterials {
  std::vector<Material> materials;
  TileMaterialMap map;
  std::filesystem::path library;  // where they were read; empty when the tile has none
};

// The default material a tile's faces use when they come before any usemtl.
[[nodiscard]] std::string default_material_name(std::string_view tile);

[[nodiscard]] Result<void> register_material(MaterialTable& table,
                                             const std::string& merged_name,
                                             const std::string& tile);
// The tile's library: <tile>.mtl, else the one file with the extension mtl (any case).
[[nodiscard]] std::optional<std::filesystem::path> find_tile_library(const Tile& tile);
// Parses a library's text; `library` names it in errors and gives the folder textures are
// relative to. Registers every merged name in `table`.
[[nodiscard]] Result<TileMaterials> parse_tile_materials(std::string_view text,
                                                         const std::filesystem::path& library,
                                                         const std::string& tile,
                                                         MaterialTable& table);
[[nodiscard]] Result<TileMaterials> read_tile_materials(const Tile& tile, MaterialTable& table);

// Every texture is copied into the delivery, so the first texture statement whose file, made
// absolute with links followed, does not lie inside the export is refused, naming the library,
// the line and where the file text leads. `root` is the export as derived, `resolved_root`
// the same through resolve_path.
[[nodiscard]] Result<void> refuse_textures_outside(const TileMaterials& tile,
                                                   const std::filesystem::path& root,
                                                   const std::filesystem::path& resolved_root);

// A texture statement's text after its keyword, cut into its options (the MTL format's
// -blendu, -blendv, -bm, -boost, -cc, -clamp, -imfchan, -mm, -o, -s, -t, -texres and -type,
// each with its values) and the file name after them, which may hold blanks. The error is the
// reason, for a statement that `keyword` names.
struct TextureText {
  std::string_view options;  // empty when there are none
  std::string_view file;
};
[[nodiscard]] std::expected<TextureText, std::string> split_texture_text(std::string_view keyword,
                                                                         std::string_view rest);

// The base name of a texture's file text: after the last "/" or "\".
[[nodiscard]] std::string_view texture_base_name(std::string_view file);

[[nodiscard]] Result<std::vector<Atlas>> build_atlas_table(const std::vector<Material>& materials);
[[nodiscard]] std::string merged_mtl_text(const std::vector<Material>& materials,
                                          const std::vector<std::string>& default_material_tiles);

}  // namespace objmerge
