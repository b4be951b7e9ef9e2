#include "app/mesh_probe.h"

#include "base/fifo_test_support.h"
#include "base/test_support.h"

#include <array>
#include <chrono>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::TestFolder;

TEST(MeshProbe, XmlAttributes) {
  const TestFolder folder("mesh-probe");
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string_view> elements;
    std::string_view attribute;
    std::optional<std::string> expected;
  };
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
    std::ofstream(file, std::ios::binary) << c.text;
    EXPECT_EQ(read_xml_attributes(file, c.elements, c.attribute), c.expected);
  }
  const std::array<std::string_view, 1> one = {"A"};
  EXPECT_EQ(read_xml_attributes(folder.path() / "absent.xml", one, "v"), std::nullopt);
}

// A FIFO under a job file's name (the .cpr, CoPre's .result) is no file to read: the window's
// look at the folder passes it by at once rather than wait for a writer that never comes.
TEST(MeshProbe, XmlAttributesOfAFifoAreNoneAtOnce) {
  const TestFolder folder("mesh-probe-fifo");
  const testing::FifoGuard fifo(folder.path() / "job.cpr");
  const std::array<std::string_view, 2> raw = {"RawWorkspace", "Project"};
  auto read =
      std::async(std::launch::async, [&] { return read_xml_attributes(fifo.path(), raw, "path"); });
  ASSERT_EQ(read.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(read.get(), std::nullopt);
  EXPECT_FALSE(fifo.reader_waited());
}

void touch(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

TEST(MeshProbe, FileSearches) {
  namespace fs = std::filesystem;
  const TestFolder folder("mesh-probe");
  const fs::path root = folder.path() / "jobs";
  const fs::path ortho = root / "a" / "b" / "Model";
  fs::create_directories(ortho / "OBJ");
  const FilePattern cpr{FilePattern::Kind::Ending, ".cpr"};
  // The test's folder has nothing beside it for more levels than the walk climbs, so nothing
  // is found until the test puts it there.
  std::size_t budget = 400;
  EXPECT_EQ(find_file_near(ortho, cpr, budget), std::nullopt);

  // In a sibling of the Ortho folder: found from the parent, files before sub-folders.
  touch(root / "a" / "b" / "zz" / "Site.CPR");
  budget = 400;
  EXPECT_EQ(find_file_near(ortho, cpr, budget),
            (FoundFile{root / "a" / "b" / "zz", root / "a" / "b" / "zz" / "Site.CPR"}));
  // Two in the grandparent: the sibling below the parent is still found first.
  touch(root / "a" / "b.cpr");
  touch(root / "a" / "a.cpr");
  budget = 400;
  EXPECT_EQ(find_file_near(root / "a" / "b" / "Model", cpr, budget),
            (FoundFile{root / "a" / "b" / "zz", root / "a" / "b" / "zz" / "Site.CPR"}));
  // Without it, the first of the two in path order.
  fs::remove_all(root / "a" / "b" / "zz");
  budget = 400;
  EXPECT_EQ(find_file_near(ortho, cpr, budget), (FoundFile{root / "a", root / "a" / "a.cpr"}));
  // No budget: nothing is listed.
  budget = 0;
  EXPECT_EQ(find_file_near(ortho, cpr, budget), std::nullopt);
  // Seven levels up is beyond the walk.
  const fs::path deep = folder.path() / "deep" / "1" / "2" / "3" / "4" / "5" / "6" / "7";
  fs::create_directories(deep);
  touch(folder.path() / "deep" / "far.cpr");
  budget = 400;
  EXPECT_EQ(find_file_near(deep, cpr, budget), std::nullopt);
  // Six levels up is the walk's last folder, also from a folder text ending in a separator.
  touch(folder.path() / "deep" / "1" / "near.cpr");
  budget = 400;
  EXPECT_EQ(find_file_near(fs::path(deep.string() + "/"), cpr, budget),
            (FoundFile{folder.path() / "deep" / "1", folder.path() / "deep" / "1" / "near.cpr"}));
  fs::remove(folder.path() / "deep" / "1" / "near.cpr");
  // A link to a folder is matched by name and never entered.
  const fs::path linked = folder.path() / "linked";
  fs::create_directories(linked);
  touch(folder.path() / "target" / "inside.cpr");
  fs::create_directory_symlink(folder.path() / "target", linked / "link.cpr.d");
  std::set<fs::path> visited;
  budget = 400;
  EXPECT_EQ(find_file_below(linked, cpr, 4, budget, visited), std::nullopt);
  visited.clear();
  EXPECT_EQ(find_file_below(
                linked, FilePattern{FilePattern::Kind::Exact, "link.cpr.d"}, 4, budget, visited),
            (FoundFile{linked, linked / "link.cpr.d"}));
}

TEST(MeshProbe, CommonPrefix) {
  EXPECT_EQ(common_prefix_len("/Jobs/Site", "/jobs/site/Model"), 3U);
  EXPECT_EQ(common_prefix_len("/jobs/a", "/jobs/ab"), 2U);
  EXPECT_EQ(common_prefix_len("jobs", "/jobs"), 0U);
  EXPECT_EQ(common_prefix_len("", "/jobs"), 0U);
}

}  // namespace
}  // namespace kestry
