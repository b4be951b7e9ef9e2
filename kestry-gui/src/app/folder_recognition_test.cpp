/*
 * Builds small folder trees on disk and checks what classify_folder and its helpers make of them.
 * lay_out creates a tree from a list of paths in a fresh TestFolder, and kind_name shortens a
 * verdict to a string, so that a table can state what it expects as text. The tests after the
 * table look at the order of candidates, the counts, the two limits, links and a folder without
 * read rights.
 */
#include "app/folder_recognition.h"

#include "base/test_support.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::TestFolder;

// Lays out a folder tree from paths: one ending in "/" is a folder, any other a file.
void lay_out(const TestFolder& root, const std::vector<std::string>& entries) {
  // The lists mostly name leaves only, such as "Camera1/a.jpg", so mkdir and write have to make
  // the parent folders themselves.
  for (const std::string& entry : entries) {
    if (entry.ends_with('/')) {
      root.mkdir(entry);
    } else {
      root.write(entry, "x");
    }
  }
}

// The smallest full mesh export: metadata.xml beside OBJ makes it a mesh folder, and the two Tile_
// folders under Data give the tile count of 2 in MeshContents.
const std::vector<std::string> MODEL = {"metadata.xml",
                                        "OBJ/Data/Tile_+000_+000/Tile_+000_+000.obj",
                                        "OBJ/Data/Tile_+000_+001/Tile_+000_+001.obj"};

// Moves a list of entries one folder down: under("Model", {"OBJ/"}) gives "Model/OBJ/". The
// closing slash is kept, so lay_out still makes a folder of it.
std::vector<std::string> under(const std::string& folder, const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const std::string& entry : entries) out.push_back(folder + "/" + entry);
  return out;
}

// The number is the FolderKind: "FoundInside 0 AUTOSOLVE" is a photo export in a sub-folder called
// AUTOSOLVE. The verdicts without a kind are the bare name.
std::string kind_name(const FolderVerdict& verdict) {
  // Picked by the variant's index, so the order must be that of the alternatives in
  // FolderVerdict::value; index 2, for instance, is FoundInside.
  constexpr const char* NAMES[] = {
      "FoundHere", "Both", "FoundInside", "Several", "NothingInside", "NotThere", "Denied"};
  std::string name = NAMES[verdict.value.index()];
  if (const auto* here = std::get_if<FolderVerdict::FoundHere>(&verdict.value)) {
    name += " " + std::to_string(static_cast<int>(here->kind));
  }
  if (const auto* inside = std::get_if<FolderVerdict::FoundInside>(&verdict.value)) {
    name += " " + std::to_string(static_cast<int>(inside->kind)) + " " +
            inside->folder.filename().string();
  }
  return name;
}

