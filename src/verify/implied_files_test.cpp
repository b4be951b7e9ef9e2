#include "verify/implied_files.h"

#include "base/sha256.h"
#include "base/test_support.h"
#include "base/version.h"
#include "verify/package_coverage.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;

// A manifest of a finished run of this Kestry: two carriers, ground masks of one camera, one
// photo, the Scanner1 cloud read, and a list naming every file all of that implies.
Manifest finished_manifest() {
  Manifest m;
  m.tool.version = std::string(KESTRY_VERSION);
  m.export_.project_name = "P";
  m.export_.sha256_of_every_file_read = {{"/e/Camera1/P_Camera1.PosC", std::string(64, 'a')},
                                         {"/e/Scanner1/P.LAS", std::string(64, 'b')}};
  m.run_options.surface = "package";
  m.carriers = {CarrierRecord{"gis", {"packages/gis/crs.prj"}, {}, {}, "DOCUMENTED", {}},
                CarrierRecord{"package root", {"frames.csv"}, {}, {}, "MEASURED", {}}};
  MaskSection masks;
  masks.policy = "ground";
  masks.cameras.push_back(MaskCameraRecord{.camera = "C1"});
  masks.ground = GroundMaskSection{.frames_written = 2};
  m.masks = masks;
  m.images = ImagesSection{};
  m.images->images.push_back(ImageRecord{.name = "C1_1.jpg"});
  m.run_finished = true;
  for (const char* file : {"verify/verify.json",
                           "verify/roundtrip.txt",
                           "kestry-report.html",
                           "README.txt",
                           "packages/gis/crs.prj",
                           "frames.csv",
                           "masks/C1_rim.png",
                           "masks/C1_rim88.png",
                           "masks/ground/C1_1.png",
                           "masks/ground/C1_2.png",
                           "images/SHA256SUMS.txt",
                           "images/SHA256SUMS.appn-stripped.txt",
                           "surface/trajectory.txt",
                           "surface/P_Scanner1.las",
                           "surface/confidence.csv",
                           "verify/las_check_points.csv"}) {
    m.sha256_of_every_file_written.push_back(WrittenFile{file, std::string(64, 'c'), 1});
  }
  return m;
}

std::vector<std::string> paths_of(const std::vector<ImpliedFile>& implied) {
  std::vector<std::string> out;
  for (const ImpliedFile& f : implied) {
    out.push_back(f.path.generic_string() +
                  (f.files_in_folder ? "/ x" + std::to_string(*f.files_in_folder) : ""));
  }
  return out;
}

TEST(ImpliedFiles, WhatEachKindOfRunWrote) {
  const Manifest full = finished_manifest();
  EXPECT_EQ(paths_of(files_the_manifest_implies(full)),
            (std::vector<std::string>{"verify/verify.json",
                                      "verify/roundtrip.txt",
                                      "kestry-report.html",
                                      "README.txt",
                                      "packages/gis/crs.prj",
                                      "frames.csv",
                                      "masks/C1_rim.png",
                                      "masks/C1_rim88.png",
                                      "masks/ground/ x2",
                                      "images/SHA256SUMS.txt",
                                      "images/SHA256SUMS.appn-stripped.txt",
                                      "surface/trajectory.txt",
                                      "surface/P_Scanner1.las",
                                      "surface/confidence.csv",
                                      "verify/las_check_points.csv"}));
  EXPECT_TRUE(written_list_failures(full).empty());

  // A dry run writes its verification, its report and the check points; a run a guard stopped
  // (no carrier recorded) its verification and report alone.
  Manifest dry = full;
  dry.run_options.dry_run = true;
  dry.carriers.clear();
  EXPECT_EQ(paths_of(files_the_manifest_implies(dry)),
            (std::vector<std::string>{"verify/verify.json",
                                      "verify/roundtrip.txt",
                                      "kestry-report.html",
                                      "verify/las_check_points.csv"}));
  Manifest tripped = dry;
  tripped.run_options.dry_run = false;
  EXPECT_EQ(paths_of(files_the_manifest_implies(tripped)),
            (std::vector<std::string>{
                "verify/verify.json", "verify/roundtrip.txt", "kestry-report.html"}));

  // No cloud read, rim masks only, no photos: none of those files.
  Manifest bare = full;
  bare.export_.sha256_of_every_file_read.resize(1);
  bare.masks->policy = "rim";
  bare.masks->ground.reset();
  bare.images->images.clear();  // --images none
  EXPECT_EQ(paths_of(files_the_manifest_implies(bare)),
            (std::vector<std::string>{"verify/verify.json",
                                      "verify/roundtrip.txt",
                                      "kestry-report.html",
                                      "README.txt",
                                      "packages/gis/crs.prj",
                                      "frames.csv",
                                      "masks/C1_rim.png",
                                      "masks/C1_rim88.png"}));
}

