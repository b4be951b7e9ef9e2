/*
 * Finds the OBJ tiles under the folder a user picked, or works out which error explains their
 * absence. A tile is a subfolder holding a regular file with the folder's own name plus the
 * extension, and the same test serves OBJ and OSGB. The search tries a few fixed layouts in order;
 * only when all come up empty does it go on to tell a single tile, an OSGB copy and a folder
 * without tiles apart.
 */
#include "tiles.h"

#include "base/number_parse.h"
#include "base/number_text.h"
#include "base/platform.h"
#include "base/utf8.h"
#include "files.h"
#include "text.h"

#include <algorithm>

#include <fmt/format.h>

namespace objmerge {
namespace {

// For a folder `Tile_1` and ".obj" this looks for `Tile_1/Tile_1.obj`; an OBJ file under another
// name does not make the folder a tile.
std::optional<std::string> tile_name_with(const std::filesystem::path& folder,
                                          std::string_view ext) {
  auto name = final_name(folder);
  if (!name) return std::nullopt;
  std::filesystem::path file = folder / (*name + std::string(ext));
  if (!files::is_regular_file(file)) return std::nullopt;
  return name;
}

std::optional<std::string> obj_tile_name(const std::filesystem::path& folder) {
  return tile_name_with(folder, ".obj");
}

bool is_osgb_tile_folder(const std::filesystem::path& folder) {
  return tile_name_with(folder, ".osgb").has_value();
}

// Listed children of a folder; a folder that cannot be listed has none, and entries that
// fail are skipped.
std::vector<std::filesystem::path> children(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path());
  }
  return out;
}

}  // namespace

std::optional<std::string> final_name(const std::filesystem::path& p) {
  const auto last = kestry::last_component(p);
  if (!last) return std::nullopt;
  return kestry::path_to_utf8(*last);
}

std::vector<Tile> list_tiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> dirs;
  for (const auto& child : children(folder)) {
    if (files::is_directory(child)) dirs.push_back(child);
  }
  // Children of one folder share their parent, so comparing the names as bytes is path order.
  std::sort(dirs.begin(), dirs.end(), [](const auto& a, const auto& b) {
    // Directory listing order is unspecified, so the sort is what makes the tile order repeatable.
    // It compares code units, not numbers: `Tile_10` comes before `Tile_2`.
    return a.filename().native() < b.filename().native();
  });
  std::vector<Tile> tiles;
  for (const auto& dir : dirs) {
    if (auto name = obj_tile_name(dir)) {
      tiles.push_back(Tile{*name, dir, dir / (*name + ".obj")});
    }
  }
  return tiles;
}

Result<TileSet> find_tiles(const std::filesystem::path& model_dir) {
  // A folder that is not there holds no tiles either, but that is not what to mend.
  if (!files::is_directory(model_dir)) {
    return std::unexpected(MergeError{MergeError::Message{fmt::format(
        "{}: {}. Pick the mesh's Model folder, or the OBJ folder inside it: CoPre writes the "
        "tiles as Model\\OBJ\\Data\\<tile>\\<tile>.obj",
        kestry::display_path(model_dir),
        files::is_regular_file(model_dir) ? "it is a file, not a folder"
                                          : "there is no folder at that path")}});
  }
  // The first layout with a tile wins and the others are not added to it. For a tile in
  // `Model/OBJ/Data`, picking `Model`, `OBJ` or `Data` matches the first, second or third
  // candidate.
  for (const auto& candidate : {model_dir / "OBJ" / "Data", model_dir / "Data", model_dir}) {
    auto tiles = list_tiles(candidate);
    if (!tiles.empty()) return TileSet{candidate, std::move(tiles)};
  }
  if (auto name = obj_tile_name(model_dir)) {
    auto parent = kestry::lexical_parent(model_dir);
    std::filesystem::path pick = parent ? *parent : model_dir;
    // A relative path of one component can have an empty parent, which would show the user nothing
    // to pick.
    if (pick.empty()) pick = ".";
    return std::unexpected(MergeError{MergeError::OneTile{model_dir, *name, pick}});
  }
  bool osgb = false;
  if (auto name = final_name(model_dir); name && text::iequals_ascii(*name, "OSGB")) {
    osgb = true;
  } else if (files::is_regular_file(model_dir / "main.osgb") ||
             files::is_regular_file(model_dir / "Data" / "main.osgb") ||
             files::is_regular_file(model_dir / "OSGB" / "Data" / "main.osgb") ||
             is_osgb_tile_folder(model_dir)) {
    osgb = true;
  } else {
    for (const auto& child : children(model_dir)) {
      if (files::is_directory(child) && is_osgb_tile_folder(child)) {
        osgb = true;
        break;
      }
    }
  }
  if (osgb) {
    // Looks for OBJ tiles beside the OSGB ones, from the picked folder up through three parents.
    // From `Model/OSGB/Data/Tile_1` the fourth pass reaches `Model` and suggests `Model/OBJ`.
    std::optional<std::filesystem::path> p = model_dir;
    for (int level = 0; level < 4 && p; ++level) {
      if (!list_tiles(*p / "OBJ" / "Data").empty()) {
        return std::unexpected(MergeError{MergeError::OsgbCopy{model_dir, *p / "OBJ"}});
      }
      p = kestry::lexical_parent(*p);
    }
    return std::unexpected(MergeError{MergeError::OsgbCopy{model_dir, std::nullopt}});
  }
  return std::unexpected(MergeError{MergeError::NoTiles{model_dir}});
}

}  // namespace objmerge
