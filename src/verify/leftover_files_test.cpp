/*
 * Builds a package folder on disk, changes the folder or its manifest in one way, and compares
 * what leftover_failures returns with the expected texts. run_manifest gives a consistent finished
 * manifest and write_package puts a file on disk for each entry of its list, so an unchanged pair
 * yields no failure and whatever a test gets back stems from its own change. The folder has to be
 * filled before a case edits the manifest: dropping an entry afterwards is what turns a file
 * already on disk into a leftover. The tests cover the kinds of leftover, a run still under way,
 * the grouping below packages/, and the write journal.
 */
#include "verify/leftover_files.h"

#include "base/test_support.h"
#include "base/version.h"
#include "base/write_journal.h"

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// A finished run of this Kestry with ground masks of two cameras, one carrier at the root and
// one below packages/, a photo and the Scanner1 cloud; its list names every file it wrote.
Manifest run_manifest() {
  Manifest m;
  m.tool.version = std::string(KESTRY_VERSION);
  m.export_.project_name = "P";
  m.export_.sha256_of_every_file_read = {{"/e/Camera1/P_Camera1.PosC", std::string(64, 'a')},
                                         {"/e/Scanner1/P.LAS", std::string(64, 'b')}};
  m.run_options.masks = "ground";
  m.run_options.surface = "package";
  // Both carrier paths recur in the written list below, so the record and the list agree on them;
  // the cases then add files that neither names.
  m.carriers = {CarrierRecord{"odm", {"packages/odm/geo.txt"}, {}, {}, "DOCUMENTED", {}},
                CarrierRecord{"package root", {"frames.csv"}, {}, {}, "MEASURED", {}}};
  MaskSection masks;
  masks.policy = "ground";
  // These two names come back in the expected texts as "made ground masks for C1 and C2", so
  // adding a camera here changes the messages of several cases. C3 stays free to play the camera
  // the export lacks.
  masks.cameras = {MaskCameraRecord{.camera = "C1"}, MaskCameraRecord{.camera = "C2"}};
  // Matches the two files below masks/ground/ in the list.
  masks.ground = GroundMaskSection{.frames_written = 2};
  m.masks = masks;
  m.images = ImagesSection{};
  m.images->images.push_back(ImageRecord{.name = "C1_1.jpg"});
  m.run_finished = true;
  // The photo and kestry-manifest.json are not in this list. write_package puts them on disk all
  // the same, and the untouched case expects no failure for them.
  for (const char* file : {"verify/verify.json",
                           "verify/roundtrip.txt",
                           "kestry-report.html",
                           "README.txt",
                           "packages/odm/geo.txt",
                           "frames.csv",
                           "masks/C1_rim.png",
                           "masks/C1_rim88.png",
                           "masks/C2_rim.png",
                           "masks/C2_rim88.png",
                           "masks/ground/C1_1.png",
                           "masks/ground/C2_1.png",
                           "images/SHA256SUMS.txt",
                           "images/SHA256SUMS.appn-stripped.txt",
                           "surface/trajectory.txt",
                           "surface/P_Scanner1.las",
                           "surface/confidence.csv",
                           "verify/las_check_points.csv"}) {
    // The size of 1 fits the single byte "x" that write_package writes, but the hash does not
    // belong to that content. The untouched case still expects no failure, so these tests turn on
    // names and not on contents.
    m.sha256_of_every_file_written.push_back(WrittenFile{file, std::string(64, 'c'), 1});
  }
  return m;
}

// A folder holding every file the manifest lists, the photo and the manifest's own file.
void write_package(const testing::TestFolder& folder, const Manifest& m) {
  for (const WrittenFile& file : m.sha256_of_every_file_written) folder.write(file.path, "x");
  folder.write("images/C1_1.jpg", "x");
  folder.write("kestry-manifest.json", "{}");
}

// A process number no process has: above any the kernel hands out.
constexpr std::string_view DEAD_RUN = "999999999";

// The target must be a bare file name, because the dot goes in front of the whole text: "geo.txt"
// with DEAD_RUN gives ".geo.txt.kestry-999999999-3.tmp". Callers put the folder before the result,
// as in "verify/" + temp_name(...).
std::string temp_name(std::string_view target, std::string_view pid) {
  return "." + std::string(target) + ".kestry-" + std::string(pid) + "-3.tmp";
}