TEST(ImpliedFiles, WhichManifestsListTheirFiles) {
  const struct {
    const char* version;
    bool run_finished;
    bool list;
    bool lists;
  } cases[] = {
      {"0.1.3", false, false, false},
      {"0.1.0", false, false, false},
      {"0.0.9", false, false, false},
      {"0.1.4", false, false, true},
      {"0.2", false, false, true},
      {"1.0.0", false, false, true},
      {"0.1.3", true, false, true},  // the finish mark is only ever written with the list
      {"0.1.3", false, true, true},  // and the list only with the finish mark
      {"", false, false, true},      // a version no Kestry writes is held to the newest rule
      {"0.1.3-rc1", false, false, true},
      {"0.1.3.1", false, false, true},
      {"0..3", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    Manifest m;
    m.tool.version = c.version;
    if (c.run_finished) m.run_finished = true;
    if (c.list) m.sha256_of_every_file_written.push_back(WrittenFile{"README.txt", "", 0});
    EXPECT_EQ(manifest_lists_files_written(m), c.lists);
  }
  // This build's own manifests list their files.
  Manifest own;
  own.tool.version = std::string(KESTRY_VERSION);
  EXPECT_TRUE(manifest_lists_files_written(own));
}

// Each finding's text, and, when its way on is the first run's command made again into a fresh
// folder, `again` after it.
std::vector<std::string> said(const std::vector<Finding>& findings, const std::string& again) {
  std::vector<std::string> out;
  for (const Finding& finding : findings) {
    const bool remade = finding.way_on && finding.way_on->run && finding.way_on->run->fresh_out &&
                        !finding.way_on->run->as_it_is_now;
    out.push_back(remade ? finding.found + "; " + again : finding.found);
  }
  return out;
}

TEST(ImpliedFiles, AMissingKeyOrEntryFailsNamingIt) {
  const std::string again = "the first run's command, into a fresh folder";
  Manifest no_keys = finished_manifest();
  no_keys.run_finished.reset();
  no_keys.sha256_of_every_file_written.clear();
  EXPECT_EQ(said(written_list_failures(no_keys), again),
            (std::vector<std::string>{
                "kestry-manifest.json: the manifest lacks run_finished: it names Kestry \"" +
                    std::string(KESTRY_VERSION) +
                    "\" as its writer, and every manifest from Kestry 0.1.4 on carries both "
                    "run_finished and sha256_of_every_file_written. Nothing says the run that "
                    "wrote this package finished, so the manifest was edited or cut after the "
                    "run; " +
                    again,
                "kestry-manifest.json: the manifest lacks sha256_of_every_file_written: it names "
                "Kestry \"" +
                    std::string(KESTRY_VERSION) +
                    "\" as its writer, and every manifest from Kestry 0.1.4 on carries both "
                    "run_finished and sha256_of_every_file_written. Not one file the run wrote "
                    "besides the photos can be held to its digest, so the manifest was edited or "
                    "cut after the run; " +
                    again}));

  // Of an older version: the one key it keeps says it is of the listing kind.
  Manifest older = finished_manifest();
  older.tool.version = "0.1.3";
  older.run_finished.reset();
  EXPECT_EQ(said(written_list_failures(older), again),
            (std::vector<std::string>{
                "kestry-manifest.json: the manifest lacks run_finished: it carries "
                "sha256_of_every_file_written, which Kestry writes only beside the other. Nothing "
                "says the run that wrote this package finished, so the manifest was edited or "
                "cut after the run; " +
                again}));
  // Of an older version with neither key: read as before, with nothing to fail.
  older.sha256_of_every_file_written.clear();
  EXPECT_TRUE(written_list_failures(older).empty());

  Manifest short_list = finished_manifest();
  std::erase_if(short_list.sha256_of_every_file_written, [](const WrittenFile& w) {
    return w.path == "README.txt" || w.path == "masks/ground/C1_2.png" ||
           w.path == "packages/gis/crs.prj";
  });
  // A path spelled another way is the same entry.
  short_list.sha256_of_every_file_written.front().path = "verify/./verify.json";
  EXPECT_EQ(said(written_list_failures(short_list), again),
            (std::vector<std::string>{
                "README.txt: the manifest records the carriers of a written package, and "
                "sha256_of_every_file_written has no entry for it, so nothing vouches for the "
                "file; " +
                    again,
                "packages/gis/crs.prj: the manifest's carrier record gis lists it, and "
                "sha256_of_every_file_written has no entry for it, so nothing vouches for the "
                "file; " +
                    again,
                "masks/ground/: the manifest's mask section counts 2 masks the run wrote here, and "
                "sha256_of_every_file_written names 1, so nothing vouches for the others; " +
                    again}));

  // The record a run keeps while it writes lists only what it had written when it stopped,
  // an empty list before its first file: what it had still to write is no fault of the list,
  // and the folder fails as unfinished on its own.
  Manifest record = short_list;
  record.run_finished = false;
  EXPECT_TRUE(written_list_failures(record).empty());
  record.sha256_of_every_file_written.clear();
  EXPECT_TRUE(written_list_failures(record).empty());
}

TEST(ImpliedFiles, WhatARecheckOfAnOlderManifestCouldNotCover) {
  Manifest older = finished_manifest();
  older.tool.version = "0.1.3";
  older.run_finished.reset();
  older.sha256_of_every_file_written.clear();
  const fs::path package = "pkg";
  VerifyReport report;
  CarrierCheck frames;
  frames.files = {package / "frames.csv"};
  CarrierCheck images;
  images.files = {package / "images"};
  report.carriers = {frames, images};
  report.not_covered = files_not_covered(older, report, package);
  EXPECT_EQ(report.not_covered,
            (std::vector<std::string>{"verify/verify.json",
                                      "verify/roundtrip.txt",
                                      "kestry-report.html",
                                      "README.txt",
                                      "packages/gis/crs.prj",
                                      "masks/C1_rim.png",
                                      "masks/C1_rim88.png",
                                      "masks/ground/ (2 masks)",
                                      "surface/trajectory.txt",
                                      "surface/P_Scanner1.las",
                                      "surface/confidence.csv",
                                      "verify/las_check_points.csv"}));
  report.not_covered.resize(3);
  EXPECT_EQ(format_not_covered(report),
            "  not covered: the manifest is from before Kestry kept the SHA-256 of every file it "
            "wrote, so this re-check could not cover verify/verify.json, verify/roundtrip.txt and "
            "kestry-report.html");

  // A manifest that lists its files leaves nothing uncovered.
  EXPECT_TRUE(files_not_covered(finished_manifest(), report, package).empty());
  EXPECT_FALSE(format_not_covered(VerifyReport{}));
}

// The record of a run that stopped over a finished package lists that package's report page
// and README.txt, which the run removed right after it: their absence is no finding, so the one
// way on the re-check gives is the stopped run's own folder. Changed or there, they are held
// to their digests as any other file; a finished run's record vouches for them always.
TEST(PackageCoverage, AStoppedRunsRecordOwnsThePagesItRemoved) {
  struct Case {
    const char* what;
    bool finished;
    bool pages_there;
    std::size_t page_failures;  // failures that begin with a page's name
  };
  const Case cases[] = {
      {"stopped, pages removed", false, false, 0},
      {"stopped, pages changed", false, true, 2},
      {"finished, pages removed", true, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TestFolder folder("package-coverage");
    const std::string frames = "frames\n";
    folder.write("frames.csv", frames);
    Manifest m;
    m.tool.version = std::string(KESTRY_VERSION);
    m.run_finished = c.finished;
    m.sha256_of_every_file_written = {
        WrittenFile{"frames.csv", digest_hex(*sha256_file(folder / "frames.csv")), frames.size()},
        WrittenFile{"README.txt", std::string(64, 'c'), 5},
        WrittenFile{"kestry-report.html", std::string(64, 'c'), 5}};
    if (c.pages_there) {
      folder.write("README.txt", "other");
      folder.write("kestry-report.html", "other");
    }
    const std::vector<std::string> failures =
        said(package_coverage_failures(folder.path(), m).failures, "again");
    const auto pages = std::count_if(failures.begin(), failures.end(), [](const std::string& f) {
      return f.starts_with("README.txt: ") || f.starts_with("kestry-report.html: ");
    });
    EXPECT_EQ(static_cast<std::size_t>(pages), c.page_failures)
        << ::testing::PrintToString(failures);
    if (c.finished) continue;
    // The stopped run's folder: said first, with its one way on, the first run's command into
    // the same folder, which replaces what that run left.
    const std::vector<Finding> found = package_coverage_failures(folder.path(), m).failures;
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(
        found[0].found.starts_with("kestry-manifest.json: the run that wrote this package "
                                   "stopped before it finished"))
        << found[0].found;
    ASSERT_TRUE(found[0].way_on && found[0].way_on->run) << found[0].found;
    EXPECT_FALSE(found[0].way_on->run->fresh_out);
    EXPECT_EQ(failures.size(), 1 + c.page_failures) << ::testing::PrintToString(failures);
  }
}

}  // namespace
}  // namespace kestry