TEST(FolderRecognition, WhatAFolderIs) {
  struct Case {
    std::string name;
    std::vector<std::string> entries;
    std::string examined;  // below the test folder
    std::string expected;
  };
  // Several cases differ by one entry to show which rule decides. Camera1 with metadata.xml is
  // nothing by itself, mesh tiles once a Tile_ folder holds an obj, and both once OBJ is there.
  // The OBJ folder of an export is recognised through the Data folder in it, and the Data folder
  // through its tile folders.
  const Case cases[] = {
      {"Camera1 only", {"Camera1/a.jpg"}, "", "FoundHere 0"},
      {"Camera2 only", {"Camera2/"}, "", "FoundHere 0"},
      {"Scanner1 only", {"Scanner1/"}, "", "FoundHere 0"},
      {"names in any case", {"CAMERA1/"}, "", "FoundHere 0"},
      {"Camera1 and metadata.xml without OBJ, nothing below",
       {"Camera1/", "metadata.xml"},
       "",
       "NothingInside"},
      {"Camera1 and metadata.xml with tiles",
       {"Camera1/", "metadata.xml", "Tile_1/Tile_1.obj"},
       "",
       "FoundHere 2"},
      {"Camera1, metadata.xml and OBJ", {"Camera1/", "metadata.xml", "OBJ/"}, "", "Both"},
      {"Camera1 beside main.osgb", {"Camera1/", "main.osgb"}, "", "FoundHere 2"},
      {"a Model folder", MODEL, "", "FoundHere 1"},
      {"a Model folder in other case", {"Metadata.XML", "obj/"}, "", "FoundHere 1"},
      {"its OBJ folder", under("Model", MODEL), "Model/OBJ", "FoundHere 2"},
      {"its Data folder", under("Model", MODEL), "Model/OBJ/Data", "FoundHere 2"},
      {"tile folders in other case", {"tile_+001_+001/tile_+001_+001.OBJ"}, "", "FoundHere 2"},
      {"an OSGB folder", {"main.osgb", "Data/"}, "", "FoundHere 2"},
      {"osgb tiles", {"Tile_1/Tile_1.osgb"}, "", "FoundHere 2"},
      {"one export inside",
       under("AUTOSOLVE", {"Camera1/", "Scanner1/"}),
       "",
       "FoundInside 0 AUTOSOLVE"},
      {"a Model folder inside", under("Model(1)", MODEL), "", "FoundInside 1 Model(1)"},
      {"two exports inside", {"A/Camera1/", "B/Camera2/"}, "", "Several"},
      {"an export two levels down", {"job/AUTOSOLVE/Camera1/"}, "", "NothingInside"},
      {"a folder that holds both inside is not a candidate",
       under("both", {"Camera1/", "metadata.xml", "OBJ/"}),
       "",
       "NothingInside"},
      {"nothing at all", {"notes.txt"}, "", "NothingInside"},
      {"not there", {}, "missing", "NotThere"},
      {"a file", {"file.txt"}, "file.txt", "NotThere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, so entries of an earlier case cannot change a later verdict.
    TestFolder root("kestry-recognise");
    lay_out(root, c.entries);
    EXPECT_EQ(kind_name(classify_folder(root / c.examined)), c.expected);
  }
  // An empty path is answered before anything is listed.
  EXPECT_EQ(kind_name(classify_folder("")), "NotThere");
}

TEST(FolderRecognition, SeveralListsCandidatesInPathOrder) {
  TestFolder root("kestry-recognise");
  // One folder of each kind, created out of order, so the expected a, b, c must come from sorting.
  // The empty OBJ in "a" is enough, because only names are matched.
  lay_out(root, {"b/Camera1/", "a/metadata.xml", "a/OBJ/", "c/Tile_1/Tile_1.obj"});
  const auto verdict = classify_folder(root.path());
  const auto* several = std::get_if<FolderVerdict::Several>(&verdict.value);
  ASSERT_NE(several, nullptr);
  const std::vector<FolderVerdict::Candidate> expected = {{root / "a", FolderKind::MeshFolder},
                                                          {root / "b", FolderKind::PhotoExport},
                                                          {root / "c", FolderKind::MeshTiles}};
  EXPECT_EQ(several->candidates, expected);
}

TEST(FolderRecognition, OnlyTheFirst64SubfoldersAreExamined) {
  TestFolder root("kestry-recognise");
  // f00 to f63 all sort before "z", which puts the one export just past the limit of 64. Removing
  // a single folder then brings it within reach.
  for (int i = 0; i < 64; ++i) {
    root.mkdir("f" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  }
  root.mkdir("z/Camera1");  // the 65th in path order
  EXPECT_EQ(kind_name(classify_folder(root.path())), "NothingInside");
  fs::remove(root / "f00");  // now the 64th
  EXPECT_EQ(kind_name(classify_folder(root.path())), "FoundInside 0 z");
}

TEST(FolderRecognition, PhotoExportContents) {
  TestFolder root("kestry-recognise");
  lay_out(root,
          {"Camera1/a.jpg",
           "Camera1/b.JPEG",
           "Camera1/c.png",
           "Camera1/.jpg",
           "Camera2/d.Jpg",
           "Camera2/sub.jpg/",
           "Scanner1/cloud.las",
           "Scanner1/cloud.LAZ",
           "Scanner1/x.PosL"});
  // Model folders: Model(2) is the newest, a bare Model counts as 0, a sign is allowed.
  for (const char* model : {"Model", "Model(2)", "model(+3)", "Model(1)"}) {
    lay_out(root, under(model, {"metadata.xml", "OBJ/"}));
  }
  // Not mesh exports: no number, a minus sign, no OBJ folder, too big a number.
  for (const char* other : {"Model()", "model(-3)", "Model(x)", "Model(4294967296)"}) {
    // 4294967296 is one more than a 32-bit unsigned number can hold.
    lay_out(root, under(other, {"metadata.xml", "OBJ/"}));
  }
  // By its number this one would come first in the list; without an OBJ folder it must not appear
  // at all.
  lay_out(root, under("Model(9)", {"metadata.xml"}));

  const auto verdict = classify_folder(root.path());
  const auto* here = std::get_if<FolderVerdict::FoundHere>(&verdict.value);
  ASSERT_NE(here, nullptr);
  FolderContents expected;
  // The four are a.jpg, b.JPEG, d.Jpg and sub.jpg. c.png has another extension, and .jpg has none
  // because its only full stop starts the name.
  expected.photos = 4;  // a folder named like a photo counts too: any entry with the extension
  expected.lidar_files = 2;
  // In order of their numbers 3, 2, 1 and 0; path order would be different.
  expected.mesh_folders = {
      root / "model(+3)", root / "Model(2)", root / "Model(1)", root / "Model"};
  EXPECT_EQ(here->contents, expected);
}

TEST(FolderRecognition, PhotosAreCountedInTheFoldersTheReaderOpens) {
  // The export reader opens Camera1 as written; a CAMERA1 folder is recognised but its photos
  // are not what a run would read.
  TestFolder root("kestry-recognise");
  lay_out(root, {"CAMERA1/a.jpg"});
  const auto verdict = classify_folder(root.path());
  const auto* here = std::get_if<FolderVerdict::FoundHere>(&verdict.value);
  ASSERT_NE(here, nullptr);
  // The count is 0 and not empty, because a folder that cannot be opened counts as holding
  // nothing. This needs a file system that tells Camera1 from CAMERA1.
  EXPECT_EQ(here->contents.photos, 0U);
  EXPECT_EQ(here->contents.lidar_files, 0U);
}

TEST(FolderRecognition, MeshContents) {
  TestFolder root("kestry-recognise");
  lay_out(root, under("Model", MODEL));
  lay_out(root,
          {"Model/OBJ/Data/notes/", "Model/OSGB/main.osgb", "Model/OSGB/Data/Tile_1/Tile_1.osgb"});

  const auto model = classify_folder(root / "Model");
  ASSERT_EQ(kind_name(model), "FoundHere 1");
  // Data holds three folders, but "notes" does not start with "tile_" and is not counted.
  EXPECT_EQ(std::get<FolderVerdict::FoundHere>(model.value).contents.tiles, 2U);

  const auto obj = classify_folder(root / "Model/OBJ");
  ASSERT_EQ(kind_name(obj), "FoundHere 2");
  EXPECT_EQ(std::get<FolderVerdict::FoundHere>(obj.value).contents.tiles, 2U);
  EXPECT_FALSE(std::get<FolderVerdict::FoundHere>(obj.value).contents.refusal);

  // The OSGB copy: the merger refuses it and names the OBJ tiles beside it.
  const auto osgb = classify_folder(root / "Model/OSGB");
  // main.osgb alone makes this a folder of mesh tiles; the refusal comes only afterwards, when the
  // merger is asked for the tiles.
  ASSERT_EQ(kind_name(osgb), "FoundHere 2");
  const FolderContents& refused = std::get<FolderVerdict::FoundHere>(osgb.value).contents;
  EXPECT_FALSE(refused.tiles);
  EXPECT_EQ(refused.refusal,
            (root / "Model/OSGB").string() +
                " is the OSGB copy of this mesh. Combining works on the OBJ tiles CoPre writes "
                "beside it: pick " +
                (root / "Model/OBJ").string() + " instead");
  EXPECT_EQ(refused.suggested_folder, root / "Model/OBJ");
}

TEST(FolderRecognition, ExtensionCounting) {
  TestFolder root("kestry-recognise");
  lay_out(root, {"a.jpg", "b.JPG", "c.jpeg", ".jpg", "..jpg", "d.jpg.txt", "e.", "f"});
  // Counted are a.jpg, b.JPG, c.jpeg and ..jpg. The extension of d.jpg.txt is txt, that of "e." is
  // empty, and "f" and ".jpg" have none.
  EXPECT_EQ(count_files_with_extension(root.path(), "jpg", "jpeg"), 4U);  // "..jpg" has one
  EXPECT_EQ(count_files_with_extension(root / "missing", "jpg", "jpeg"), 0U);
}

TEST(FolderRecognition, OnlyEightTileFoldersAreLookedInto) {
  TestFolder root("kestry-recognise");
  for (int i = 0; i < 8; ++i) root.mkdir("tile_" + std::to_string(i));
  // tile_9 sorts behind tile_0 to tile_7 and so is the ninth, one too many. The search of
  // sub-folders does not help either, as tile_9 itself has no tile folder inside. Without tile_0
  // it is the eighth.
  root.write("tile_9/tile_9.obj", "x");
  EXPECT_EQ(kind_name(classify_folder(root.path())), "NothingInside");
  fs::remove(root / "tile_0");
  EXPECT_EQ(kind_name(classify_folder(root.path())), "FoundHere 2");
}

TEST(FolderRecognition, LinksCountByTheirTargets) {
  TestFolder root("kestry-recognise");
  root.mkdir("real");
  fs::create_directory_symlink(root / "real", root / "Camera1");
  // The target does not exist, so the link is not a folder. Its name must still turn up, among the
  // files, and not make the listing fail.
  fs::create_symlink(root / "gone", root / "Camera2");
  const auto listing = inspect_folder(root.path());
  ASSERT_TRUE(listing);
  EXPECT_TRUE(listing->folder_names.contains("camera1"));
  EXPECT_TRUE(listing->file_names.contains("camera2"));
}

TEST(FolderRecognition, AFolderThatMayNotBeReadIsDenied) {
  // Root may list a folder whatever its permissions, so the verdict would not be Denied.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  TestFolder root("kestry-recognise");
  root.mkdir("locked");
  fs::permissions(root / "locked", fs::perms::none);
  // EXPECT and not ASSERT: after a mismatch the test still goes on to give the rights back.
  EXPECT_EQ(kind_name(classify_folder(root / "locked")), "Denied");
  fs::permissions(root / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace kestry