// Each row of the table starts from a fresh copy of the same package, so rows can be added, moved
// or removed without affecting one another.
TEST(LeftoverFiles, WhatTheRunDidNotWriteFailsNamingTheFileAndWhy) {
  // The process number is spelled out here and has to stay equal to DEAD_RUN. Cases append the
  // quoted name of the file that was being written.
  const std::string interrupted =
      "a temporary file left by a Kestry run (process 999999999) "
      "that was interrupted while it wrote ";
  // Starts in mid-sentence because each case puts its own reason before it, ending in a comma.
  const std::string left_over_mask =
      "so this file is left over from an earlier run into this "
      "folder, and a photogrammetry tool given masks/ would apply "
      "it to photos it was not made for; delete it, or rebuild "
      "the package into an empty --out";
  struct Case {
    std::string what;
    // Gets the manifest by reference as well as the folder, since a file becomes a leftover either
    // by appearing on disk or by losing its entry in the manifest.
    std::function<void(const testing::TestFolder&, Manifest&)> change;
    std::vector<std::string> failures;  // each the start of one failure, in order
    bool locked = true;                 // a run into the folder can lock it
  };
  // Covers the plain case of one extra file on disk with the manifest untouched. The inner lambda
  // holds its own copy of the name, because the parameter is gone by the time the case runs.
  const auto add = [](std::string file) {
    return [file](const testing::TestFolder& f, Manifest&) { f.write(file, "x"); };
  };
  const Case cases[] = {
      {"untouched", [](const testing::TestFolder&, Manifest&) {}, {}},
      {"the user's own notes, at the root and in a folder of their own",
       [](const testing::TestFolder& f, Manifest&) {
         // At the root only certain names count as leftovers, such as frames.csv, footprints.kml
         // and temporary files, so even a log with a kestry name raises nothing.
         f.write("notes.txt", "x");
         f.write("notes/site visit.txt", "x");
         f.write("kestry-gui.log", "x");
       },
       {}},
      {"the files desktops put into every folder",
       [](const testing::TestFolder& f, Manifest&) {
         // The empty entry stands for the root: joining an empty path with a name gives just the
         // name.
         for (const char* folder :
              {"", "images", "masks", "masks/ground", "packages/odm", "surface", "verify"}) {
           // The upper-case spelling checks that these names are recognised whatever their case.
           for (const char* name : {".DS_Store", "Thumbs.db", "desktop.ini", "THUMBS.DB"}) {
             f.write(fs::path(folder) / name, "x");
           }
         }
         // Each sits beside a file of the package and none is named like a photo, which is the one
         // kind of "._" file that counts, and only below images/.
         for (const char* file : {"._frames.csv",
                                  "images/._SHA256SUMS.txt",
                                  "masks/._C1_rim.png",
                                  "packages/odm/._geo.txt",
                                  "surface/._P_Scanner1.las",
                                  "verify/._verify.json"}) {
           f.write(file, "x");
         }
       },
       {}},
      {"photos and a temporary file below images/, and files no tool takes for a photo",
       [](const testing::TestFolder& f, Manifest&) {
         // Six files go in and four failures come out: .DS_Store and notes.txt are passed over,
         // while the upper-case .JPEG still counts as a photo. In path order "._C1_1.jpg" comes
         // first, as a dot sorts before a letter, and "C1_1.jpg" precedes "deeper" because
         // capitals sort before small letters.
         f.write("images/old/C1_1.jpg", "x");
         f.write("images/old/deeper/C2_1.JPEG", "x");
         f.write("images/old/._C1_1.jpg", "x");
         f.write("images/old/.DS_Store", "x");
         f.write("images/old/notes.txt", "x");
         f.write("images/sub/" + temp_name("C1_1.jpg", DEAD_RUN), "x");
       },
       {"images/old/._C1_1.jpg: a file the Finder of a Mac writes beside a photo",
        "images/old/C1_1.jpg: the run that wrote this package put its photos directly into "
        "images/ and none into a folder below it, so nothing in the package vouches for this one, "
        "and a tool told to add images/ with its sub-folders would take it for a photo of this "
        "package; move it out of images/, or rebuild the package into an empty --out",
        "images/old/deeper/C2_1.JPEG: the run that wrote this package put its photos directly",
        "images/sub/.C1_1.jpg.kestry-999999999-3.tmp: a temporary file left by a Kestry run"}},
      // A tool given images/ with its sub-folders follows such a link.
      {"a link to a folder below images/ that leads into a loop",
       [](const testing::TestFolder& f, Manifest&) {
         fs::create_directories(f / "images/old");
         // The target is taken relative to the link's own folder, images/old, so it leads back to
         // images/ and a walk that followed it would meet old/up again without end. The message
         // quotes the target as stored, "..".
         fs::create_directory_symlink("..", f / "images/old/up");
       },
       {"images/old/up: a link to the folder \"..\", and a run puts no folder and no link into "
        "images/"}},
      {"a carrier of an earlier run",
       add("packages/odm/geo_old.txt"),
       {"packages/odm/geo_old.txt: the package holds this file and the manifest records "
        "no carrier file by that name"}},
      // Nothing tells an earlier run's file from the user's own, and the package is whole
      // without either: moving it out is the way on, never making the package again.
      {"the user's own file beside the carriers",
       add("packages/metashape/site notes.txt"),
       {"packages/metashape/site notes.txt: the package holds this file and the manifest records "
        "no carrier file by that name, so nothing in the package says which run wrote it or that "
        "its numbers are this export's, and a photogrammetry tool given packages/ may take it for "
        "this package's. Whether an earlier run into this folder left it or it is a file of your "
        "own, the package is whole without it: move it out of packages/ (or delete it) and "
        "re-check; nothing needs to be made again"}},
      {"footprints.kml no record lists",
       add("footprints.kml"),
       {"footprints.kml: the package holds this file and the manifest records no carrier file by "
        "that name, so nothing in the package says which run wrote it or that its numbers are "
        "this export's, and a photogrammetry tool given the package folder may take it for this "
        "package's. Whether an earlier run into this folder left it or it is a file of your own, "
        "the package is whole without it: move it out of the package folder (or delete it) and "
        "re-check"}},
      {"a mask of a camera the export lacks",
       add("masks/C3_rim.png"),
       {"masks/C3_rim.png: the run that wrote this package made ground masks for C1 and C2 and "
        "none for C3, " +
        left_over_mask}},
      {"a ground mask of a frame the run did not mask",
       add("masks/ground/C1_9.png"),
       {"masks/ground/C1_9.png: the run that wrote this package made ground masks and wrote no "
        "mask by this name"}},
      {"a rim mask in a static-mask package",
       [](const testing::TestFolder& f, Manifest& m) {
         // Policy, ground section and list have to change together, or the manifest would still
         // account for ground masks. Of the old masks only C1_rim.png is left on disk, while
         // C1_shell.png is both listed and written, so exactly one failure remains.
         m.masks->policy = "static";
         m.masks->ground.reset();
         std::erase_if(m.sha256_of_every_file_written,
                       [](const WrittenFile& w) { return w.path.string().starts_with("masks/"); });
         m.sha256_of_every_file_written.push_back({"masks/C1_shell.png", std::string(64, 'c'), 1});
         fs::remove_all(f / "masks/ground");
         fs::remove(f / "masks/C2_rim.png");
         fs::remove(f / "masks/C2_rim88.png");
         fs::remove(f / "masks/C1_rim88.png");
         f.write("masks/C1_shell.png", "x");
       },
       {"masks/C1_rim.png: the run that wrote this package made static masks and wrote no mask "
        "by this name"}},
      {"any mask in a --masks none package",
       [](const testing::TestFolder&, Manifest& m) {
         // Nothing on disk changes here: the six masks write_package has already written become
         // leftovers because the manifest stops naming them. C1_rim.png comes before C1_rim88.png,
         // as a dot sorts before a digit.
         m.masks.reset();
         m.run_options.masks = "none";
         std::erase_if(m.sha256_of_every_file_written,
                       [](const WrittenFile& w) { return w.path.string().starts_with("masks/"); });
       },
       {"masks/C1_rim.png: the run that wrote this package made no masks (--masks none), " +
            left_over_mask,
        "masks/C1_rim88.png: ",
        "masks/C2_rim.png: ",
        "masks/C2_rim88.png: ",
        "masks/ground/C1_1.png: ",
        "masks/ground/C2_1.png: "}},
      {"a second LAS in surface/",
       add("surface/a.las"),
       {"surface/a.las: the run that wrote this package wrote no file by this name into "
        "surface/, so it is left over from an earlier run into this folder, and a tool that "
        "loads the LiDAR cloud from surface/ may take it for the run's; delete it"}},
      {"another file in surface/",
       add("surface/old/trajectory.txt"),
       {"surface/old/trajectory.txt: the run that wrote this package wrote no file by this name "
        "into surface/, so it is left over from an earlier run into this folder; delete it"}},
      {"a file in verify/ the run did not write",
       add("verify/verify-old.json"),
       {"verify/verify-old.json: the run that wrote this package wrote no file by this name into "
        "verify/, so nothing in the package vouches for it"}},
      {"temporary files of an interrupted run in every folder the run writes",
       [](const testing::TestFolder& f, Manifest&) {
         // One target at the root and one in each folder a run writes to.
         for (const char* target : {"kestry-manifest.json",
                                    "images/C1_1.jpg",
                                    "masks/C1_rim.png",
                                    "packages/odm/geo.txt",
                                    "surface/P_Scanner1.las",
                                    "verify/verify.json"}) {
           // Split so that the dot of the temporary name lands before the file name and not before
           // the folder. For the root target the parent path is empty and the bare name remains.
           const fs::path path(target);
           f.write(path.parent_path() / temp_name(path.filename().native(), DEAD_RUN), "x");
         }
       },
       {".kestry-manifest.json.kestry-999999999-3.tmp: " + interrupted +
            "\"kestry-manifest.json\": it is no file of the package, and it may be cut short. "
            "Delete it and re-check",
        "images/.C1_1.jpg.kestry-999999999-3.tmp: " + interrupted + "\"C1_1.jpg\"",
        "masks/.C1_rim.png.kestry-999999999-3.tmp: " + interrupted + "\"C1_rim.png\"",
        "packages/odm/.geo.txt.kestry-999999999-3.tmp: " + interrupted + "\"geo.txt\"",
        "surface/.P_Scanner1.las.kestry-999999999-3.tmp: " + interrupted + "\"P_Scanner1.las\"",
        "verify/.verify.json.kestry-999999999-3.tmp: " + interrupted + "\"verify.json\""}},
      {"a temporary file whose number a running process has: a killed run's all the same",
       [](const testing::TestFolder& f, Manifest&) {
         // The test's own process number is certain to be in use, yet the text is the same as for
         // a dead run: a live number does not show that a run is still writing the file.
         f.write("surface/" + temp_name("P_Scanner1.las", std::to_string(::getpid())), "x");
       },
       {"surface/.P_Scanner1.las.kestry-" + std::to_string(::getpid()) +
        "-3.tmp: a temporary file left by a Kestry run (process " + std::to_string(::getpid()) +
        ") that was interrupted while it wrote \"P_Scanner1.las\": it is no file of the package, "
        "and it may be cut short. Delete it and re-check"}},
      {"a dead run's temporary file where the file system offers no locks: no run removes it",
       [](const testing::TestFolder& f, Manifest&) {
         // The last field of this case sets locked to false, which changes only the advice at the
         // end of the message: delete by hand, and only once no run writes there.
         f.write("verify/" + temp_name("verify.json", DEAD_RUN), "x");
       },
       {"verify/.verify.json.kestry-999999999-3.tmp: " + interrupted +
        "\"verify.json\": it is no file of the package, and it may be cut short. This folder's "
        "file system offers no locks, so no Kestry run can tell whether the run that writes it "
        "still runs on another machine, and none removes it: once no Kestry run writes into "
        "this folder, delete it by hand"},
       false},
      {"a folder and a link named like temporary files, which no run removes",
       [](const testing::TestFolder& f, Manifest&) {
         f.mkdir(temp_name("frames.csv", "1"));
         // The link points at frames.csv, which exists, so a check that followed links would see a
         // plain file here. The expected text calls it a link, so the entry itself has to be
         // examined.
         fs::create_symlink(f / "frames.csv", f / "packages" / temp_name("geo.txt", DEAD_RUN));
       },
       {".frames.csv.kestry-1-3.tmp: a folder named like a temporary file of a Kestry write, "
        "which it is not: a run removes only plain files by such a name, so this folder stays, "
        "and every run into this folder fails on it. Delete it",
        "packages/.geo.txt.kestry-999999999-3.tmp: a link named like a temporary file of a "
        "Kestry write, which it is not: a run removes only plain files by such a name, so this "
        "link stays, and every run into this folder fails on it. Delete it"}},
      {"a manifest from before the list: the frame masks of its cameras are the run's",
       [](const testing::TestFolder& f, Manifest& m) {
         // With the list empty, C2_7.png passes because the mask section names C2, and C3_7.png
         // fails because it does not name C3. The other files of the package are still on disk and
         // raise nothing, so the carrier records and sections must account for them.
         m.tool.version = "0.1.3";
         m.run_finished.reset();
         m.sha256_of_every_file_written.clear();
         f.write("masks/ground/C2_7.png", "x");
         f.write("masks/ground/C3_7.png", "x");
       },
       {"masks/ground/C3_7.png: the run that wrote this package made ground masks for C1 and C2 "
        "and none for C3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestFolder folder("leftover-files");
    Manifest manifest = run_manifest();
    // Has to come before the change, which may delete files written here or drop their entries
    // from the manifest.
    write_package(folder, manifest);
    c.change(folder, manifest);
    const std::vector<std::string> failures =
        leftover_failures(folder.path(), manifest, nullptr, c.locked);
    // Stops the test at a wrong count, because the loop below indexes the expected list by the
    // position of the actual failures and would run past its end if there were more of them.
    ASSERT_EQ(failures.size(), c.failures.size()) << ::testing::PrintToString(failures);
    for (std::size_t i = 0; i < failures.size(); ++i) {
      // Only the beginning is compared, so a case can give just the path and a colon where the
      // explanation is checked elsewhere.
      EXPECT_TRUE(failures[i].starts_with(c.failures[i])) << failures[i];
    }
  }
}

TEST(LeftoverFiles, ARunUnderWayNamesWhatItWroteAndTheListIsCapped) {
  testing::TestFolder folder("leftover-files");
  Manifest manifest = run_manifest();
  write_package(folder, manifest);
  // While the run is under way its manifest holds no list yet: the files it wrote say it.
  std::vector<fs::path> written;
  for (const WrittenFile& file : manifest.sha256_of_every_file_written) {
    // Joined with the package folder, as leftover_failures expects of `written`; paths relative to
    // the package would not match that form.
    written.push_back(folder / file.path);
  }
  // Only after `written` has been filled from it. With the list gone and run_finished unset,
  // `written` is what vouches for files such as the ground masks.
  manifest.sha256_of_every_file_written.clear();
  manifest.run_finished.reset();
  EXPECT_EQ(leftover_failures(folder.path(), manifest, &written), std::vector<std::string>{});

  // A dead run's temporary file met by a run: that same run, made again, removes it.
  const std::string temp = "verify/" + temp_name("verify.json", DEAD_RUN);
  folder.write(temp, "x");
  const std::vector<std::string> met = leftover_failures(folder.path(), manifest, &written);
  ASSERT_EQ(met.size(), 1u);
  // The same kind of file gets different advice when `written` is given: running again is offered
  // beside deleting, where a check of a finished package says to delete and re-check.
  EXPECT_TRUE(met[0].ends_with("Delete it, or run the same kestry prep again into this folder"))
      << met[0];
  // Otherwise it would be a 31st leftover and the count at the end would read 7.
  fs::remove(folder / temp);

  // Thousands of leftovers give 24 lines and a count, not one line per file.
  for (int i = 0; i < 30; ++i)
    folder.write("masks/ground/C1_old" + std::to_string(i) + ".png", "x");
  // Thirty leftovers make 24 lines and one closing line, 25 in all, and 30 - 24 = 6 is the number
  // that line gives. Names sort as text, so C1_old10.png comes before C1_old2.png, but C1_old0.png
  // is first either way.
  const std::vector<std::string> failures = leftover_failures(folder.path(), manifest, &written);
  ASSERT_EQ(failures.size(), 25u);
  EXPECT_TRUE(failures[0].starts_with("masks/ground/C1_old0.png: ")) << failures[0];
  EXPECT_EQ(failures[24], "... and 6 more of the same");
}

// Files below packages/ share one explanation: thousands of them make one failure that names
// a dozen and counts the rest, where each used to repeat the whole explanation.
TEST(LeftoverFiles, FilesBelowPackagesAreNamedThenExplainedOnce) {
  // The plural form of the explanation; a single file gets the singular wording that the first
  // test checks.
  const std::string explanation =
      "the manifest records no carrier file by their names, so nothing in the package says which "
      "run wrote them or that their numbers are this export's, and a photogrammetry tool given "
      "packages/ may take them for this package's. Whether an earlier run into this folder left "
      "them or they are files of your own, the package is whole without them: move them out of "
      "packages/ (or delete them) and re-check; nothing needs to be made again";
  // Two files are joined by "and" with no remainder. Of 3000, twelve are named and 3000 - 12 =
  // 2988 are counted.
  const struct {
    int files;
    std::string names;
  } cases[] = {
      {2, "packages/odm/stray0000.txt and packages/odm/stray0001.txt: the package holds these 2 "},
      {3000,
       "packages/odm/stray0000.txt, packages/odm/stray0001.txt, packages/odm/stray0002.txt, "
       "packages/odm/stray0003.txt, packages/odm/stray0004.txt, packages/odm/stray0005.txt, "
       "packages/odm/stray0006.txt, packages/odm/stray0007.txt, packages/odm/stray0008.txt, "
       "packages/odm/stray0009.txt, packages/odm/stray0010.txt, packages/odm/stray0011.txt "
       "and 2988 more: the package holds these 3000 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    testing::TestFolder folder("leftover-files");
    Manifest manifest = run_manifest();
    write_package(folder, manifest);
    // Written in reverse, so the listing's order cannot pass for path order.
    for (int i = c.files - 1; i >= 0; --i) {
      // Four digits keep text order equal to number order, so the first twelve names in the
      // message are 0000 to 0011.
      folder.write(fmt::format("packages/odm/stray{:04}.txt", i), "x");
    }
    // A leftover outside packages/ keeps its own failure, and sorts before the group because
    // "masks" precedes "packages".
    folder.write("masks/ground/C1_old.png", "x");
    const std::vector<std::string> failures = leftover_failures(folder.path(), manifest);
    // Two failures for 2 files and for 3000 alike: the group counts as one, so it does not use up
    // the cap of 24 lines.
    ASSERT_EQ(failures.size(), 2u) << ::testing::PrintToString(failures);
    EXPECT_TRUE(failures[0].starts_with("masks/ground/C1_old.png: ")) << failures[0];
    // Compared in full, unlike the other cases, so a repeated explanation or any extra text at the
    // end would show.
    EXPECT_EQ(failures[1], c.names + "files below packages/ and " + explanation);
  }
}

// A run killed outright names in its journal what it put in place after its last record: in
// the folder of its unfinished manifest those files are its own, not an earlier run's leftovers;
// a file the journal does not name still is one, and a finished package's manifest vouches
// alone.
TEST(LeftoverFiles, AKilledRunsJournalNamesItsOwnFiles) {
  struct Case {
    std::string what;
    bool finished;
    std::string journal;
    std::vector<std::string> failures;
    // Last in the struct so that cases about the journal's own run can leave it out.
    std::string tied_to = "run-1";  // the journal's id; the unfinished record's is run-1
  };
  // Each entry is a path in the package ended by a line break; the case with a line cut short
  // leaves its last entry without one.
  const std::string both = "masks/C1_shell.png\npackages/gis/cameras.csv\n";
  // Used wherever the journal must not count: for a finished manifest, or when its id is not that
  // of the unfinished record.
  const std::vector<std::string> neither = {"masks/C1_shell.png: ", "packages/gis/cameras.csv: "};
  const std::vector<Case> cases = {
      {"unfinished, both named", false, both, {}},
      {"unfinished, one named",
       false,
       "masks/C1_shell.png\n",
       {"packages/gis/cameras.csv: the package holds this file"}},
      {"unfinished, a line cut short",
       false,
       "packages/gis/cameras.csv\nmasks/C1_shell.p",
       {"masks/C1_shell.png: the run that wrote this package made ground masks"}},
      {"finished", true, both, neither},
      {"unfinished, another run's journal", false, both, neither, "run-2"},
      {"unfinished, a journal naming no run", false, both, neither, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestFolder folder("leftover-files");
    Manifest manifest = run_manifest();
    write_package(folder, manifest);
    // Set to false, which marks the manifest unfinished; the older manifest in the first test has
    // no value here at all.
    manifest.run_finished = c.finished;
    // The journal counts only when this id equals the one in its head, so "run-2" and an empty id
    // both leave the two files unexplained.
    if (!c.finished) manifest.journal_id = "run-1";
    // Neither this mask nor the carrier below is in the manifest's list or records, so nothing but
    // the journal can account for them.
    folder.write("masks/C1_shell.png", "x");
    folder.write("packages/gis/cameras.csv", "x");
    // The head, which carries the id, has to come before the entries. The journal lies at the root
    // and is itself no leftover, as the first case expects no failure at all.
    folder.write(".kestry-journal", write_journal_head(c.tied_to, "") + c.journal);
    // Called without `written`: the journal is read only when the caller does not say itself what
    // the run wrote.
    const std::vector<std::string> failures = leftover_failures(folder.path(), manifest);
    ASSERT_EQ(failures.size(), c.failures.size()) << ::testing::PrintToString(failures);
    for (std::size_t i = 0; i < failures.size(); ++i) {
      EXPECT_TRUE(failures[i].starts_with(c.failures[i])) << failures[i];
    }
  }
}

}  // namespace
}  // namespace kestry
