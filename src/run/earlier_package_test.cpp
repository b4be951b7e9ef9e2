#include "run/earlier_package.h"

#include "base/sha256.h"
#include "base/test_support.h"
#include "base/write_journal.h"
#include "manifest/manifest_json.h"
#include "manifest/manifest_sample_test_util.h"
#include "project/generated_export.h"

#include <filesystem>
#include <functional>
#include <optional>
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

using PackageFiles = std::vector<std::pair<std::string, std::string>>;

// A package of the files its manifest lists (by default three), a run log of the window and a
// note of the user's at the root.
fs::path earlier_package(const TestFolder& dir,
                         const PackageFiles& files = {
                             {"frames.csv", "name,x,y,z\n"},
                             {"packages/odm/geo.txt", "EPSG:26929\n"},
                             {"verify/verify.json", "{}\n"},
                         }) {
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

// The masks of another masks mode are removed by the run's masks stage before the earlier
// package's other files go: the folders they leave empty go with the others, a folder that
// still holds a file stays, and the count of what went counts those masks too.
TEST(EarlierPackage, AFolderTheRunEmptiedBeforeGoesToo) {
  TestFolder dir;
  const fs::path out = earlier_package(dir,
                                       {
                                           {"frames.csv", "name,x,y,z\n"},
                                           {"masks/C1_rim.png", "rim"},
                                           {"masks/ground/C1_0001.png", "ground"},
                                           {"masks/ground/C2_0001.png", "ground"},
                                           {"masks/per-frame/C1_0001.png", "frame"},
                                           {"surface/trajectory.txt", "t"},
                                       });
  PrepOptions options;
  options.out_dir = out;
  auto earlier = find_earlier_package(options);
  ASSERT_TRUE(earlier) << format_tool_error(earlier.error());
  // A run with rim masks: its masks stage removed the ground and per-frame masks, and it wrote
  // frames.csv and the rim mask again.
  for (const char* mask :
       {"masks/ground/C1_0001.png", "masks/ground/C2_0001.png", "masks/per-frame/C1_0001.png"}) {
    fs::remove(out / mask);
  }
  fs::create_directories(out / "surface/kept");
  auto removed = remove_earlier_package(*earlier, {out / "frames.csv", out / "masks/C1_rim.png"});
  ASSERT_TRUE(removed) << format_tool_error(removed.error());
  EXPECT_EQ(*removed, 4u);
  EXPECT_EQ(entries_below(out),
            (std::set<std::string>{"frames.csv",
                                   "kestry-gui.log",
                                   "kestry-manifest.json",
                                   "masks",
                                   "masks/C1_rim.png",
                                   "notes.txt",
                                   "surface",
                                   "surface/kept"}));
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
    record->journal_id = "run-1";
    auto json = write_manifest_json(*record);
    ASSERT_TRUE(json);
    dir.write("out/kestry-manifest.json", *json);
    dir.write("out/frames.csv", "name,x,y,z\nC1_0001.jpg,1,2,3\n");
    dir.write("out/packages/gis/a\nb.csv", "written after the record\n");
    dir.write("out/masks/C1_rim.png", "png");
    dir.write("out/packages/odm/mine.txt", "the user's\n");
    dir.write("out/.kestry-journal",
              write_journal_head("run-1", "") +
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
    EXPECT_TRUE(earlier->unfinished);
    EXPECT_EQ(earlier->journal_id, "run-1");
    std::vector<std::string> journaled;
    for (const fs::path& file : earlier->journaled) journaled.push_back(file.generic_string());
    EXPECT_EQ(
        journaled,
        (std::vector<std::string>{"frames.csv", "packages/gis/a\nb.csv", "masks/C1_rim.png"}));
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

// A journal speaks only for the run whose unfinished record is beside it. One beside a finished
// manifest, one with no manifest, one of another run (copied from another folder) and one that
// names no run name nothing: the files they list are held to the manifest as any other, and
// refused by name. A journal that is no file is refused with what to do.
TEST(EarlierPackage, AJournalSpeaksOnlyForItsOwnRun) {
  struct Case {
    std::string what;
    std::optional<bool> finished;  // none: no manifest at all
    std::string record_id;
    std::string journal;
    std::string refused;  // a part of the refusal's text
  };
  const std::string listed = "frames.csv\npackages/gis/cameras.csv\n";
  const std::vector<Case> cases = {
      {"beside a finished manifest",
       true,
       "",
       write_journal_head("run-1", "") + listed,
       "frames.csv (it was changed after the earlier run wrote it"},
      {"with no manifest",
       std::nullopt,
       "",
       write_journal_head("run-1", "") + listed,
       "frames.csv (no kestry-manifest.json in the folder says which run wrote it)"},
      {"another run's",
       false,
       "run-1",
       write_journal_head("run-9", "") + listed,
       "does not list it, and that manifest is a run's record marked unfinished: its run was "
       "killed"},
      {"naming no run", false, "run-1", listed, "marked unfinished: its run was killed"},
      {"carried on from another run's record",
       false,
       "run-1",
       write_journal_head("run-2", "run-9") + listed,
       "marked unfinished: its run was killed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder dir;
    const fs::path out = earlier_package(dir);
    if (c.finished) {
      auto record = read_manifest_json(testing::read_bytes(out / MANIFEST_FILE_NAME));
      ASSERT_TRUE(record);
      record->run_finished = *c.finished;
      record->journal_id = c.record_id;
      auto json = write_manifest_json(*record);
      ASSERT_TRUE(json);
      dir.write("out/kestry-manifest.json", *json);
    } else {
      fs::remove(out / MANIFEST_FILE_NAME);
    }
    dir.write("out/frames.csv", "the user's own frames\n");
    dir.write("out/packages/gis/cameras.csv", "the user's own cameras\n");
    dir.write("out/.kestry-journal", c.journal);
    PrepOptions options;
    options.out_dir = out;
    auto refused = find_earlier_package(options);
    ASSERT_FALSE(refused);
    const std::string text = format_tool_error(refused.error());
    EXPECT_NE(text.find(c.refused), std::string::npos) << text;
    EXPECT_NE(text.find("frames.csv"), std::string::npos) << text;
    EXPECT_NE(text.find("packages/gis/cameras.csv"), std::string::npos) << text;
  }
  TestFolder dir;
  const fs::path out = earlier_package(dir);
  fs::create_directory(out / ".kestry-journal");
  PrepOptions options;
  options.out_dir = out;
  auto refused = find_earlier_package(options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(format_tool_error(refused.error()),
            "refused: --out " + out.string() +
                " holds .kestry-journal, which is a folder: Kestry keeps the journal of a run "
                "that writes there under that name, as a file. This run has written and removed "
                "nothing. Move .kestry-journal out of " +
                out.string() + " (or delete it), or choose another --out folder");
}

// A check-only run writes its check points before any record of it: killed then, it leaves
// them beside no manifest (or an earlier one that lists other bytes), and its journal, which
// says it is a check's, speaks for that one file. Any other file it names, and the check points
// a journal that is no check's names, are held to the manifest as any other.
TEST(EarlierPackage, ACheckOnlyRunsJournalSpeaksForItsCheckPointsAlone) {
  const std::string points = "verify/las_check_points.csv\n";
  struct Case {
    std::string what;
    bool manifest;  // the earlier package's manifest stays
    std::string journal;
    std::string refused;  // a part of the refusal's text; empty: taken
  };
  const std::vector<Case> cases = {
      {"with no manifest", false, write_journal_head("c-1", "", true) + points, ""},
      {"beside a finished manifest", true, write_journal_head("c-1", "", true) + points, ""},
      {"carried on from an earlier check",
       false,
       write_journal_head("c-2", "", true) + points + "kestry-manifest.json\n",
       ""},
      {"naming frames.csv too",
       false,
       write_journal_head("c-1", "", true) + points + "frames.csv\n",
       "frames.csv (no kestry-manifest.json in the folder says which run wrote it)"},
      {"of a run that is no check",
       false,
       write_journal_head("run-1", "") + points,
       "verify/las_check_points.csv (no kestry-manifest.json in the folder says which run wrote "
       "it)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder dir;
    const fs::path out = earlier_package(dir);
    if (!c.manifest) {
      fs::remove(out / MANIFEST_FILE_NAME);
      fs::remove(out / "frames.csv");
      fs::remove_all(out / "packages");
      fs::remove(out / "verify" / "verify.json");
    }
    if (c.refused.starts_with("frames.csv")) dir.write("out/frames.csv", "the user's own\n");
    dir.write("out/verify/las_check_points.csv", "point,x,y,z\n");
    dir.write("out/.kestry-journal", c.journal);
    PrepOptions options;
    options.out_dir = out;
    auto earlier = find_earlier_package(options);
    if (!c.refused.empty()) {
      ASSERT_FALSE(earlier);
      const std::string text = format_tool_error(earlier.error());
      EXPECT_NE(text.find(c.refused), std::string::npos) << text;
      continue;
    }
    ASSERT_TRUE(earlier) << format_tool_error(earlier.error());
    std::vector<std::string> journaled;
    for (const fs::path& file : earlier->journaled) journaled.push_back(file.generic_string());
    EXPECT_EQ(journaled, std::vector<std::string>{"verify/las_check_points.csv"});
    // What the next run does not write again goes, the check points with the rest.
    auto removed = remove_earlier_package(*earlier, {});
    ASSERT_TRUE(removed) << format_tool_error(removed.error());
    EXPECT_FALSE(fs::exists(out / "verify" / "las_check_points.csv"));
  }
}

// Of a finished package, the files its manifest lists that are not there as it records them: one
// deleted, and one at another size than recorded. Such a file, where a run writes, is refused
// unless a journal speaks for it; a killed check's journal speaks for the check points it was
// rewriting, which then are not the package's own.
TEST(EarlierPackage, TheListedFilesNotThereAsRecordedAreNamed) {
  const std::string points = "point,x,y,z\nP1,1,2,3\n";
  struct Row {
    std::string name;
    std::function<void(const TestFolder&, const fs::path& out)> change;
    std::vector<std::string> missing;
  };
  const std::vector<Row> rows = {
      {"as the earlier run left it", {}, {}},
      {"a listed file deleted",
       [](const TestFolder&, const fs::path& out) { fs::remove(out / "packages/odm/geo.txt"); },
       {"packages/odm/geo.txt"}},
      {"the check points a killed check rewrote, shorter",
       [](const TestFolder& dir, const fs::path&) {
         dir.write("out/verify/las_check_points.csv", "point,x,y,z\n");
         dir.write("out/.kestry-journal",
                   write_journal_head("c-1", "", true) + "verify/las_check_points.csv\n");
       },
       {"verify/las_check_points.csv"}},
  };
  for (const EarlierCheck check : {EarlierCheck::Digests, EarlierCheck::Sizes}) {
    SCOPED_TRACE(check == EarlierCheck::Digests ? "digests" : "sizes");
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      TestFolder dir;
      const fs::path out = earlier_package(dir,
                                           {
                                               {"frames.csv", "name,x,y,z\n"},
                                               {"packages/odm/geo.txt", "EPSG:26929\n"},
                                               {"verify/las_check_points.csv", points},
                                           });
      // No photos: the sample's images section records two.
      auto manifest = read_manifest_json(testing::read_bytes(out / MANIFEST_FILE_NAME));
      ASSERT_TRUE(manifest);
      manifest->images.reset();
      auto json = write_manifest_json(*manifest);
      ASSERT_TRUE(json);
      dir.write("out/kestry-manifest.json", *json);
      if (row.change) row.change(dir, out);
      PrepOptions options;
      options.out_dir = out;
      auto earlier = find_earlier_package(options, check);
      ASSERT_TRUE(earlier) << format_tool_error(earlier.error());
      std::vector<std::string> missing;
      for (const fs::path& file : earlier->missing) missing.push_back(file.generic_string());
      EXPECT_EQ(missing, row.missing);
    }
  }
}

// images/ is held to the earlier manifest as the other folders are: a photo by the SHA-256 its
// images section records (it keeps no size), the checksum lists by the list of files written.
// A photo that is the very file of the export's photo it was made from goes without a read,
// whatever it holds: its bytes stay in the export. The "._" files a Mac leaves beside the photos
// are refused in one sentence that counts them and gives the command that removes them.
TEST(EarlierPackage, ImagesIsHeldToTheEarlierManifest) {
  struct Row {
    std::string name;
    std::function<void(const TestFolder&, const fs::path& out)> change;
    std::string refused;    // what the refusal says, or "" when the earlier package is found
    std::size_t found = 5;  // the earlier files found, when not refused
  };
  const std::vector<Row> rows = {
      {"as the earlier run left it", {}, ""},
      {"a photo retouched",
       [](const TestFolder& dir, const fs::path&) {
         dir.write("out/images/C1_0001.jpg", "retouched");
       },
       "images/C1_0001.jpg (it was changed after the earlier run wrote it: its SHA-256 is not "
       "the one kestry-manifest.json records)"},
      {"a photo renamed",
       [](const TestFolder&, const fs::path& out) {
         fs::rename(out / "images/C1_0001.jpg", out / "images/C1_0001-best.jpg");
       },
       "images/C1_0001-best.jpg (the earlier package's kestry-manifest.json does not list it)"},
      {"a checksum list edited",
       [](const TestFolder& dir, const fs::path&) {
         dir.write("out/images/SHA256SUMS.txt", "edited\n");
       },
       "images/SHA256SUMS.txt (it was changed after the earlier run wrote it: its size"},
      {"a photo of the user's beside the earlier ones",
       [](const TestFolder& dir, const fs::path&) { dir.write("out/images/C2_mine.jpg", "mine"); },
       "images/C2_mine.jpg (the earlier package's kestry-manifest.json does not list it)"},
      {"a photo that is the export's own file, changed there since",
       [](const TestFolder& dir, const fs::path& out) {
         dir.write("export/Camera1/0001.jpg", "a rating saved into the export's photo");
         fs::remove(out / "images/C1_0001.jpg");
         fs::create_hard_link(dir / "export/Camera1/0001.jpg", out / "images/C1_0001.jpg");
       },
       ""},
      {"a copy of the export's photo, changed since",
       [](const TestFolder& dir, const fs::path& out) {
         dir.write("export/Camera1/0001.jpg", "a rating saved into the export's photo");
         fs::remove(out / "images/C1_0001.jpg");
         fs::copy_file(dir / "export/Camera1/0001.jpg", out / "images/C1_0001.jpg");
       },
       "images/C1_0001.jpg (it was changed after the earlier run wrote it"},
      {"a Mac's \"._\" file beside each of thirteen photos",
       [](const TestFolder& dir, const fs::path&) {
         for (int i = 0; i < 13; ++i) {
           dir.write("out/images/._C1_" + std::to_string(1000 + i) + ".jpg", "Finder information");
         }
         dir.write("out/images/._SHA256SUMS.txt", "Finder information");
       },
       "this run has written and removed nothing, and it removes no file a run did not write: "
       "images/._C1_1000.jpg and 12 more files named like photos that hold none: the Finder of a "
       "Mac writes one beside each photo"},
      {"a Mac's files beside the photos and a file of the user's",
       [](const TestFolder& dir, const fs::path&) {
         dir.write("out/images/._C1_0001.jpg", "Finder information");
         dir.write("out/images/notes.txt", "mine");
       },
       "images/notes.txt (the earlier package's kestry-manifest.json does not list it). A run "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TestFolder dir;
    const fs::path out = earlier_package(dir);
    // The images section of the sample manifest records C1_0001.jpg; its list of files
    // written, the checksum list.
    dir.write("export/Camera1/0001.jpg", "photo");
    dir.write("out/images/C1_0001.jpg", "photo");
    dir.write("out/images/SHA256SUMS.txt", sha256_hex(std::string("photo")) + "  C1_0001.jpg\n");
    auto manifest = read_manifest_json(testing::read_bytes(out / MANIFEST_FILE_NAME));
    ASSERT_TRUE(manifest);
    manifest->images->images.resize(1);
    manifest->images->images[0].name = "C1_0001.jpg";
    manifest->images->images[0].sha256 = sha256_hex(std::string("photo"));
    const std::string sums = testing::read_bytes(out / "images/SHA256SUMS.txt");
    manifest->sha256_of_every_file_written.push_back(
        {"images/SHA256SUMS.txt", sha256_hex(sums), sums.size()});
    auto json = write_manifest_json(*manifest);
    ASSERT_TRUE(json);
    dir.write("out/kestry-manifest.json", *json);
    if (row.change) row.change(dir, out);
    const auto before = entries_below(out);
    PrepOptions options;
    options.export_dir = dir / "export";
    options.out_dir = out;
    auto earlier = find_earlier_package(options);
    EXPECT_EQ(entries_below(out), before);
    if (!row.refused.empty()) {
      ASSERT_FALSE(earlier);
      const std::string text = format_tool_error(earlier.error());
      EXPECT_NE(text.find(row.refused), std::string::npos) << text;
      if (text.find("._C1_") != std::string::npos) {
        EXPECT_TRUE(text.ends_with("Remove them all with: find " + (out / "images").string() +
                                   " -name '._*' -type f -delete") ||
                    text.ends_with("Remove it, and any other such file in images/, with: find " +
                                   (out / "images").string() + " -name '._*' -type f -delete"))
            << text;
        EXPECT_EQ(text.find("._SHA256SUMS.txt"), std::string::npos) << text;
      }
      continue;
    }
    ASSERT_TRUE(earlier) << format_tool_error(earlier.error());
    ASSERT_EQ(earlier->files.size(), row.found);
    // The photo goes with the earlier package, vouched for by its recorded digest.
    auto removed = remove_earlier_package(*earlier, {});
    ASSERT_TRUE(removed) << format_tool_error(removed.error());
    EXPECT_EQ(*removed, row.found);
    EXPECT_FALSE(fs::exists(out / "images"));
    EXPECT_TRUE(fs::exists(dir / "export/Camera1/0001.jpg"));
  }
}

}  // namespace
}  // namespace kestry
