/*
 * Checks the XML attribute reader against small files written to a test folder, and the path
 * comparison against literal paths. The XML cases share one file name, each overwriting the last.
 */
#include "mesh_inspection.h"

#include "base/test_support.h"

#include <array>
#include <fstream>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::TestFolder;

TEST(MeshInspection, XmlAttributes) {
  const TestFolder folder("mesh-inspection");
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string_view> elements;
    std::string_view attribute;
    std::optional<std::string> expected;
  };
  // In the nested case a Project with the wrong path stands before RawWorkspace, so the search
  // must go on from the previous element. In the escapes case the ampersand has to be decoded
  // last; decoded first, it would form a new escape that then became a bracket.
  const Case cases[] = {
      {"nested path",
       "<Job><Project path=\"wrong\"/><RawWorkspace>\n<Project id=\"1\" path=\"/raw/site 4\"/>",
       {"RawWorkspace", "Project"},
       "path",
       "/raw/site 4"},
      {"longer name passed over",
       "<RoverStationSettings filePath=\"no\"/><RoverStationSetting filePath=\"yes.gps\">",
       {"RoverStationSetting"},
       "filePath",
       "yes.gps"},
      {"attribute after a line break only",
       "<RoverStationSetting\nfilePath=\"x\">",
       {"RoverStationSetting"},
       "filePath",
       std::nullopt},
      {"attribute after a tab only",
       "<RoverStationSetting\tfilePath=\"x\">",
       {"RoverStationSetting"},
       "filePath",
       std::nullopt},
      {"escapes, &amp; last",
       "<A v=\"a &amp;lt; b &lt;&gt;&quot;&apos;\"/>",
       {"A"},
       "v",
       "a &lt; b <>\"'"},
      {"no closing quote", "<A v=\"open>", {"A"}, "v", std::nullopt},
      {"no element", "<B v=\"1\"/>", {"A"}, "v", std::nullopt},
      {"not UTF-8", "<A v=\"\xff\"/>", {"A"}, "v", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto file = folder.path() / "file.xml";
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read. Binary mode keeps the line breaks as written.
    std::ofstream(file, std::ios::binary) << c.text;
    EXPECT_EQ(read_xml_attributes(file, c.elements, c.attribute), c.expected);
  }
  const std::array<std::string_view, 1> one = {"A"};
  EXPECT_EQ(read_xml_attributes(folder.path() / "absent.xml", one, "v"), std::nullopt);
}

TEST(MeshInspection, CommonPrefix) {
  // The root counts as a component: "/", "jobs" and "site" make 3.
  EXPECT_EQ(common_prefix_len("/Jobs/Site", "/jobs/site/Model"), 3U);
  // Names match whole or not at all, so "a" and "ab" add nothing to the 2 before them.
  EXPECT_EQ(common_prefix_len("/jobs/a", "/jobs/ab"), 2U);
  EXPECT_EQ(common_prefix_len("jobs", "/jobs"), 0U);
  EXPECT_EQ(common_prefix_len("", "/jobs"), 0U);
}

}  // namespace
}  // namespace kestry
