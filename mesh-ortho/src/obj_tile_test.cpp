/*
 * Pins down what read_tile_mesh accepts and refuses in a tile's .obj and .mtl, and with which
 * exact words. The tests write small files into a TestFolder, mostly through tile_with, and pass
 * the resulting TileEntry to the reader, then compare the mesh or the error. Every file a tile
 * needs must be on disk before read_tile_mesh is called; the order in which they are written does
 * not matter. Messages are compared in full, so rewording one in the reader means changing it here
 * too. The last test has no expected values: it damages a valid pair of files and checks only what
 * must hold for any input.
 */
#include "obj_tile.h"

#include <gtest/gtest.h>

#include "test_folder.h"

namespace mesh_ortho {
namespace {

using testing::TestFolder;

constexpr const char* TRI = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n";

// Puts the tile in a subfolder of its own name and gives the whole TestFolder as the export root,
// so a texture anywhere below f counts as inside the export. Tests that read two tiles in one
// folder must pass different names, or the second overwrites the first.
TileEntry tile_with(const TestFolder& f, std::string_view obj, const std::string& name = "t") {
  const auto path = f.write(name + "/" + name + ".obj", obj);
  return TileEntry{name, f.path() / name, path, f.path()};
}

TEST(ReadTileMesh, OneTriangle) {
  TestFolder f;
  // The face line has no line feed, so this also covers a last line ended by the end of the file.
  // No .mtl is written, which is why the material keeps its defaults below.
  const auto tile = tile_with(f, std::string(TRI) + "usemtl a\nf 1/1 2/2 3/3");
  const auto mesh = read_tile_mesh(tile);
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // mesh that was read.
  ASSERT_TRUE(mesh.has_value()) << to_text(mesh.error());
  EXPECT_EQ(mesh->name, "t");
  ASSERT_EQ(mesh->groups.size(), 1u);
  ASSERT_EQ(mesh->groups[0].faces.size(), 1u);
  // Indices are 1-based in the file and 0-based in the mesh, and the corners are regrouped: 1/1
  // 2/2 3/3 becomes vertices 0, 1, 2 and then texture coordinates 0, 1, 2.
  EXPECT_EQ(mesh->groups[0].faces[0], (std::array<std::uint32_t, 6>{0, 1, 2, 0, 1, 2}));
  EXPECT_EQ(mesh->materials[0].name, "a");
  EXPECT_FALSE(mesh->materials[0].atlas.has_value());
  EXPECT_EQ(mesh->materials[0].kd, (std::array<std::uint8_t, 3>{128, 128, 128}));
  EXPECT_EQ(mesh->vertices[1], (std::array<double, 3>{1, 0, 0}));
  EXPECT_EQ(mesh->texcoords[2], (std::array<float, 2>{0, 1}));
}

TEST(ReadTileMesh, AcceptedForms) {
  struct Row {
    std::string obj;
    std::array<std::uint32_t, 6> face;
  };
  // Negative indices count back from the last element read: with three vertices, -3 is index 0 and
  // -1 is index 2. Whatever follows a corner's second slash is ignored, even when it is no number,
  // so 3/1/x/y gives vertex 2 and texture coordinate 0.
  const Row rows[] = {
      {std::string(TRI) + "usemtl a\nf 1/1/1 2/2/2 3/3/3\n", {0, 1, 2, 0, 1, 2}},
      {std::string(TRI) + "usemtl a\nf -3/-3 -2/-2 -1/-1\n", {0, 1, 2, 0, 1, 2}},
      {std::string(TRI) + "usemtl a\r\n\t f  3/1/x/y 2/+2 1/1 \r\n", {2, 1, 0, 0, 1, 0}},
      {"# comment\n   \n  # only a comment\n#v 1 2 3\n" + std::string(TRI) +
           "usemtl a\nf 1/3 2/2 3/1\n",
       {0, 1, 2, 2, 1, 0}},
      // A leading byte-order mark is skipped.
      {"\xEF\xBB\xBF" + std::string(TRI) + "usemtl a\nf 1/1 2/2 3/3\n", {0, 1, 2, 0, 1, 2}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.obj);
    TestFolder f;
    const auto mesh = read_tile_mesh(tile_with(f, row.obj));
    ASSERT_TRUE(mesh.has_value()) << to_text(mesh.error());
    ASSERT_EQ(mesh->groups.at(0).faces.size(), 1u);
    EXPECT_EQ(mesh->groups[0].faces[0], row.face);
  }
}

// What every refusal of a directive adds: the OBJ this reader reads, and the way out.
const std::string OBJ_TILE_DIALECT =
    ": mesh-ortho reads the strict OBJ a textured tile needs - v, vt, triangle faces f v/vt v/vt "
    "v/vt, usemtl, mtllib and # comments - and nothing else: no normals (vn), groups (g), objects "
    "(o) or smoothing (s), which a top-down render has no use for. Save the tiles again as OBJ "
    "without normals, groups and smoothing (most mesh programs offer that), so that every face "
    "reads f v/vt v/vt v/vt";

// Each row holds the line and text of the first error, and some rows also fix which check comes
// first: a face with two corners and no usemtl is reported for its corner count, not for the
// missing material.
TEST(ReadTileMesh, GrammarRefusals) {
  struct Row {
    std::string obj;
    std::uint64_t line;
    std::string message;
  };
  const std::string tri(TRI);  // six lines
  const Row rows[] = {
      {tri + "usemtl a\nf 1//1 2//2 3//3\n", 8, "face vertex '1//1' has no texture coordinate"},
      {tri + "usemtl a\nf 1 2 3\n", 8, "face vertex '1' has no texture coordinate"},
      {tri + "usemtl a\nf /2 2/2 3/3\n", 8, "face vertex '/2' has no texture coordinate"},
      {tri + "usemtl a\nf 1/ 2/2 3/3\n", 8, "face vertex '1/' has no texture coordinate"},
      {tri + "usemtl a\nf -/1 2/2 3/3\n", 8, "face vertex '-/1' has no texture coordinate"},
      {tri + "usemtl a\nf 1/1x 2/2 3/3\n", 8, "face vertex '1/1x' has no texture coordinate"},
      {tri + "usemtl a\nf 0/1 1/1 2/1\n", 8, "vertex index 0 is out of range (3 vertices)"},
      {tri + "usemtl a\nf 1/1 2/1 4/1\n", 8, "vertex index 4 is out of range (3 vertices)"},
      {tri + "usemtl a\nf 1/1 2/1 -4/1\n", 8, "vertex index -4 is out of range (3 vertices)"},
      {tri + "usemtl a\nf 1/1 2/4 3/1\nvt 0 0\n", 8,
       "texture coordinate index 4 is out of range (3 texcoords)"},
      {tri + "usemtl a\nf 1/1 2/2 3/3 1/1\n", 8,
       "expected a triangle 'f a/b c/d e/f', got 4 vertex ref(s)"},
      {tri + "f 1/1 2/2\n", 7, "expected a triangle 'f a/b c/d e/f', got 2 vertex ref(s)"},
      {"mtllib t.mtl\n" + tri + "f 1/1 2/2 3/3\n", 8, "a face before any usemtl has no material"},
      {tri + "usemtl a\nf 1/1 2/2 3/3\nusemtl b\nusemtl a\n", 10,
       "material 'a' already has a group; a material may not appear in two groups"},
      {tri + "usemtl\n", 7, "usemtl needs a material name"},
      {"mtllib  \n", 1, "mtllib needs a path"},
      {"vn 0 0 1\n", 1, "unrecognized directive 'vn'" + OBJ_TILE_DIALECT},
      {"g group\n", 1, "unrecognized directive 'g'" + OBJ_TILE_DIALECT},
      {"V 1 2 3\n", 1, "unrecognized directive 'V'" + OBJ_TILE_DIALECT},
      {"v 1 2 3 4\n", 1, "expected 'v x y z', got 'v 1 2 3 4'"},
      {"  v 1 2\t\n", 1, "expected 'v x y z', got 'v 1 2'"},
      {"v 1 2 x\n", 1, "expected 'v x y z', got 'v 1 2 x'"},
      {"vt 1 2 3\n", 1, "expected 'vt u v', got 'vt 1 2 3'"},
      // Carriage returns alone end no line: the whole file is line 1.
      {"v 0 0 0\rv 1 0 0\r", 1, "expected 'v x y z', got 'v 0 0 0\rv 1 0 0'"},
      // A mark that is not at the very start is an ordinary character of the directive.
      {"v 0 0 0\n\xEF\xBB\xBFv 1 1 1\n",
       2,
       "unrecognized directive '\xEF\xBB\xBFv'" + OBJ_TILE_DIALECT},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.obj);
    TestFolder f;
    const auto tile = tile_with(f, row.obj);
    const auto mesh = read_tile_mesh(tile);
    // This must stop the test before error() is used, because calling error() on an expected that
    // holds a value is undefined.
    ASSERT_FALSE(mesh.has_value());
    const auto* obj = std::get_if<MeshReadError::Obj>(&mesh.error().value);
    ASSERT_NE(obj, nullptr) << to_text(mesh.error());
    EXPECT_EQ(obj->line, row.line);
    EXPECT_EQ(obj->message, row.message);
    EXPECT_EQ(to_text(mesh.error()),
              tile.obj.string() + ":" + std::to_string(row.line) + ": " + row.message);
  }
}

TEST(ReadTileMesh, OverflowingIndexIsCheckedAfterTheRange) {
  // A resolved index above u32 cannot be reached with a real file; its range test comes
  // first, so a huge index reads as out of range.
  TestFolder f;
  // 4294967297 is 2^32 + 1. Cut to 32 bits it would become 1, a valid vertex, so the range test
  // has to run on the wider value, and the message must show the number as written.
  const auto mesh =
      read_tile_mesh(tile_with(f, std::string(TRI) + "usemtl a\nf 4294967297/1 1/1 1/1\n"));
  ASSERT_FALSE(mesh.has_value());
  EXPECT_EQ(std::get<MeshReadError::Obj>(mesh.error().value).message,
            "vertex index 4294967297 is out of range (3 vertices)");
}

// A bare carriage return does not end a line, so the second v still belongs to the comment and no
// vertex is read.
TEST(ReadTileMesh, CommentOnlyFileWithBareCarriageReturns) {
  TestFolder f;
  const auto mesh = read_tile_mesh(tile_with(f, "# v 0 0 0\rv 1 1 1\r"));
  ASSERT_TRUE(mesh.has_value());
  EXPECT_TRUE(mesh->vertices.empty());
}

// One group for each case of the lenient .mtl reading: odd lines leave a default in place and do
// not fail the tile. None of the textures named here exists on disk; the reader only resolves
// their paths.
TEST(ReadTileMesh, MaterialLibrary) {
  TestFolder f;
  const std::string obj = "mtllib lib.mtl\n" + std::string(TRI) +
                          "usemtl m\nf 1/1 2/2 3/3\nusemtl clamp\nusemtl two words\n"
                          "usemtl missing\nusemtl partial\nusemtl unparsed\n";
  const auto tile = tile_with(f, obj);
  // The blanks in 'two   words' collapse to one, so the name matches the usemtl. The second
  // 'newmtl m' sets neither colour nor texture and must not reset what the first one gave.
  f.write("t/lib.mtl",
          "\xEF\xBB\xBFnewmtl m\nKa 1 1 1\nKd 1 0.5 0\nmap_Kd -s 1 1 1 tex.jpg\n"
          "newmtl clamp\nKd 2 -1 nan\nmap_Kd " +
              (f.path() / "abs" / "atlas.jpg").string() + "\n" +
              "newmtl two   words\nmap_Kd sub/w.jpg\n"
              "newmtl partial\nKd 0.2 0.2\n"
              "newmtl unparsed\nKd 0.1 x 0.1\nmap_Kd\n"
              "newmtl m\n"
              "illum 2\n");
  const auto mesh = read_tile_mesh(tile);
  ASSERT_TRUE(mesh.has_value()) << to_text(mesh.error());
  const auto& m = mesh->materials;
  ASSERT_EQ(m.size(), 6u);
  // Components scale to 0-255 and round: 0.5 * 255 = 127.5 gives 128. The options before tex.jpg
  // are skipped.
  EXPECT_EQ(m[0].kd, (std::array<std::uint8_t, 3>{255, 128, 0}));
  EXPECT_EQ(m[0].atlas, f.path() / "t" / "tex.jpg");
  // Values are clamped before scaling: 2 becomes 255, -1 becomes 0, and nan also ends as 0.
  EXPECT_EQ(m[1].kd, (std::array<std::uint8_t, 3>{255, 0, 0}));
  EXPECT_EQ(m[1].atlas, f.path() / "abs" / "atlas.jpg");
  EXPECT_EQ(m[2].name, "two words");
  EXPECT_EQ(m[2].atlas, f.path() / "t" / "sub/w.jpg");
  EXPECT_FALSE(m[3].atlas.has_value());
  EXPECT_EQ(m[3].kd, (std::array<std::uint8_t, 3>{128, 128, 128}));
  // A Kd with two numbers, or with one that does not parse, is dropped whole, so no component of
  // it replaces the default 128.
  EXPECT_EQ(m[4].kd, (std::array<std::uint8_t, 3>{128, 128, 128}));
  EXPECT_EQ(m[5].kd, (std::array<std::uint8_t, 3>{128, 128, 128}));
  EXPECT_FALSE(m[5].atlas.has_value());
  for (std::size_t i = 0; i < mesh->groups.size(); ++i) EXPECT_EQ(mesh->groups[i].material, i);
}

TEST(ReadTileMesh, ChoosingTheMtl) {
  {
    TestFolder f;  // a missing mtllib falls back to the tile's own file
    const auto tile = tile_with(f, "mtllib nothere.mtl\nusemtl a\n");
    f.write("t/t.mtl", "newmtl a\nKd 0 0 1\n");
    const auto mesh = read_tile_mesh(tile);
    ASSERT_TRUE(mesh.has_value());
    EXPECT_EQ(mesh->materials[0].kd, (std::array<std::uint8_t, 3>{0, 0, 255}));
  }
  {
    TestFolder f;  // a later mtllib replaces an earlier one
    // Both libraries define the same material, red in a.mtl and green in b.mtl, so the colour read
    // shows which one won.
    const auto tile = tile_with(f, "mtllib a.mtl\nmtllib b.mtl\nusemtl a\n");
    f.write("t/a.mtl", "newmtl a\nKd 1 0 0\n");
    f.write("t/b.mtl", "newmtl a\nKd 0 1 0\n");
    const auto mesh = read_tile_mesh(tile);
    ASSERT_TRUE(mesh.has_value());
    EXPECT_EQ(mesh->materials[0].kd, (std::array<std::uint8_t, 3>{0, 255, 0}));
  }
  {
    TestFolder f;  // an mtl that is not UTF-8 fails the tile even when no material uses it
    // There is neither mtllib nor usemtl here, so t.mtl is found by the tile's name alone.
    const auto tile = tile_with(f, "v 0 0 0\n");
    const auto mtl = f.write("t/t.mtl", "newmtl a\n\xFF\n");
    const auto mesh = read_tile_mesh(tile);
    ASSERT_FALSE(mesh.has_value());
    EXPECT_EQ(to_text(mesh.error()),
              "cannot read " + mtl.string() + ": stream did not contain valid UTF-8");
  }
}

TEST(ReadTileMesh, AtlasOutsideTheExportIsRefused) {
  // Only a file of the export is read as a texture: not an absolute path elsewhere, not one
  // that climbs out, not a link inside that leads out.
  TestFolder f;
  const auto outside = f.write("secret.jpg", "not the export's");
  std::filesystem::create_directories(f.path() / "export" / "t");
  std::filesystem::create_symlink(outside, f.path() / "export" / "t" / "link.jpg");
  // Makes ../up/secret.jpg look as if it stayed in the export: only following the link shows that
  // it ends beside the export folder.
  std::filesystem::create_directory_symlink(f.path(), f.path() / "export" / "up");
  const auto root = f.path() / "export";
  // The message names the target with its links resolved, so the expected path is made canonical
  // too, in case the temporary folder is itself reached through a link.
  const std::string secret = std::filesystem::canonical(outside).string();
  struct Row {
    std::string map;
    std::string leads_to;  // empty: accepted
  };
  // The accepted rows name files that were never created: a texture has to lie inside the export,
  // but need not exist for the tile to be read.
  const Row rows[] = {
      {"../../secret.jpg", secret},
      {outside.string(), secret},
      {"link.jpg", secret},
      {"../up/secret.jpg", secret},
      {kestry::testing::climb_to_root(root / "t") + "etc/passwd", "/etc/passwd"},
      {"../t/inside.jpg", ""},
      {(root / "t" / "inside.jpg").string(), ""},
      {"missing/but/inside.jpg", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.map);
    const auto obj = f.write("export/t/t.obj", std::string(TRI) + "usemtl m\nf 1/1 2/2 3/3\n");
    const auto mtl = f.write("export/t/t.mtl", "newmtl m\nKd 1 1 1\n\nmap_Kd " + row.map + "\n");
    const auto mesh = read_tile_mesh(TileEntry{"t", root / "t", obj, root});
    if (row.leads_to.empty()) {
      ASSERT_TRUE(mesh.has_value()) << to_text(mesh.error());
      continue;
    }
    ASSERT_FALSE(mesh.has_value());
    EXPECT_EQ(to_text(mesh.error()),
              mtl.string() + ":4: map_Kd " + row.map + " leads to " + row.leads_to +
                  ", outside the export at " + root.string() +
                  "; a texture is read only from the export itself");
  }
  // A material no face group uses is never read, so its texture is not looked at.
  const auto obj = f.write("export/t/t.obj", std::string(TRI) + "usemtl m\nf 1/1 2/2 3/3\n");
  f.write("export/t/t.mtl", "newmtl m\nnewmtl unused\nmap_Kd /etc/passwd\n");
  EXPECT_TRUE(read_tile_mesh(TileEntry{"t", root / "t", obj, root}).has_value());
}

TEST(ReadTileMesh, ReadFailures) {
  TestFolder f;
  const TileEntry missing{"t", f.path() / "t", f.path() / "t" / "t.obj", f.path()};
  const auto mesh = read_tile_mesh(missing);
  ASSERT_FALSE(mesh.has_value());
  EXPECT_EQ(to_text(mesh.error()),
            "cannot read " + missing.obj.string() + ": No such file or directory (os error 2)");

  // Invalid UTF-8 on a line far beyond the first buffer, and a line longer than the buffer.
  std::string big = std::string(TRI) + "# " + std::string(20000, 'x') + "\n";
  // Adds 2000 vertices to the three of TRI, hence the 2003 below; a line lost or split at a buffer
  // edge would change the count or fail the read.
  for (int i = 0; i < 2000; ++i) big += "v 1 2 3\n";
  const auto ok = read_tile_mesh(tile_with(f, big));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->vertices.size(), 2003u);
  // C3 opens a two-byte sequence, and 28 cannot continue it. The bytes stand in a comment, so
  // comment lines are checked for UTF-8 as well.
  const auto bad = read_tile_mesh(tile_with(f, big + "# \xC3\x28\n", "u"));
  ASSERT_FALSE(bad.has_value());
  // Bad encoding is reported as a Read error, not as the Obj kind that carries a line number.
  EXPECT_EQ(std::get<MeshReadError::Read>(bad.error().value).error,
            "stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace mesh_ortho

namespace mesh_ortho {
namespace {

// Byte-level mutations of a valid tile and its .mtl: every outcome must be a mesh whose
// indices are in range or one error, never a crash (run under the sanitizers too).
TEST(ReadTileMesh, SurvivesMalformedInput) {
  const std::string obj = std::string(TRI) +
                          "mtllib t.mtl\nusemtl a\nf 1/1 2/2 3/3\nf -1/-1 -2/-2 -3/-3\n"
                          "usemtl b c\nf 3/1/2 1/3/1 2/2/3\n";
  const std::string mtl = "newmtl a\nKd 0.5 0.25 1\nmap_Kd -o 1 tex.jpg\nnewmtl b c\nKd 1 1 1\n";
  const std::string alphabet = "vtfusemlib/0123456789.-+eE# \t\r\n\xEF\xBB\xBF\xC3\xFF";
  // The fixed start value makes each run damage the files in the same way, so a failing round can
  // be repeated.
  std::uint32_t state = 12345;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after short periods, and the modulo operations below
    // would use exactly those, so they are dropped.
    return state >> 8;
  };
  TestFolder f;
  for (int round = 0; round < 400; ++round) {
    std::string o = obj;
    std::string m = mtl;
    for (int k = 0, n = 1 + next() % 6; k < n; ++k) {
      std::string& target = next() % 3 == 0 ? m : o;
      // The position may equal the size, which lets an insertion append and avoids a modulo by
      // zero on an emptied string. The other two cases skip that position, as there is no
      // character there to erase or replace.
      const std::size_t at = next() % (target.size() + 1);
      switch (next() % 3) {
        case 0:
          target.insert(at, 1, alphabet[next() % alphabet.size()]);
          break;
        case 1:
          if (at < target.size()) target.erase(at, 1 + next() % 4);
          break;
        default:
          if (at < target.size()) target[at] = alphabet[next() % alphabet.size()];
      }
    }
    const std::string name = "r" + std::to_string(round);
    const auto tile = tile_with(f, o, name);
    // The file is found only through the mtllib line, since the tile is called r0, r1 and so on.
    // If a mutation spoils that line, the fallback to the tile's own name finds nothing, and that
    // must be survived too.
    f.write(name + "/t.mtl", m);
    const auto mesh = read_tile_mesh(tile);
    if (!mesh) {
      EXPECT_FALSE(to_text(mesh.error()).empty());
      continue;
    }
    ASSERT_EQ(mesh->groups.size(), mesh->materials.size());
    for (const auto& group : mesh->groups) {
      for (const auto& face : group.faces) {
        for (int k = 0; k < 3; ++k) {
          // Positions 0 to 2 index vertices and 3 to 5 texture coordinates. Comparing with the
          // final counts is enough, because the lists only grow after a face has been checked.
          ASSERT_LT(face[k], mesh->vertices.size());
          ASSERT_LT(face[k + 3], mesh->texcoords.size());
        }
      }
    }
  }
}

}  // namespace
}  // namespace mesh_ortho
