#pragma once

#include "merge_error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace objmerge {

struct Tile {
  std::string name;           // the tile folder's name, valid UTF-8
  std::filesystem::path dir;  // the listed folder joined with name
  std::filesystem::path obj;  // dir joined with name + ".obj"
};

struct TileSet {
  std::filesystem::path folder;  // the folder whose subfolders are the tiles
  std::vector<Tile> tiles;       // never empty; byte-wise order of the names
};

// The last component of a path, ignoring trailing separators and "." components; nothing for
// a root, a path ending in "..", an empty path or a name that is not UTF-8.
[[nodiscard]] std::optional<std::string> final_name(const std::filesystem::path& p);

// The tiles of `folder`: subfolders (links followed) holding a regular file named after them
// with ".obj", in byte order of their names. A folder that cannot be listed has none.
[[nodiscard]] std::vector<Tile> list_tiles(const std::filesystem::path& folder);
[[nodiscard]] Result<TileSet> find_tiles(const std::filesystem::path& model_dir);

}  // namespace objmerge
