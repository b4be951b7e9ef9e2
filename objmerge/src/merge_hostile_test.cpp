// Hostile text from outside through the merger: tile folder names become lines of the merged
// .obj and .mtl and names of copied atlases, and the output folder's name becomes the merged
// file's name. Names that an OBJ line can carry come back whole through assimp; the others
// are refused naming the folder, before anything is written.
#include "base/fault_test_support.h"
#include "test_support.h"

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using objmerge::testing::TempDir;

using objmerge::testing::PYTHON;
using objmerge::testing::OBJMERGE;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

struct HostileRun {
  int code = -1;
  std::string err;
};

// A fixture export of two tiles whose second tile folder (and its files) is called `name`.
class MergeHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(dir / "src");
    const std::string make = PYTHON + " '" + KESTRY_SOURCE_DIR + "/tools/objmerge_fixture.py' '" +
                             dir.path().string() + "/src' --tiles 2 --grid 2 > /dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    data = dir / "src" / "Model" / "OBJ" / "Data";
  }

  void rename_tile(const std::string& name) {
    const std::string old = "Tile_+000_+001";
    const fs::path from = data / old;
    const fs::path to = data / name;
    fs::create_directory(to);
    for (const auto& entry : fs::directory_iterator(from)) {
      const std::string file = replace_all(entry.path().filename().string(), old, name);
      std::string text = read_text(entry.path());
      if (file.ends_with(".obj") || file.ends_with(".mtl")) text = replace_all(text, old, name);
      std::ofstream(to / file, std::ios::binary) << text;
    }
    fs::remove_all(from);
  }

  HostileRun merge(const fs::path& out) {
    const auto [_, end] = kestry::testing::time_run(
        {OBJMERGE, (dir / "src" / "Model").string(), "--out", out.string()}, {}, dir / "err.txt");
    return {end.exit_code, read_text(dir / "err.txt")};
  }

  TempDir dir;
  fs::path data;
};

TEST_F(MergeHostile, TileNamesAnObjLineCanCarryComeBackWhole) {
  const std::vector<std::string> names = {
      "q'uote",
      "d\"quote",
      "$(touch PWNED)",
      "`touch PWNED2`",
      "<script>alert(1)<!--",
      "a;b&c|d #x",
      "\xc3\xa9\xe6\xbc\xa2\xe5\xad\x97",
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    SetUp();
    rename_tile(name);
    const fs::path out = dir / "merged";
    fs::remove_all(out);
    const HostileRun r = merge(out);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string obj = read_text(out / "merged.obj");
    EXPECT_NE(obj.find("\n# tile " + name + "\n"), std::string::npos);
    EXPECT_NE(obj.find("\nusemtl " + name + "_material0\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(out / (name + "_0.jpg")));
    // assimp reads the material under its whole name, with the texture beside it.
    const std::string info = kestry::testing::command_output(
        "assimp info '" + (out / "merged.obj").string() + "' 2>/dev/null");
    EXPECT_NE(info.find("'" + name + "_material0'"), std::string::npos) << info;
    EXPECT_NE(info.find("Materials:          2"), std::string::npos) << info;
    EXPECT_FALSE(fs::exists(dir / "PWNED"));
    EXPECT_FALSE(fs::exists("PWNED"));
  }
}

TEST_F(MergeHostile, TileNamesThatWouldBreakALineAreRefused) {
  for (const std::string name : {"x\nv 9 9 9", "cr\rx", "tab\tx", "del\x7fx"}) {
    SCOPED_TRACE(name);
    SetUp();
    rename_tile(name);
    const fs::path out = dir / "merged";
    const HostileRun r = merge(out);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("holds a control character in its name"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out / "merged.obj"));
  }
}

TEST_F(MergeHostile, AnOutputFolderNameThatIsNoFileNameIsRefused) {
  const fs::path out = dir / "o 'q' $(touch PWNED) <b>&";
  const HostileRun r = merge(out);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("the merged file cannot be called \"o 'q' $(touch PWNED) <b>&\""),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
