#include "base/platform.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

int sign(std::strong_ordering o) { return o < 0 ? -1 : (o > 0 ? 1 : 0); }

TEST(PlatformPaths, CompareComponentByComponent) {
  struct Row {
    const char* a;
    const char* b;
    int expected;
  };
  const Row rows[] = {
      {"a/b", "a/b", 0},
      {"a//b", "a/b", 0},         // repeated separators take no part
      {"a/b/", "a/b", 0},         // nor does a trailing one
      {"a/./b", "a/b", 0},        // nor a "." after the first component
      {"./a", "a", -1},           // a leading "." is a component, before any name
      {"/a", "a", -1},            // the root comes first
      {"../a", "a", -1},          // ".." before any name
      {"/", "./a", -1},           // root before "."
      {".", "..", -1},            // "." before ".."
      {"a", "a/b", -1},           // a prefix before the longer path
      {"a/b", "a.b", -1},         // not the byte order of the whole text ('/' > '.')
      {"a-b/c", "a/c", 1},        // '-' < '/' in bytes, but "a" is a prefix of "a-b"
      {"Tile_10", "Tile_9", -1},  // byte order of names
      {"B", "a", -1},             // upper-case before lower-case
      {"z", "\xc3\xa9", -1},      // bytes compare unsigned
      {"", "a", -1},
      {"", "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
    EXPECT_EQ(sign(compare_paths(row.a, row.b)), row.expected);
    EXPECT_EQ(sign(compare_paths(row.b, row.a)), -row.expected);
  }
}

TEST(PlatformPaths, OrderedMapKeys) {
  std::map<fs::path, int, PathLess> map;
  map.emplace("exp/Camera1/b.jpg", 1);
  map.emplace("exp//Camera1/b.jpg", 2);  // the same key: the first value stays
  map.emplace("exp/Camera1/A.jpg", 3);
  map.emplace("exp/Camera1/a1.jpg", 4);
  map.emplace("exp/Camera1/a.jpg", 5);
  map.emplace("exp/Camera10/x", 6);
  map.emplace("exp/Camera1.x", 7);
  std::vector<std::string> order;
  for (const auto& [path, value] : map) order.push_back(path.native());
  EXPECT_EQ(order,
            (std::vector<std::string>{"exp/Camera1/A.jpg",
                                      "exp/Camera1/a.jpg",
                                      "exp/Camera1/a1.jpg",
                                      "exp/Camera1/b.jpg",
                                      "exp/Camera1.x",
                                      "exp/Camera10/x"}));
  EXPECT_EQ(map.at("exp/Camera1/b.jpg"), 1);
}

TEST(PlatformPaths, StartsWith) {
  struct Row {
    const char* path;
    const char* prefix;
    bool expected;
  };
  const Row rows[] = {
      {"/data/Export", "/data/Export", true},
      {"/data/Export/job", "/data/Export/", true},
      {"/data//Export/job", "/data/Export", true},
      {"/data/Export2", "/data/Export", false},
      {"/data", "/data/Export", false},
      {"data/Export", "/data", false},
      {"/anything", "/", true},
      {"a", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.path) + " starts with " + row.prefix);
    EXPECT_EQ(path_starts_with(row.path, row.prefix), row.expected);
  }
}

