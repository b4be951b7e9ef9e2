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

// What a run killed outright left: its record, marked unfinished, lists frames.csv as it was
// before the run wrote it again; the journal names that and what the run wrote since. Each is
// the killed run's, as its size or its digest shows them, and goes (or is replaced) like an
// earlier package's; a file the journal does not name is refused, and so is a journal entry
// outside the folders a run writes, however it is spelt.
TEST(EarlierPackage, TheFilesAKilledRunsJournalNamesAreItsOwn) {
  for (const EarlierCheck check : {EarlierCheck::Digests, EarlierCheck::Sizes}) {
    SCOPED_TRACE(check == EarlierCheck::Digests ? "digests" : "sizes");
    TestFolder dir;
    const fs::path out = earlier_package(dir);
    auto record = read_manifest_json(testing::read_bytes(out / MANIFEST_FILE_NAME));
    ASSERT_TRUE(record);
    record->run_finished = false;
    auto json = write_manifest_json(*record);
    ASSERT_TRUE(json);
    dir.write("out/kestry-manifest.json", *json);
    dir.write("out/frames.csv", "name,x,y,z\nC1_0001.jpg,1,2,3\n");
    dir.write("out/packages/gis/a\nb.csv", "written after the record\n");
    dir.write("out/masks/C1_rim.png", "png");
    dir.write("out/packages/odm/mine.txt", "the user's\n");
    dir.write("out/.kestry-journal",
              "frames.csv\npackages/gis/a%0Ab.csv\nmasks/C1_rim.png\nnotes.txt\n"
              "/etc/notes.txt\n../out/packages/odm/mine.txt\npackages/odm/x/../mine.txt\n"
              "packages/odm/mine.tx");
    PrepOptions options;
    options.out_dir = out;
    auto refused = find_earlier_package(options, check);
    ASSERT_FALSE(refused);
    const std::string text = format_tool_error(refused.error());
    EXPECT_NE(text.find("holds a file where a run writes its package"), std::string::npos) << text;
    EXPECT_NE(text.find("packages/odm/mine.txt (its kestry-manifest.json does not list it, and "
                        "that manifest is a run's record marked unfinished, whose journal "
                        ".kestry-journal names every file its run put in place and does not "
                        "name this one)"),
              std::string::npos)
        << text;

    fs::remove(out / "packages/odm/mine.txt");
    auto earlier = find_earlier_package(options, check);
    ASSERT_TRUE(earlier) << format_tool_error(earlier.error());
    // Replaced by a run that writes it again, as the run's own: its listed digest is no longer
    // what it holds, so none is kept for it.
    for (const EarlierFile& file : earlier->files) {
      if (file.path == out / "frames.csv") {
        EXPECT_EQ(file.sha256, "");
      }
    }
    auto removed = remove_earlier_package(*earlier, {out / "frames.csv"});
    ASSERT_TRUE(removed) << format_tool_error(removed.error());
    EXPECT_EQ(*removed, 4u);
    EXPECT_EQ(entries_below(out),
              (std::set<std::string>{".kestry-journal",
                                     "frames.csv",
                                     "kestry-gui.log",
                                     "kestry-manifest.json",
                                     "notes.txt"}));
  }
}

}  // namespace
}  // namespace kestry
