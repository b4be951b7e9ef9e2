#include "run/earlier_package.h"

#include "base/sha256.h"
#include "base/test_support.h"
#include "manifest/manifest_json.h"
#include "manifest/manifest_sample_test_util.h"
#include "project/generated_export.h"

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

std::set<std::string> entries_below(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    out.insert(entry.path().lexically_relative(folder).generic_string());
  }
  return out;
}

// A package of three files its manifest lists, a run log of the window and a note of the
// user's at the root.
fs::path earlier_package(const TestFolder& dir) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"frames.csv", "name,x,y,z\n"},
      {"packages/odm/geo.txt", "EPSG:26929\n"},
      {"verify/verify.json", "{}\n"},
  };
  Manifest manifest = sample_manifest();
  manifest.sha256_of_every_file_written.clear();
  for (const auto& [path, bytes] : files) {
    dir.write(fs::path("out") / path, bytes);
    manifest.sha256_of_every_file_written.push_back({path, sha256_hex(bytes), bytes.size()});
  }
  auto json = write_manifest_json(manifest);
  EXPECT_TRUE(json);
  dir.write("out/kestry-manifest.json", *json);
  dir.write("out/kestry-gui.log", "the window's run log\n");
  dir.write("out/notes.txt", "the user's\n");
  return dir / "out";
}

// The files the run writes again stay for it to replace; the other listed ones go, with the
// folders they empty, and nothing else does.
TEST(EarlierPackage, TheListedFilesTheRunDoesNotWriteAgainGo) {
  TestFolder dir;
  const fs::path out = earlier_package(dir);
  PrepOptions options;
  options.out_dir = out;
  auto earlier = find_earlier_package(options);
  ASSERT_TRUE(earlier) << format_tool_error(earlier.error());
  EXPECT_EQ(earlier->files.size(), 3u);
  auto removed = remove_earlier_package(*earlier, {out / "verify/../frames.csv"});
  ASSERT_TRUE(removed) << format_tool_error(removed.error());
  EXPECT_EQ(*removed, 2u);
  EXPECT_EQ(
      entries_below(out),
      (std::set<std::string>{"frames.csv", "kestry-gui.log", "kestry-manifest.json", "notes.txt"}));
}

TEST(EarlierPackage, WhatIsNoFileOfTheEarlierRunIsRefusedNamingIt) {
  struct Row {
    std::string name;
    std::function<void(const TestFolder&, const fs::path&)> change;
    std::string named;
  };
  const std::vector<Row> rows = {
      {"a link in a target's folder",
       [](const TestFolder&, const fs::path& out) {
         fs::create_symlink("geo.txt", out / "packages/odm/geo_link.txt");
       },
       "packages/odm/geo_link.txt (a link, which no run writes there)"},
      {"a file where the run writes its folder",
       [](const TestFolder& dir, const fs::path&) { dir.write("out/surface", "in the way"); },
       "surface (not a folder, where a run writes its folder surface/)"},
      {"a link where the run writes its folder",
       [](const TestFolder& dir, const fs::path& out) {
         fs::create_directory_symlink(dir.mkdir("elsewhere"), out / "masks");
       },
       "masks (a link, where a run writes its folder masks/)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestFolder dir;
    const fs::path out = earlier_package(dir);
    row.change(dir, out);
    const auto before = entries_below(out);
    PrepOptions options;
    options.out_dir = out;
    auto earlier = find_earlier_package(options);
    ASSERT_FALSE(earlier);
    const std::string text = format_tool_error(earlier.error());
    EXPECT_NE(text.find(row.named), std::string::npos) << text;
    EXPECT_EQ(entries_below(out), before);
  }
}

// Between the check and the removal the run writes its package: a file changed meanwhile is
// no longer the earlier run's as its manifest records it, and stays for the package check to
// name.
TEST(EarlierPackage, AFileChangedSinceTheCheckStays) {
  TestFolder dir;
  const fs::path out = earlier_package(dir);
  PrepOptions options;
  options.out_dir = out;
  auto earlier = find_earlier_package(options);
  ASSERT_TRUE(earlier) << format_tool_error(earlier.error());
  fs::remove(out / "verify/verify.json");
  dir.write("out/verify/verify.json", "{\"mine\": true}\n");
  auto removed = remove_earlier_package(*earlier, {});
  ASSERT_TRUE(removed) << format_tool_error(removed.error());
  EXPECT_EQ(*removed, 2u);
  EXPECT_EQ(
      entries_below(out),
      (std::set<std::string>{
          "kestry-gui.log", "kestry-manifest.json", "notes.txt", "verify", "verify/verify.json"}));
  EXPECT_EQ(testing::read_bytes(out / "verify/verify.json"), "{\"mine\": true}\n");
}

}  // namespace
}  // namespace kestry
