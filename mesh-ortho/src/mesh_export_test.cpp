/*
 * Runs read_ortho_export on small export folders built on disk in a TestFolder, with metadata.xml
 * usually written through metadata() and tiles through add_tile(). The reader finds metadata.xml
 * first, then parses the origin, then looks for tiles, so a test of a later step needs valid input
 * for the earlier ones. Several failures are compared with the exact text of to_text, which ties
 * these tests to its wording.
 */
#include "mesh_export.h"

#include <gtest/gtest.h>

#include <cmath>

#include "test_folder.h"

namespace mesh_ortho {
namespace {

using testing::TestFolder;

// Both texts go in as they are, with no escaping, so a caller that wants a quote inside <SRS>
// passes the entity itself.
std::string metadata(std::string_view srs, std::string_view origin) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<ModelMetadata version=\"1\">\n<SRS>" +
         std::string(srs) + "</SRS>\n<SRSOrigin>" + std::string(origin) +
         "</SRSOrigin>\n</ModelMetadata>\n";
}

// One vertex is enough: the reader only asks for a regular file named like its folder and does not
// open it.
void add_tile(const TestFolder& f, const std::string& under, const std::string& name) {
  f.write(under + "/" + name + "/" + name + ".obj", "v 0 0 0\n");
}

TEST(ReadOrthoExport, ReadsOriginSrsAndSortedTiles) {
  TestFolder f;
  // The tail &amp;lt; must come out as &lt; and not as <. The reader replaces &amp; last, so the &
  // it yields cannot start another entity.
  f.write("metadata.xml", metadata("PROJCS[&quot;x&quot;,UNIT[&quot;metre&quot;,1]] &amp;lt;",
                                   " 1 , 2.5 ,-3 "));
  // Written out of order to show the sort by bytes: A is 0x41, a is 0x61, and a precedes a1 as its
  // prefix. The tile under Data must not appear, as the search ends at OBJ/Data, the first
  // candidate with tiles.
  for (const char* name : {"b", "A", "a1", "a"}) add_tile(f, "OBJ/Data", name);
  add_tile(f, "Data", "other");
  const auto e = read_ortho_export(f.path());
  ASSERT_TRUE(e.has_value()) << to_text(e.error());
  EXPECT_EQ(e->srs, "PROJCS[\"x\",UNIT[\"metre\",1]] &lt;");
  EXPECT_EQ(e->srs_origin, (std::array<double, 3>{1.0, 2.5, -3.0}));
  ASSERT_EQ(e->tiles.size(), 4u);
  const char* order[] = {"A", "a", "a1", "b"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(e->tiles[i].name, order[i]);
    EXPECT_EQ(e->tiles[i].obj, f.path() / "OBJ/Data" / order[i] / (std::string(order[i]) + ".obj"));
    EXPECT_EQ(e->tiles[i].root, f.path());  // what a texture must lie inside
  }
}

TEST(ReadOrthoExport, OriginForms) {
  struct Row {
    const char* origin;
    bool ok;
  };
  // A trailing comma opens a fourth, empty piece, refused because three values are already held.
  // 1,,3 fails on its empty second piece, and 1;2;3 is a single piece that is no number. nan
  // parses as a double, so it passes.
  const Row rows[] = {
      {"1,2,3", true},   {" 1 , 2 , 3 ", true}, {"nan,0,0", true}, {"1,2", false},
      {"1,2,3,4", false}, {"1,2,3,", false},     {"1;2;3", false},  {"1,,3", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.origin);
    TestFolder f;
    f.write("metadata.xml", metadata("", row.origin));
    add_tile(f, "Data", "t");
    const auto e = read_ortho_export(f.path());
    EXPECT_EQ(e.has_value(), row.ok);
    if (!row.ok) {
      EXPECT_EQ(to_text(e.error()),
                (f.path() / "metadata.xml").string() +
                    ": metadata.xml has no <SRSOrigin> of three numbers");
    } else {
      EXPECT_FALSE(e->srs.has_value());  // an empty <SRS> is absent
    }
  }
}

TEST(ReadOrthoExport, Failures) {
  {
    TestFolder f;  // a folder named metadata.xml counts as missing
    f.mkdir("metadata.xml");
    const auto e = read_ortho_export(f.path());
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(to_text(e.error()),
              f.path().string() + ": no metadata.xml with an <SRSOrigin> was found");
  }
  {
    // The origin is checked before the tiles, so this folder, which has neither, gives BadOrigin
    // and not NoTiles.
    TestFolder f;
    f.write("metadata.xml", "<SRS>x</SRS>");
    const auto e = read_ortho_export(f.path());
    ASSERT_FALSE(e.has_value());
    EXPECT_TRUE(std::holds_alternative<MeshReadError::BadOrigin>(e.error().value));
  }
  {
    // The origin is well formed, but the stray byte after it makes read_utf8_file refuse the whole
    // text before an element is looked up.
    TestFolder f;
    f.write("metadata.xml", "<SRSOrigin>0,0,0</SRSOrigin>\xFF");
    const auto e = read_ortho_export(f.path());
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(to_text(e.error()), "cannot read " + (f.path() / "metadata.xml").string() +
                                      ": stream did not contain valid UTF-8");
  }
  {
    TestFolder f;  // a tile folder without a file named like itself is no tile
    f.write("metadata.xml", metadata("<x>", "0,0,0"));
    f.write("OBJ/Data/t1/t1.mtl", "");
    f.write("OBJ/Data/t1/model.obj", "");
    f.write("OBJ/Data/loose.obj", "");
    const auto e = read_ortho_export(f.path());
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(to_text(e.error()),
              f.path().string() + ": no OBJ tiles found under OBJ/Data, Data or the directory itself");
  }
}

TEST(ReadOrthoExport, FallsBackThroughCandidates) {
  TestFolder f;  // OBJ/Data yields nothing, so Data is used
  f.write("metadata.xml", metadata("", "0,0,0"));
  f.write("OBJ/Data/t1/t1.mtl", "");
  for (const char* name : {"d1", "d2"}) add_tile(f, "Data", name);
  const auto e = read_ortho_export(f.path());
  ASSERT_TRUE(e.has_value());
  ASSERT_EQ(e->tiles.size(), 2u);
  EXPECT_EQ(e->tiles[0].dir, f.path() / "Data" / "d1");
}

TEST(ReadOrthoExport, MetadataOneLevelDown) {
  TestFolder f;
  f.write("A/metadata.xml", metadata("", "1,1,1"));
  f.write("B/metadata.xml", metadata("", "2,2,2"));
  add_tile(f, "B/OBJ/Data", "t");  // only B holds tiles: found after the parent's candidates
  const auto e = read_ortho_export(f.path());
  ASSERT_FALSE(e.has_value());  // A's metadata is read, and A has no tiles
  EXPECT_TRUE(std::holds_alternative<MeshReadError::NoTiles>(e.error().value));

  TestFolder g;
  // The tile is found only through the candidates added for the subfolder that held metadata.xml.
  g.write("Model/metadata.xml", metadata("", "5,6,7"));
  add_tile(g, "Model/OBJ/Data", "Tile_1");
  const auto m = read_ortho_export(g.path());
  ASSERT_TRUE(m.has_value()) << to_text(m.error());
  EXPECT_EQ(m->srs_origin, (std::array<double, 3>{5.0, 6.0, 7.0}));
  ASSERT_EQ(m->tiles.size(), 1u);
  EXPECT_EQ(m->tiles[0].dir, g.path() / "Model" / "OBJ/Data" / "Tile_1");
  EXPECT_EQ(m->dir, g.path());

  TestFolder h;  // the parent's own subfolders come first: Model holds Model.obj
  h.write("Model/metadata.xml", metadata("", "0,0,0"));
  h.write("Model/Model.obj", "");
  add_tile(h, "Model/Data", "x");
  const auto p = read_ortho_export(h.path());
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->tiles[0].name, "Model");
}

}  // namespace
}  // namespace mesh_ortho
