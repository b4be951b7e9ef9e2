/*
 * Checks how a path's last name is read, which subfolders count as tiles and in what order, and
 * the exact text of each refusal. Each FindTiles case builds its folders under a temporary folder
 * of its own, calls find_tiles on one of them and compares the names, paths or message that come
 * back. The cases share no state, but the steps within OrderAndCandidates build on each other: its
 * later expectations need the earlier removal and link.
 */
#include "tiles.h"

#include "test_support.h"

#include <gtest/gtest.h>

namespace objmerge {
namespace {

using testing::TempDir;
using testing::write_file;

void make_tile(const std::filesystem::path& folder, const std::string& name) {
  write_file(folder / name / (name + ".obj"), "v 0 0 0\n");
}

std::vector<std::string> names(const TileSet& set) {
  std::vector<std::string> out;
  for (const Tile& t : set.tiles) out.push_back(t.name);
  return out;
}

TEST(FinalName, Paths) {
  EXPECT_EQ(final_name("a/b"), "b");
  EXPECT_EQ(final_name("a/b/"), "b");
  EXPECT_EQ(final_name("a/b/."), "b");
  EXPECT_EQ(final_name("b"), "b");
  EXPECT_EQ(final_name("a/.."), std::nullopt);
  EXPECT_EQ(final_name("/"), std::nullopt);
  EXPECT_EQ(final_name(""), std::nullopt);
  EXPECT_EQ(final_name("."), std::nullopt);
  // The byte 0xFF occurs in no UTF-8 text, so this last component exists but gives no name.
  EXPECT_EQ(final_name("a/\xFF"), std::nullopt);
}

TEST(FindTiles, OrderAndCandidates) {
  TempDir dir;
  const auto model = dir / "Model";
  // Made out of order, with names that tell byte order from other orders: capitals come before
  // small letters, "Tile_10" before "Tile_9" because '1' is less than '9', and "a" before the
  // longer "a1".
  for (const char* n : {"b", "A", "a1", "a", "Tile_9", "Tile_10"})
    make_tile(model / "OBJ" / "Data", n);
  // A second candidate folder: X1 and X2 must stay out of the result as long as OBJ/Data holds
  // tiles.
  make_tile(model / "Data", "X1");
  make_tile(model / "Data", "X2");
  // Not tiles: a folder whose model file has another name, a loose file, a folder named x.obj.
  write_file(model / "OBJ" / "Data" / "Tile_1" / "other.obj", "");
  write_file(model / "OBJ" / "Data" / "loose.obj", "");
  // D.obj has the right name but is a directory, so only the check for a regular file keeps D out.
  std::filesystem::create_directories(model / "OBJ" / "Data" / "D" / "D.obj");
  auto set = find_tiles(model);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->folder, model / "OBJ" / "Data");
  EXPECT_EQ(names(*set), (std::vector<std::string>{"A", "Tile_10", "Tile_9", "a", "a1", "b"}));
  EXPECT_EQ(set->tiles[0].obj, model / "OBJ" / "Data" / "A" / "A.obj");
  EXPECT_EQ(set->tiles[0].dir, model / "OBJ" / "Data" / "A");

  // Picking OBJ or Data itself finds the same tiles; Data directly under the model is next.
  EXPECT_EQ(find_tiles(model / "OBJ")->folder, model / "OBJ" / "Data");
  EXPECT_EQ(find_tiles(model / "OBJ" / "Data")->folder, model / "OBJ" / "Data");
  // With OBJ gone the same pick falls through to Data directly under the model.
  std::filesystem::remove_all(model / "OBJ");
  EXPECT_EQ(names(*find_tiles(model)), (std::vector<std::string>{"X1", "X2"}));
  // A link to a tile folder counts as a folder.
  std::filesystem::create_directory_symlink(model / "Data" / "X1", model / "Data" / "X0");
  // Written through X1 but found through the link: X0 needs a file with the link's own name, not
  // its target's. X1 keeps X1.obj, so both count.
  write_file(model / "Data" / "X1" / "X0.obj", "");
  EXPECT_EQ(names(*find_tiles(model)), (std::vector<std::string>{"X0", "X1", "X2"}));
}

TEST(FindTiles, Refusals) {
  TempDir dir;
  const auto model = dir / "Model";
  make_tile(model / "OBJ" / "Data", "Tile_1");
  make_tile(model / "OBJ" / "Data", "Tile_2");
  // This tree stands beside OBJ, so its refusals can name the OBJ folder to pick; "lonely" and
  // "osgb" below have no such neighbour and get the other text.
  write_file(model / "OSGB" / "Data" / "Tile_1" / "Tile_1.osgb", "");
  std::filesystem::create_directories(dir / "empty");
  // As empty as the folder "empty", yet refused as an OSGB mesh: the name decides, in small
  // letters too. "lonely" is known by the file in it instead.
  std::filesystem::create_directories(dir / "osgb");
  write_file(dir / "lonely" / "main.osgb", "");
  struct Row {
    std::filesystem::path pick;
    std::string message;
  };
  const Row rows[] = {
      {model / "OBJ" / "Data" / "Tile_1",
       (model / "OBJ" / "Data" / "Tile_1").string() +
           " is one tile (Tile_1), and combining one tile gives back that tile. Pick the folder "
           "that holds all of them: " +
           (model / "OBJ" / "Data").string()},
      {model / "OSGB",
       (model / "OSGB").string() +
           " is the OSGB copy of this mesh. Combining works on the OBJ tiles CoPre writes beside "
           "it: pick " +
           (model / "OBJ").string() + " instead"},
      {model / "OSGB" / "Data" / "Tile_1",
       (model / "OSGB" / "Data" / "Tile_1").string() +
           " is the OSGB copy of this mesh. Combining works on the OBJ tiles CoPre writes beside "
           "it: pick " +
           (model / "OBJ").string() + " instead"},
      {dir / "lonely",
       (dir / "lonely").string() +
           " is an OSGB mesh, and there is no OBJ copy beside it to combine. Combining works on "
           "the OBJ tiles CoPre writes under Model\\OBJ\\Data"},
      {dir / "osgb",
       (dir / "osgb").string() +
           " is an OSGB mesh, and there is no OBJ copy beside it to combine. Combining works on "
           "the OBJ tiles CoPre writes under Model\\OBJ\\Data"},
      {dir / "empty",
       (dir / "empty").string() +
           " holds no OBJ tiles. Pick the mesh's Model folder, or the OBJ folder inside it: CoPre "
           "writes the tiles as Model\\OBJ\\Data\\<tile>\\<tile>.obj"},
      // A folder that is not there is said to be not there, not to hold no tiles.
      {dir / "missing",
       (dir / "missing").string() +
           ": there is no folder at that path. Pick the mesh's Model folder, or the OBJ folder "
           "inside it: CoPre writes the tiles as Model\\OBJ\\Data\\<tile>\\<tile>.obj"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pick.string());
    auto r = find_tiles(row.pick);
    // Stops at the first pick that is accepted, since the next line needs an error to read.
    ASSERT_FALSE(r);
    EXPECT_EQ(merge_error_message(r.error()), row.message);
  }
}

}  // namespace
}  // namespace objmerge