TEST(PlatformPaths, LastComponentExtensionAndParent) {
  struct Row {
    const char* path;
    std::optional<std::string> last;
    std::optional<std::string> extension;
    std::optional<std::string> parent;
  };
  const auto none = std::nullopt;
  const Row rows[] = {
      {"a/b", "b", none, "a"},
      {"a/b/", "b", none, "a"},
      {"a/b/.", "b", none, "a"},
      {"a//b//", "b", none, "a"},
      {"/a", "a", none, "/"},
      {"a", "a", none, ""},
      {"/", none, none, none},
      {"", none, none, none},
      {".", none, none, ""},
      {"a/..", none, none, "a"},
      {"..", none, none, ""},
      {"./a", "a", none, "."},
      {"x/IMG_0001.JPG", "IMG_0001.JPG", "JPG", "x"},
      {"a.tar.gz", "a.tar.gz", "gz", ""},
      {"x/.jpg", ".jpg", none, "x"},  // a leading full stop starts no extension
      {"x/name.", "name.", "", "x"},  // an empty extension is still one
      {"x/...", "...", "", "x"},
      {"x.d/name", "name", none, "x.d"},  // only the last component counts
      {"x/./y/.//z", "z", none, "x/./y"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const auto last = last_component(row.path);
    EXPECT_EQ(last.has_value(), row.last.has_value());
    if (last && row.last) {
      EXPECT_EQ(last->native(), *row.last);
    }
    EXPECT_EQ(path_extension(row.path), row.extension);
    const auto parent = lexical_parent(row.path);
    EXPECT_EQ(parent.has_value(), row.parent.has_value());
    if (parent && row.parent) {
      EXPECT_EQ(parent->native(), *row.parent);
    }
  }
}

TEST(PlatformPaths, Utf8Conversion) {
  EXPECT_EQ(path_to_utf8("a/\xc3\xa9t\xc3\xa9"), "a/\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(path_to_utf8("\xf0\x9f\x93\xb7.jpg"), "\xf0\x9f\x93\xb7.jpg");
  for (const char* bad : {"a\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(path_to_utf8(bad), std::nullopt);
  }
  EXPECT_EQ(path_from_utf8("x/\xc3\xa9").native(), "x/\xc3\xa9");
}

class CanonicalTempDir {
 public:
  CanonicalTempDir() {
    std::string pattern = (fs::temp_directory_path() / "kestry-paths-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    // The canonical form, so expectations do not depend on links in the temp folder's path.
    path_ = fs::canonical(pattern);
  }
  ~CanonicalTempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(PlatformPaths, ResolvePath) {
  CanonicalTempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "real" / "sub");
  fs::create_directory_symlink(root / "real", root / "link");
  fs::create_directories(root / "deep" / "inner");
  fs::create_directory_symlink(root / "deep" / "inner", root / "jump");

  struct Row {
    fs::path path;
    fs::path expected;
  };
  const Row rows[] = {
      {root / "real", root / "real"},
      {root / "link" / "sub", root / "real" / "sub"},                        // links followed
      {root / "link" / "new" / "deeper", root / "real" / "new" / "deeper"},  // missing tail kept
      {root / "real" / "." / "sub" / ".." / "sub", root / "real" / "sub"},   // folded
      {"link/sub", root / "real" / "sub"},                                   // relative to the base
      {"missing/../real", root / "real"},  // folded among the missing names
      {root / "link" / ".." / "real2", root / "real2"},
      {root / "link" / "sub" / ".." / ".." / "x", root / "x"},
      {root / "link" / "sub2" / ".." / "x", root / "real" / "x"},
      // ".." after a link leaves the link's target, as the file system will.
      {root / "jump" / ".." / "new", root / "deep" / "new"},
      {"jump/../inner/../../deep", root / "deep"},
      {"/", "/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path.native());
    EXPECT_EQ(resolve_path(row.path, root).native(), row.expected.native());
  }
  EXPECT_EQ(resolve_path("", root), fs::path());
  // Nothing of it exists below the root: the root's canonical form and the rest as written.
  EXPECT_EQ(resolve_path("/kestry-no-such-folder/a/../b", root).native(),
            "/kestry-no-such-folder/b");
  // Resolved paths compare as the same folder whichever way they were written.
  EXPECT_TRUE(path_starts_with(resolve_path(root / "link" / "out"), resolve_path(root / "real")));
  EXPECT_FALSE(path_starts_with(resolve_path(root / "real2"), resolve_path(root / "real")));

  const auto canonical = canonical_path(root / "link" / "sub" / "..");
  ASSERT_TRUE(canonical.has_value());
  EXPECT_EQ(canonical->native(), (root / "real").native());
  EXPECT_FALSE(canonical_path(root / "missing").has_value());
}

TEST(PlatformPaths, AbsoluteLexically) {
  struct Row {
    fs::path path;
    fs::path base;
    std::string expected;
  };
  const Row rows[] = {
      {"../X", "/site/scratch", "/site/X"},
      {"../X/", "/site/scratch", "/site/X"},
      {"./a/./b//c/", "/w", "/w/a/b/c"},
      {"a/../../..", "/w", "/"},
      {"/data/exp/../exp2/.", "/ignored", "/data/exp2"},
      {"/..", "/w", "/"},
      {"/", "/w", "/"},
      {".", "/w", "/w"},
      {"", "/w", ""},
      {"../a", "", "../a"},
      {"../../a/../b", "x", "../b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path.string() + " from " + row.base.string());
    EXPECT_EQ(absolute_lexically(row.path, row.base).native(), row.expected);
  }
  // A ".." after a link is taken from the link's target, as the kernel takes it; every other
  // name keeps its spelling, links included.
  CanonicalTempDir dir;
  const fs::path root = dir.path();
  fs::create_directories(root / "disk" / "day");
  fs::create_directories(root / "disk" / "export");
  fs::create_directories(root / "jobs" / "plain");
  fs::create_directory_symlink(root / "disk" / "day", root / "jobs" / "today");
  fs::create_directory_symlink("../disk/day", root / "jobs" / "relative");
  fs::create_directory_symlink(root / "jobs" / "today", root / "jobs" / "chain");
  fs::create_directory_symlink(root / "nowhere", root / "jobs" / "dangling");
  fs::create_directory_symlink(root / "jobs", root / "jl");
  const Row linked[] = {
      {"today/../export", root / "jobs", (root / "disk" / "export").native()},
      {"relative/../export", root / "jobs", (root / "disk" / "export").native()},
      {"chain/../export", root / "jobs", (root / "disk" / "export").native()},
      {"today/sub/../../export", root / "jobs", (root / "disk" / "export").native()},
      {"plain/../export", root / "jobs", (root / "jobs" / "export").native()},
      {"today/export", root / "jobs", (root / "jobs" / "today" / "export").native()},
      {"jl/plain/../today", root, (root / "jl" / "today").native()},
      {"dangling/../x", root / "jobs", (root / "jobs" / "dangling" / ".." / "x").native()},
      {"dangling/../../x",
       root / "jobs",
       (root / "jobs" / "dangling" / ".." / ".." / "x").native()},
  };
  for (const Row& row : linked) {
    SCOPED_TRACE(row.path.string());
    EXPECT_EQ(absolute_lexically(row.path, row.base).native(), row.expected);
    // Wherever the path exists, it names the folder the file system opens for it.
    std::error_code ec;
    if (fs::exists(row.base / row.path, ec)) {
      EXPECT_TRUE(fs::equivalent(absolute_lexically(row.path, row.base), row.base / row.path));
    }
  }
}

}  // namespace
}  // namespace kestry
