/*
 * Checks the material side of a tile merge: finding a tile's library, parsing its statements,
 * splitting texture options from file names, claiming merged names and gathering atlases.
 * parse_tile_materials gives each material a name prefixed by its tile and records it in the
 * MaterialTable passed in, so tests that share one table depend on call order: whoever claims a
 * name first owns it. The parsed materials of several tiles are then joined into one list for
 * build_atlas_table and merged_mtl_text. Refusals are compared as whole messages through
 * merge_error_message, so a change of wording there has to be made here too.
 */
#include "materials.h"

#include "test_support.h"

#include <gtest/gtest.h>

namespace objmerge {
namespace {

using testing::TempDir;
using testing::write_file;

// Only composes paths and creates nothing on disk: "T01" under folder d gives d/T01 and
// d/T01/T01.obj. The tile folder comes into being when a test writes its first file there.
Tile tile_at(const std::filesystem::path& folder, const std::string& name) {
  return Tile{name, folder / name, folder / name / (name + ".obj")};
}

TEST(Materials, FindsTheLibrary) {
  TempDir dir;
  const Tile t = tile_at(dir.path(), "T01");
  write_file(t.dir / "a.MTL", "newmtl m\n");
  // A lone library is accepted although its stem is not the tile's name, and its extension matches
  // in upper case.
  EXPECT_EQ(find_tile_library(t), t.dir / "a.MTL");
  write_file(t.dir / "b.mtl", "newmtl n\n");
  EXPECT_EQ(find_tile_library(t), std::nullopt);  // two candidates: none
  write_file(t.dir / "T01.mtl", "newmtl own\n");
  // The library named after the tile settles the choice, even with the two other candidates still
  // in the folder.
  EXPECT_EQ(find_tile_library(t), t.dir / "T01.mtl");
  const Tile u = tile_at(dir.path(), "U");
  write_file(u.dir / ".mtl", "newmtl hidden\n");
  // std::filesystem sees ".mtl" as all stem with an empty extension, so this file is no candidate
  // even when it is the only one in the folder.
  EXPECT_EQ(find_tile_library(u), std::nullopt);
}

TEST(Materials, ParsesStatements) {
  MaterialTable table;
  // The input mixes the cases that are easy to break: statements before the first newmtl, a
  // comment, a blank line, CRLF endings, stray blanks around names, and one material name declared
  // twice.
  auto r = parse_tile_materials(
      "Ka 1 1 1\nmap_Kd dropped.jpg\n# comment\n\nnewmtl  Stone Wall \r\n  Kd 0.8 0.8 0.8  \r\n"
      "map_Kd tex/Tile_A.jpg\nbump  b map.png \nnewmtl Stone Wall\nd 1\n",
      "lib/T/T.mtl",
      "T",
      table);
  ASSERT_TRUE(r) << merge_error_message(r.error());
  // Each newmtl line makes an entry, so the repeated name gives two. Repeating a name within one
  // tile is no clash.
  ASSERT_EQ(r->materials.size(), 2u);
  const Material& m = r->materials[0];
  EXPECT_EQ(m.name, "Stone Wall");
  EXPECT_EQ(m.merged_name, "T_Stone Wall");
  // Kd, map_Kd and bump belong to the first material. Ka and dropped.jpg came before any newmtl
  // and are gone, and "d 1" went to the second entry.
  ASSERT_EQ(m.statements.size(), 3u);
  // Lines that name no texture keep their outer blanks and lose only the line ending, whereas
  // material and file names are trimmed.
  EXPECT_EQ(std::get<MaterialLine>(m.statements[0]).text, "  Kd 0.8 0.8 0.8  ");
  const auto& tex = std::get<MaterialTexture>(m.statements[1]);
  EXPECT_EQ(tex.keyword, "map_Kd");
  EXPECT_EQ(tex.file, "tex/Tile_A.jpg");
  // The file is resolved against the folder of the library, not the working directory: lib/T/T.mtl
  // and tex/Tile_A.jpg give lib/T/tex/Tile_A.jpg.
  EXPECT_EQ(tex.source, std::filesystem::path("lib/T/tex/Tile_A.jpg"));
  // Blanks inside a file name are part of it, so the rest of the line is taken whole and trimmed
  // only at its ends.
  EXPECT_EQ(std::get<MaterialTexture>(m.statements[2]).file, "b map.png");
  EXPECT_EQ(r->map, (TileMaterialMap{{"Stone Wall", "T_Stone Wall"}}));
  // The table maps a merged name to the tile that owns it, so the second "Stone Wall" from T adds
  // no entry.
  EXPECT_EQ(table, (MaterialTable{{"T_Stone Wall", "T"}}));

  // Windows separators reach the file; an absolute path replaces the folder.
  auto w = parse_tile_materials(
      "newmtl m\nmap_Kd tex\\a.jpg\nmap_Ka /abs/b.jpg\n", "L/x.mtl", "W", table);
  ASSERT_TRUE(w);
  EXPECT_EQ(std::get<MaterialTexture>(w->materials[0].statements[0]).source,
            std::filesystem::path("L/tex/a.jpg"));
  EXPECT_EQ(std::get<MaterialTexture>(w->materials[0].statements[1]).source,
            std::filesystem::path("/abs/b.jpg"));
}

// Texture statements written with the MTL format's options, as other programs save them: the
// options stay with the statement and the file name after them is the atlas.
TEST(Materials, TextureOptionsAreKept) {
  struct Row {
    std::string rest;
    std::string options;
    std::string file;
  };
  // Options such as -s take a varying number of values, so the split has to stop at the first word
  // that is no number: in "-s 2 slope.jpg" the 2 is a value and slope.jpg begins the file. Once
  // the file has begun, later words belong to it, as in "tex/b c.jpg". The options come back
  // exactly as written, including the tab before -mm.
  const Row rows[] = {
      {"a.jpg", "", "a.jpg"},
      {"-s 1 1 1 slope.jpg", "-s 1 1 1", "slope.jpg"},
      {"-s 2 slope.jpg", "-s 2", "slope.jpg"},
      {"-o 0.5 0.5 tex/b c.jpg", "-o 0.5 0.5", "tex/b c.jpg"},
      {"-s 1 1 5", "-s 1 1", "5"},  // the last word is the file, even when it reads as a number
      {"-blendu off -clamp on\t-mm 0 1 x.png", "-blendu off -clamp on\t-mm 0 1", "x.png"},
      {"-imfchan l -bm 0.3 -type sphere -cc on -texres 512 -boost 2 -t 1 d.jpg",
       "-imfchan l -bm 0.3 -type sphere -cc on -texres 512 -boost 2 -t 1",
       "d.jpg"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rest);
    const auto split = split_texture_text("map_Kd", row.rest);
    // split_texture_text is given neither a path nor a line number, so its error is plain text
    // that cannot say where the statement stands.
    ASSERT_TRUE(split) << split.error();
    EXPECT_EQ(split->options, row.options);
    EXPECT_EQ(split->file, row.file);
  }

  MaterialTable table;
  auto r = parse_tile_materials(
      "newmtl slope\nmap_Kd -s 1 1 1 tex/slope.jpg\nbump -bm 0.5 b.png\n", "L/T.mtl", "T", table);
  ASSERT_TRUE(r) << merge_error_message(r.error());
  const auto& tex = std::get<MaterialTexture>(r->materials[0].statements[0]);
  EXPECT_EQ(tex.file, "tex/slope.jpg");
  EXPECT_EQ(tex.source, std::filesystem::path("L/tex/slope.jpg"));
  // The folder is dropped because atlases end up side by side: tex/slope.jpg becomes slope.jpg,
  // while "-s 1 1 1" stays in front of it. The empty second argument means no tile gets a default
  // material.
  EXPECT_EQ(merged_mtl_text(r->materials, {}),
            "# objmerge: one material per source material, renamed by tile\n"
            "\nnewmtl T_slope\nmap_Kd -s 1 1 1 slope.jpg\nbump -bm 0.5 b.png\n");
}

// What a refusal of two atlases of one name adds: how the merger names atlases, and the way out.
const std::string MATERIALS_TEST_CLASH_TAIL =
    ". objmerge copies every atlas into one folder under its own file name, as CoPre2's tiles "
    "name each atlas after its tile; tiles renamed or saved again by another program can share "
    "a name. Combine the tiles as CoPre2 wrote them, or rename one of the two files and the line "
    "naming it in its tile's .mtl";

TEST(Materials, Refusals) {
  struct Row {
    std::string text;
    std::string error;
  };
  const Row rows[] = {
      {"newmtl\n", "L/T.mtl line 1: newmtl names no material"},
      {"\n# c\nnewmtl   \t\n", "L/T.mtl line 3: newmtl names no material"},
      {"newmtl m\nmap_Kd\n", "L/T.mtl line 2: map_Kd names no file"},
      {"newmtl m\nmap_Kd -frobnicate 1 a.jpg\n",
       "L/T.mtl line 2: map_Kd carries the option \"-frobnicate\", which is not a texture option "
       "of the MTL format; the ones this merge keeps are -blendu, -blendv, -bm, -boost, -cc, "
       "-clamp, -imfchan, -mm, -o, -s, -t, -texres and -type. Edit this line to name the file "
       "alone, or with those options"},
      {"newmtl m\nmap_Kd -mm 0\n",
       "L/T.mtl line 2: map_Kd -mm needs 2 values before the file name"},
      {"newmtl m\nmap_Kd -s\n", "L/T.mtl line 2: map_Kd -s needs a value before the file name"},
      {"newmtl m\nmap_Kd -s 1\n", "L/T.mtl line 2: map_Kd names no file"},
      {"newmtl m\nmap_Kd tex/\n",
       "L/T.mtl line 2: map_Kd names \"tex/\", which ends in no file name an atlas could be copied "
       "under"},
      {"newmtl m\nnorm ..\n",
       "L/T.mtl line 2: norm names \"..\", which ends in no file name an atlas could be copied "
       "under"},
      {"newmtl a\rb\n",
       "L/T.mtl line 1: newmtl names \"a\\rb\", which holds a control character; a name in the "
       "merged model may not"},
      {"newmtl m\nmap_Kd a\xC2\x9B.jpg\n",
       "L/T.mtl line 2: map_Kd names \"a\\u{9b}.jpg\", which ends in no file name an atlas could "
       "be copied under"},
      {"newmtl m\nmap_Kd a\x1B/b.jpg\n",
       "L/T.mtl line 2: map_Kd names \"a\\u{1b}/b.jpg\", which holds a control character; a name "
       "in the merged model may not"},
      {"newmtl m\ndecal a\\.\n",
       "L/T.mtl line 2: decal names \"a\\\\.\", which ends in no file name an atlas could be "
       "copied under"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // A new table for each row keeps a name claimed by one row from affecting the next.
    MaterialTable table;
    auto r = parse_tile_materials(row.text, "L/T.mtl", "T", table);
    ASSERT_FALSE(r);
    EXPECT_EQ(merge_error_message(r.error()), row.error);
  }
}

// Tile and material are joined with an underscore, which either may contain, so different pairs
// can give the same merged name. The table is what detects this.
TEST(Materials, MergedNamesClashAcrossTilesOnly) {
  MaterialTable table;
  // The default material's name, T_objmerge_default, is claimed through the same table as parsed
  // names, so it can clash like them.
  ASSERT_TRUE(register_material(table, default_material_name("T"), "T"));
  // A material called objmerge_default in tile T is T's own default: accepted.
  ASSERT_TRUE(parse_tile_materials("newmtl objmerge_default\n", "T.mtl", "T", table));
  // Tile A_B with material M and tile A with material B_M both come to A_B_M. The earlier claim
  // belongs to A_B, which is why the message names it first.
  ASSERT_TRUE(register_material(table, "A_B_M", "A_B"));
  auto clash = parse_tile_materials("newmtl B_M\n", "A.mtl", "A", table);
  ASSERT_FALSE(clash);
  EXPECT_EQ(
      merge_error_message(clash.error()),
      "material A_B_M would be declared by both A_B and A. Rename one of the two tile folders");
  // The same trap through a default name: A's default is A_objmerge_default, and so is material
  // "default" of tile A_objmerge.
  ASSERT_TRUE(register_material(table, default_material_name("A"), "A"));
  auto default_clash = parse_tile_materials("newmtl default\n", "x.mtl", "A_objmerge", table);
  ASSERT_FALSE(default_clash);
  EXPECT_EQ(merge_error_message(default_clash.error()),
            "material A_objmerge_default would be declared by both A and A_objmerge. Rename one of "
            "the two tile folders");
}

TEST(Materials, AtlasTable) {
  TempDir dir;
  // T1 and T2 differ in the case of the name but not in content. T3 has the same length as T1 and
  // differs in its last byte, so comparing sizes alone would miss it. T4 differs in length, and T5
  // gets no file.
  write_file(dir / "T1" / "textures" / "Tile_A.jpg", "same bytes");
  write_file(dir / "T2" / "Tile_a.jpg", "same bytes");
  write_file(dir / "T3" / "Tile_A.JPG", "same bytez");
  write_file(dir / "T4" / "Tile_A.jpg", "longer bytes");
  MaterialTable table;
  auto t1 =
      parse_tile_materials("newmtl m\nmap_Kd textures/Tile_A.jpg\nmap_Ka textures/Tile_A.jpg\n",
                           dir / "T1" / "T1.mtl",
                           "T1",
                           table);
  auto t2 =
      parse_tile_materials("newmtl m\nmap_Kd Tile_a.jpg\n", dir / "T2" / "T2.mtl", "T2", table);
  auto t3 =
      parse_tile_materials("newmtl m\nmap_Kd Tile_A.JPG\n", dir / "T3" / "T3.mtl", "T3", table);
  auto t4 =
      parse_tile_materials("newmtl m\nmap_Kd Tile_A.jpg\n", dir / "T4" / "T4.mtl", "T4", table);
  auto t5 =
      parse_tile_materials("newmtl m\nmap_Kd Tile_A.jpg\n", dir / "T5" / "T5.mtl", "T5", table);
  // T5 parses although its atlas does not exist: parsing only records the path, and the missing
  // file surfaces in build_atlas_table.
  ASSERT_TRUE(t1 && t2 && t3 && t4 && t5);

  std::vector<Material> same = t1->materials;
  same.insert(same.end(), t2->materials.begin(), t2->materials.end());
  auto atlases = build_atlas_table(same);
  ASSERT_TRUE(atlases);
  // Three texture statements, two in T1 and one in T2, come down to one atlas. Names are matched
  // without regard to case, and the first one met supplies both the spelling and the source.
  ASSERT_EQ(atlases->size(), 1u);
  EXPECT_EQ((*atlases)[0].name, "Tile_A.jpg");
  EXPECT_EQ((*atlases)[0].source, dir / "T1" / "textures" / "Tile_A.jpg");
  // Listing T2 adds its default material after all the parsed ones, with no statements under it.
  EXPECT_EQ(merged_mtl_text(same, {"T2"}),
            "# objmerge: one material per source material, renamed by tile\n"
            "\nnewmtl T1_m\nmap_Kd Tile_A.jpg\nmap_Ka Tile_A.jpg\n"
            "\nnewmtl T2_m\nmap_Kd Tile_a.jpg\n"
            "\nnewmtl T2_objmerge_default\n");

  struct Row {
    // Points into t3, t4 or t5, which have to stay alive and unmoved while the rows are used.
    const TileMaterials* second;
    std::string error;
  };
  const Row rows[] = {
      {&*t3,
       "two tiles name the texture Tile_A.JPG and the files differ: " +
           (dir / "T1" / "textures" / "Tile_A.jpg").string() + " and " +
           (dir / "T3" / "Tile_A.JPG").string() + MATERIALS_TEST_CLASH_TAIL},
      {&*t4,
       "two tiles name the texture Tile_A.jpg and the files differ: " +
           (dir / "T1" / "textures" / "Tile_A.jpg").string() + " and " +
           (dir / "T4" / "Tile_A.jpg").string() + MATERIALS_TEST_CLASH_TAIL},
      {&*t5, (dir / "T5" / "Tile_A.jpg").string() + ": No such file or directory (os error 2)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    // T1 goes first in each list, so its file is the one named first in a clash, while the texture
    // name shown is the later tile's spelling, such as Tile_A.JPG.
    std::vector<Material> list = t1->materials;
    list.insert(list.end(), row.second->materials.begin(), row.second->materials.end());
    auto r = build_atlas_table(list);
    ASSERT_FALSE(r);
    EXPECT_EQ(merge_error_message(r.error()), row.error);
  }
}

}  // namespace
}  // namespace objmerge
