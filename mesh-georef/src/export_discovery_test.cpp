/*
 * Checks the element lookup on literal strings and the discovery on folders and files made through
 * TestFolder. Each discovery test builds up one export step by step and calls discover_export
 * again after a change. The steps therefore depend on their order: later expectations count on
 * files that earlier steps left in place.
 */
#include "export_discovery.h"

#include "base/utf8.h"
#include "georef_test_support.h"

#include <gtest/gtest.h>

namespace mesh_georef {
namespace {

using testing::RecordingSink;
using testing::TestFolder;

TEST(ElementText, FirstElementWithoutAttributes) {
  EXPECT_EQ(element_text("<SRS> EPSG:32610 \n</SRS>", "SRS"), "EPSG:32610");
  EXPECT_EQ(element_text("<SRS/><SRS>a</SRS>", "SRS"), "a");
  EXPECT_EQ(element_text("<SRS/>", "SRS"), std::nullopt);
  // The opening tag is matched literally, so a blank before the bracket is enough to miss it.
  EXPECT_EQ(element_text("<SRS >x</SRS>", "SRS"), std::nullopt);
  // An element that is present but blank gives an empty text, which differs from the nullopt of an
  // absent one.
  EXPECT_EQ(element_text("<SRS>   </SRS>", "SRS"), "");
  EXPECT_EQ(element_text("<SRS>x", "SRS"), std::nullopt);
  // Entities come back undecoded; whoever needs the plain text has to unescape it.
  EXPECT_EQ(element_text("<SRS>&lt;a&gt;</SRS>", "SRS"), "&lt;a&gt;");
  EXPECT_EQ(element_text("<SRSOrigin>1,2,3</SRSOrigin><SRS>b</SRS>", "SRS"), "b");
}

TEST(ExportDiscovery, FindsMetadataAndReadsSrs) {
  TestFolder folder;
  const auto exp = folder.mkdir("export");
  auto found = discover_export(exp);
  ASSERT_FALSE(found);
  EXPECT_EQ(to_text(found.error()),
            kestry::display_path(exp) +
                ": no Model/metadata.xml - is this a CoPre mesh export directory?");

  folder.mkdir("export/metadata.xml/inner");  // a folder of that name does not count
  EXPECT_FALSE(discover_export(exp));
  // The folder has to go before a file can be written under the same name.
  std::filesystem::remove_all(exp / "metadata.xml");

  folder.write("export/metadata.xml",
               "<ModelMetadata><SRS>UNKNOWN</SRS><SRSOrigin>1, x ,3,4</SRSOrigin></ModelMetadata>");
  found = discover_export(exp);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->metadata, exp / "metadata.xml");
  EXPECT_EQ(found->srs, "UNKNOWN");
  // The x does not parse and becomes 0, and the fourth number is ignored.
  EXPECT_EQ(found->srs_origin, (std::array<double, 3>{1.0, 0.0, 3.0}));
  EXPECT_TRUE(found->tiles.empty());
  EXPECT_FALSE(found->crd);
  EXPECT_FALSE(found->posi);

  folder.write("export/Model/metadata.xml",
               "<SRS>EPSG:32610</SRS><SRSOrigin>552000,4183000.5,1e-5</SRSOrigin>");
  found = discover_export(exp);
  ASSERT_TRUE(found);
  // export/metadata.xml is still there, so this shows that the one under Model is preferred.
  EXPECT_EQ(found->metadata, exp / "Model/metadata.xml");
  RecordingSink sink;
  report_export(*found, sink);
  // The path has 18 characters and is padded to 24; with the blank from the format string that
  // makes seven before SRS.
  EXPECT_EQ(
      sink.lines,
      (std::vector<std::string>{
          "EXPORT  " + kestry::display_path(exp),
          "  Model/metadata.xml       SRS <EPSG:32610>, SRSOrigin [552000.0, 4183000.5, 1e-5]"}));

  // The byte 0xff cannot occur in valid UTF-8, so the file is refused before any element is looked
  // up.
  folder.write("export/Model/metadata.xml", "<SRS>\xff</SRS>");
  found = discover_export(exp);
  ASSERT_FALSE(found);
  EXPECT_EQ(
      to_text(found.error()),
      kestry::display_path(exp / "Model/metadata.xml") + ": stream did not contain valid UTF-8");
}

TEST(ExportDiscovery, CrdPosiAndTiles) {
  TestFolder folder;
  const auto exp = folder.mkdir("job/export");
  folder.write("job/export/Model/metadata.xml", "<SRS></SRS>");
  folder.write("job/export/b.crd", "");
  folder.write("job/export/a.CRD", "");
  folder.write("job/export/.crd.d/x", "");  // a folder, not a file
  folder.write("job/walk.PosI", "");
  auto found = discover_export(exp);
  ASSERT_TRUE(found);
  // Both b.crd and a.CRD match, and path order decides between them.
  EXPECT_EQ(found->crd, exp / "a.CRD");
  ASSERT_TRUE(found->posi);
  // Found by the second step of the search, one folder above the export.
  EXPECT_EQ(found->posi->filename(), "walk.PosI");

  // relative.crd in the parent wins over any other .crd in the export itself.
  folder.write("job/RELATIVE.CRD", "");
  found = discover_export(exp);
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->crd);
  EXPECT_EQ(found->crd->filename(), "RELATIVE.CRD");

  folder.write("job/export/Model/OBJ/Data/t1/t1.obj", "v 0 0 0\n");
  // Only the last extension counts, and here that is bak.
  folder.write("job/export/Model/OBJ/Data/t1/t1.OBJ.bak", "");
  // A name whose only dot is the leading one has no extension, so this is not a tile.
  folder.write("job/export/Model/OBJ/Data/t2/.obj", "");
  folder.write("job/export/Model/OBJ/Data/x.Obj", "");
  folder.write("job/export/Model/OBJ/Data/readme.txt", "");
  folder.write("job/export/Model/OBJ/Data/t3/deep/t3.obj", "");  // two levels down
  folder.write("job/export/OBJ/Data/ignored.obj", "");  // only the first tile folder counts
  found = discover_export(exp);
  ASSERT_TRUE(found);
  const auto data = exp / "Model/OBJ/Data";
  EXPECT_EQ(found->tiles, (std::vector<std::filesystem::path>{data / "t1/t1.obj", data / "x.Obj"}));
}

}  // namespace
}  // namespace mesh_georef
