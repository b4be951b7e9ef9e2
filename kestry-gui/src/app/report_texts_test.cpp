#include "app/report_texts.h"

#include "app/first_run_form.h"
#include "app/run_finish.h"
#include "app/run_start.h"
#include "app/start_checks.h"
#include "base/test_support.h"
#include "crd_reader.h"
#include "georef_test_support.h"
#include "run/run_record.h"
#include "runner/gui_version.h"
#include "runner/refusals.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <span>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::TestFolder;

run_event::Finished finished(RunOutcome outcome, std::string text = "the end") {
  return run_event::Finished{std::move(text), 12.34, outcome == RunOutcome::Pass ? 0 : 1, outcome};
}

TEST(ReportTexts, ElapsedTime) {
  const std::pair<double, std::string> cases[] = {
      {0.0, "0:00"},
      {7.9, "0:07"},
      {65.0, "1:05"},
      {750.0, "12:30"},
      {4500.0, "75:00"},
      {-3.0, "0:00"},
      {std::nan(""), "0:00"},
      {std::numeric_limits<double>::infinity(), "0:00"},
  };
  for (const auto& [seconds, text] : cases) {
    SCOPED_TRACE(seconds);
    EXPECT_EQ(elapsed_text(seconds), text);
  }
}

TEST(ReportTexts, TabsOfEachJob) {
  EXPECT_EQ(run_tabs_for(Job::Prep), (std::vector<std::uint8_t>{0, 1, 2, 3}));
  EXPECT_EQ(run_tabs_for(Job::Ortho), (std::vector<std::uint8_t>{0, 3}));
  EXPECT_EQ(run_tabs_for(Job::Combine), (std::vector<std::uint8_t>{0, 3}));
}

// An ortho rendered as scanned is in the scan's own numbers: its NEXT line does not promise a
// place on the map, and says which choice gives one.
TEST(ReportTexts, OrthoNextLineFollowsTheCoordinates) {
  struct Row {
    CoordinateMode mode;
    bool promises_place;
  };
  const Row rows[] = {{CoordinateMode::AsScanned, false},
                      {CoordinateMode::GroundUsFeet, true},
                      {CoordinateMode::GroundMetres, true},
                      {CoordinateMode::GroundIntlFeet, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.mode));
    App app;
    app.job = Job::Ortho;
    app.settings.ortho.name = "site";
    app.settings.ortho.coordinates = row.mode;
    app.last_run = LastRun{"/data/out", "mesh-ortho"};
    app.finished = finished(RunOutcome::Pass);
    const auto banner = outcome_banner(app);
    ASSERT_TRUE(banner);
    EXPECT_TRUE(
        banner->advice.starts_with("NEXT: open site.tif in your GIS or CAD; it is a "
                                   "GeoTIFF with a world file"))
        << banner->advice;
    EXPECT_EQ(banner->advice.find("lands in the right place") != std::string::npos,
              row.promises_place)
        << banner->advice;
    EXPECT_EQ(banner->advice.find("choose one of the On the ground choices under Coordinates") !=
                  std::string::npos,
              !row.promises_place)
        << banner->advice;
  }
}

// As scanned on a mesh in the scanner's own frame, the NEXT line offers a ground choice only
// where one can place the mesh (a .crd beside it), and a code typed, which the run took, labels
// the products on the map. The Result tab names the system the products carry, where their
// centre lies and the warning the run ended with, from its closing lines.
TEST(ReportTexts, OrthoResultSaysWhereTheProductsLie) {
  struct Row {
    std::string name;
    std::string epsg;
    bool crd;     // a .crd beside the mesh
    bool warned;  // the run ended with its warning
    bool promises_place;
    bool offers_ground;
  };
  const Row rows[] = {
      {"no .crd, no code", "", false, true, false, false},
      {"a .crd, no code", "", true, true, false, true},
      {"no .crd, a code typed, far past its area", "25833", false, true, false, false},
      {"no .crd, a code typed, inside its area", "25833", false, false, true, false}};
  const std::vector<std::string> closing = {
      "the products carry EPSG:25833, ETRS89 / UTM zone 33N",
      "their centre, E 302230.500, N 6700818.500, lies at latitude 60.390, longitude 5.320 on "
      "ETRS89; the mesh's furthest corner lies 366.8 km past EPSG:25833's area of use (Europe)",
      "warning: the products are labelled EPSG 25833 (ETRS89 / UTM zone 33N), and read on it "
      "this mesh's furthest corner lies 366.8 km past that grid's area of use: check which grid "
      "the site was surveyed on"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    App app;
    app.job = Job::Ortho;
    app.settings.ortho.name = "site";
    app.settings.ortho.coordinates = CoordinateMode::AsScanned;
    app.settings.ortho.epsg = row.epsg;
    MeshReadout readout;
    readout.mesh_unit = MeshUnitState::LocalFrame;
    readout.origin = std::pair{302230.0, 6700818.0};
    if (row.crd) {
      // The .crd of UTM zone 10N, as CoPre writes it.
      const std::string bytes = mesh_georef::testing::crd::system_file({});
      auto system = mesh_georef::parse_crd(
          std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
      ASSERT_TRUE(system.has_value());
      readout.system = *system;
    } else {
      readout.system = std::string("no .crd beside the mesh");
    }
    app.mesh_probe = readout;
    app.last_run = LastRun{"/data/out", "mesh-ortho"};
    app.finished = finished(RunOutcome::Pass);
    app.run_view.lines.push_back(RunLine{"wrote 7 file(s)"});
    for (std::size_t i = 0; i < (row.warned ? 3 : 2); ++i) {
      app.run_view.lines.push_back(RunLine{closing[i]});
    }
    const auto banner = outcome_banner(app);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->advice.find("lands in the right place") != std::string::npos,
              row.promises_place)
        << banner->advice;
    // Where the run warned of the system its products carry, the advice sends the user to it.
    EXPECT_EQ(banner->advice.find("check the warning above") != std::string::npos,
              row.warned && row.epsg != "")
        << banner->advice;
    EXPECT_EQ(banner->advice.find("On the ground") != std::string::npos, row.offers_ground)
        << banner->advice;
    EXPECT_EQ(banner->products, (std::vector<std::string>{closing[0], closing[1]}));
    EXPECT_EQ(banner->warning, row.warned ? std::optional<std::string>(closing[2]) : std::nullopt);
  }
  // A run that failed says nothing of products.
  App app;
  app.job = Job::Ortho;
  app.finished = finished(RunOutcome::Failed);
  for (const std::string& line : closing) app.run_view.lines.push_back(RunLine{line});
  const auto banner = outcome_banner(app);
  ASSERT_TRUE(banner);
  EXPECT_TRUE(banner->products.empty());
  EXPECT_FALSE(banner->warning);
}

TEST(ReportTexts, OutcomeBanners) {
  struct Case {
    Job job;
    RunOutcome outcome;
    bool check_only;
    bool with_last_run;
    std::string banner;
    int colour;
    std::string second;
    std::string advice_start;
    bool wrote_package;  // the run reported a target's files as written
    bool out_has_files;  // the folder check found the folder out holding files
  };
  const std::string out = std::filesystem::path("/data/out").string();
  const Case cases[] = {
      {Job::Prep,
       RunOutcome::Pass,
       true,
       true,
       "CHECKED - the checks held, no package was written",
       1,
       "Every check passed. " + out +
           " holds the check's record (the manifest, the report and the verify folder) and the "
           "run log only: no package.",
       "NEXT: press Make the package to write the package; it may write into this folder.",
       false,
       false},
      {Job::Prep,
       RunOutcome::Pass,
       false,
       true,
       "DONE - your package is ready",
       1,
       out,
       "NEXT: open README.txt.",
       false,
       false},
      {Job::Ortho,
       RunOutcome::Pass,
       false,
       true,
       "DONE - your orthomosaic is ready",
       1,
       (std::filesystem::path(out) / "site 4.tif").string(),
       "NEXT: open site 4.tif in your GIS",
       false,
       false},
      {Job::Ortho,
       RunOutcome::Pass,
       false,
       false,
       "DONE - your orthomosaic is ready",
       1,
       "the folder out",
       "NEXT: open site 4.tif",
       false,
       false},
      {Job::Combine,
       RunOutcome::Pass,
       false,
       true,
       "DONE - your mesh is one file, ready for 3D Survey",
       1,
       out,
       "NEXT: in 3D Survey",
       false,
       false},
      {Job::Prep,
       RunOutcome::GuardTripped,
       false,
       true,
       "STOPPED - a check failed; only the manifest and the report were written",
       3,
       "the end",
       "NEXT: the report names",
       false,
       false},
      {Job::Prep,
       RunOutcome::Cancelled,
       false,
       true,
       "STOPPED - you stopped it",
       2,
       "The steps that finished are kept; the package in " + out + " is not complete.",
       "NEXT: press the button again",
       false,
       false},
      {Job::Ortho,
       RunOutcome::Cancelled,
       false,
       true,
       "STOPPED - you stopped it",
       2,
       "Nothing in " + out + " is finished. Run again before using anything in it.",
       "NEXT: press the button again",
       false,
       false},
      {Job::Combine,
       RunOutcome::Failed,
       false,
       true,
       "DID NOT FINISH",
       3,
       "the end",
       "NEXT: try once more.",
       false,
       false},
      {Job::Prep,
       RunOutcome::GuardTripped,
       false,
       true,
       "STOPPED - a check failed after the package was written",
       3,
       "the end",
       "NEXT: the report names",
       true,
       false},
      {Job::Prep,
       RunOutcome::Cancelled,
       false,
       true,
       "STOPPED - you stopped it",
       2,
       "The steps that finished are kept; the package in " + out + " is not complete.",
       "NEXT: pick an empty or new folder out (this one holds what the stopped run wrote), then "
       "press the button again",
       true,
       true},
      {Job::Ortho,
       RunOutcome::Cancelled,
       false,
       true,
       "STOPPED - you stopped it",
       2,
       "Nothing in " + out + " is finished. Run again before using anything in it.",
       "NEXT: press the button again",
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.banner + " / " + c.second);
    App app;
    app.job = c.job;
    app.check_only_run = c.check_only;
    app.settings.ortho.name = "  site 4 ";
    if (c.with_last_run) app.last_run = LastRun{out, "kestry prep"};
    if (c.wrote_package) app.run_view.targets.push_back({"metashape", {}, 3});
    if (c.out_has_files) app.out_verdict = std::string(OUT_HAS_FILES_TEXT);
    EXPECT_FALSE(outcome_banner(app));
    app.finished = finished(c.outcome);
    const auto banner = outcome_banner(app);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->banner, c.banner);
    EXPECT_EQ(banner->colour, c.colour);
    EXPECT_EQ(banner->second, c.second);
    EXPECT_TRUE(banner->advice.starts_with(c.advice_start)) << banner->advice;
  }
}

TEST(ReportTexts, ARefusedRunIsAdvisedWhatToPutRight) {
  struct Case {
    Job job;
    std::optional<RunRefusal> refusal;
    std::string advice;
  };
  const Case cases[] = {
      {Job::Prep,
       RunRefusal::ExportFiles,
       "NEXT: the export lacks a file Kestry needs, or holds one it cannot read or use; the line "
       "above names the file and what is wrong with it. Export the capture from CoPre2 again "
       "(AUTOSOLVE) so that the file is there and whole, or pick the export folder that holds it "
       "as the folder in, then press Make the package again."},
      {Job::Prep,
       RunRefusal::PackageFiles,
       "NEXT: the package lacks a file a re-check needs, or holds one it cannot read; the line "
       "above names it. A package whose manifest or frames.csv has been changed cannot be "
       "vouched for: write it afresh with Make the package into a new folder out, then re-check "
       "that one."},
      {Job::Ortho,
       RunRefusal::MeshFiles,
       "NEXT: the folder in is not a mesh export as CoPre2 writes it, or it lacks a file the "
       "orthomosaic needs, or holds one it cannot read; the line above names it. Pick the mesh's "
       "Model folder (it has metadata.xml and an OBJ folder inside) as the folder in, or export "
       "the mesh from CoPre2 again, then press Make the orthomosaic again."},
      {Job::Ortho,
       RunRefusal::CrdFile,
       "NEXT: placing the mesh on the ground needs the job's .crd file, which holds the "
       "coordinate system the operator set in CoPre2, in the mesh's folder or the folder above "
       "it; the line above says what Kestry found there. Copy the job's .crd there from the "
       "job's CoPre2 project folder, or choose As scanned, which needs no .crd, then press Make "
       "the orthomosaic again."},
      {Job::Ortho,
       RunRefusal::OrthoGrid,
       "NEXT: the pixel size and the area ask for an image Kestry cannot make; the line above "
       "says why. Choose a larger Pixel size on the ground, or a smaller or corrected area under "
       "Only this area, then press Make the orthomosaic again."},
      {Job::Combine,
       RunRefusal::TileFolder,
       "NEXT: the folder in is not the folder of one mesh's OBJ tiles; the line above names the "
       "folder to pick instead. Pick it as the folder in, then press Combine the tiles again."},
      {Job::Combine,
       RunRefusal::TileFiles,
       "NEXT: a tile, its material file or the mesh's metadata.xml holds something the merge "
       "cannot take; the line above names the file, the line in it and what is wrong. Export "
       "the mesh from CoPre2 again, or put that file right, then press Combine the tiles again."},
      {Job::Combine,
       RunRefusal::FolderOut,
       "NEXT: pick a folder out that lies outside the export, so that the export stays as CoPre2 "
       "wrote it, then press Combine the tiles again."},
      {Job::Prep,
       RunRefusal::OutNotWritable,
       "NEXT: the system would not let Kestry write the file the line above names, so pressed "
       "again as it is, the run ends the same way. Make the folder that holds it writable for "
       "you (in your file manager: Properties, then Permissions), or choose another folder out; "
       "then press Make the package again."},
      // A full disk: named as such, with the two ways on, never the advice to try once more.
      {Job::Prep,
       RunRefusal::DiskFull,
       "NEXT: the disk that holds the file the line above names is full (or your quota on it is "
       "used up), so pressed again as it is, the run ends the same way. Free space on that disk, "
       "or choose a folder out on another disk with room; then press Make the package again. The "
       "line above says what of an earlier package is left."},
      {Job::Ortho,
       RunRefusal::Stated,
       "NEXT: the line above says what Kestry refused and what to put right. Do that, then press "
       "Make the orthomosaic again; pressed as it is, the run ends the same way."},
      // A failure nobody can explain keeps the advice to try again and to write to the dealer.
      {Job::Ortho,
       std::nullopt,
       "NEXT: try once more. If it fails the same way, press Copy details for support and paste "
       "them into an email to your dealer; the run log has everything they need."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.advice);
    App app;
    app.job = c.job;
    app.finished = finished(RunOutcome::Failed, "refused: what the run said");
    app.finished->refusal = c.refusal;
    const auto banner = outcome_banner(app);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->banner, "DID NOT FINISH");
    EXPECT_EQ(banner->colour, 3);
    EXPECT_EQ(banner->second, "refused: what the run said");
    EXPECT_EQ(banner->advice, c.advice);
  }
}

// A stopped Prep run's banner says what the run left in its folder out: the earlier package as
// it was, only the run's log, an earlier run's record or unfinished files, or its own
// unfinished package; only the last is a package that is not complete.
TEST(ReportTexts, AStoppedPrepRunSaysWhatItLeftInItsFolder) {
  const std::string out = "/jobs/site 4/package";
  struct Case {
    FolderLeft left;
    bool check_only;
    std::string banner;
    std::vector<std::string> second_says;  // each of these, in this order
    std::string advice;
  };
  const Case cases[] = {
      {FolderLeft::EarlierPackage,
       false,
       "STOPPED - you stopped it; the earlier package is as it was",
       {"The package an earlier run finished in " + out + " is there as it was, byte for byte"},
       "NEXT: Re-check it before you use it. Its manifest records that its run passed, and every "
       "file it lists is there, but only a Re-check decides whether it can be used as it is. To "
       "write it afresh, press Make the package again: it runs from the start and replaces it."},
      {FolderLeft::Nothing,
       false,
       "STOPPED - you stopped it",
       {"Nothing but this run's log, kestry-gui.log, is in " + out, "there is no package there"},
       "NEXT: press Make the package again to run it from the start."},
      {FolderLeft::Nothing,
       true,
       "STOPPED - you stopped it",
       {"Nothing but this run's log", "there is no package there"},
       "NEXT: press Check only again to run it from the start."},
      {FolderLeft::EarlierRecord,
       false,
       "STOPPED - you stopped it",
       {out + " holds an earlier run's record and report as they were, and no package"},
       "NEXT: press Make the package again to run it from the start."},
      {FolderLeft::EarlierUnfinished,
       false,
       "STOPPED - you stopped it",
       {"an earlier run that did not finish, as they were", "no finished package"},
       "NEXT: press Make the package again to run it from the start; it replaces those files."},
      {FolderLeft::Unfinished,
       false,
       "STOPPED - you stopped it",
       {"The steps that finished are kept; the package in " + out + " is not complete."},
       "NEXT: press the button again to run it from the start."},
      {FolderLeft::EarlierFailed,
       false,
       "STOPPED - you stopped it",
       {out + " holds a package an earlier run wrote whose own checks did not pass",
        "this run wrote nothing there but its log"},
       "NEXT: do not use that package: Re-check it to see what is wrong. To write it afresh, "
       "press Make the package again: it runs from the start and replaces it."},
      {FolderLeft::EarlierMissingFiles,
       false,
       "STOPPED - you stopped it",
       {out + " holds a package an earlier run wrote that lacks files its manifest lists",
        "this run wrote nothing there but its log"},
       "NEXT: do not use that package as it is: Re-check it to see which files are missing. To "
       "write it afresh, press Make the package again: it runs from the start and replaces it."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.banner + " / " + c.advice);
    App app;
    app.job = Job::Prep;
    app.check_only_run = c.check_only;
    app.last_run = LastRun{out, "kestry prep"};
    app.finished = finished(RunOutcome::Cancelled, "cancelled by the operator");
    app.finished->folder_left = c.left;
    const auto banner = outcome_banner(app);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->banner, c.banner);
    EXPECT_EQ(banner->colour, 2);
    std::size_t from = 0;
    for (const std::string& part : c.second_says) {
      const std::size_t at = banner->second.find(part, from);
      EXPECT_NE(at, std::string::npos) << banner->second << "\n lacks: " << part;
      if (at != std::string::npos) from = at + part.size();
    }
    // Only the run's own unfinished record is a package that is not complete.
    EXPECT_EQ(banner->second.find("not complete") != std::string::npos,
              c.left == FolderLeft::Unfinished)
        << banner->second;
    EXPECT_EQ(banner->advice, c.advice);
    // No package is called one to use: the stopped run did not look at it as a Re-check does,
    // and "can be used" comes only in what a Re-check decides.
    const std::string all = banner->banner + banner->second + banner->advice;
    std::string claims = all;
    const std::string decides = "decides whether it can be used as it is";
    for (std::size_t at = claims.find(decides); at != std::string::npos;
         at = claims.find(decides)) {
      claims.erase(at, decides.size());
    }
    EXPECT_EQ(claims.find("can be used"), std::string::npos) << all;
    EXPECT_EQ(all.find("is as it was") != std::string::npos, c.left == FolderLeft::EarlierPackage)
        << all;
  }
}

// A stopped run that left its folder as it found it counts on the Files tab what it wrote, and
// says whose the files there are.
TEST(ReportTexts, AStoppedRunThatLeftTheFolderAsItWasCountsNoneOfItsFiles) {
  const std::filesystem::path out = "/jobs/package";
  struct Case {
    FolderLeft left;
    std::uint64_t count;
    std::string text;
  };
  const Case cases[] = {
      {FolderLeft::Nothing,
       0,
       "This run wrote nothing but its log, kestry-gui.log: it is the only file in " +
           out.string() + "."},
      {FolderLeft::EarlierPackage,
       0,
       "This run wrote nothing but its log: the 5 files in " + out.string() +
           " are an earlier run's, left as they were."},
      {FolderLeft::Unfinished,
       5,
       "In all, 5 files in " + out.string() +
           ": the photos, masks, report and run log as well as the folders above."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    App app;
    app.job = Job::Prep;
    app.last_run = LastRun{out, "kestry prep", Job::Prep};
    app.finished = finished(RunOutcome::Cancelled, "cancelled by the operator");
    app.finished->folder_left = c.left;
    app.run_view.files_in_folder = c.left == FolderLeft::Nothing ? 1 : 5;
    EXPECT_EQ(files_tab_count(app), c.count);
    EXPECT_EQ(files_in_folder_text(app), c.text);
  }
}

TEST(ReportTexts, TheChecksAndFilesTabsOfAReCheckSpeakOfTheReCheck) {
  App prep;
  prep.job = Job::Prep;
  prep.run_view = fresh_run_view(true, EngineKind::Prep);
  EXPECT_EQ(checks_tab_intro(prep),
            (TabIntro{"Kestry checks the export against itself before writing anything. A failed "
                      "check stops the run and names the problem; the report says what to do.",
                      "Every check's verdict appears here once the run reaches it."}));
  EXPECT_EQ(files_tab_intro(prep),
            (TabIntro{"Each piece of software gets its own folder of files. Anything Kestry "
                      "declined to write is listed with the reason.",
                      "Each folder reports here as it is written."}));
  App recheck;
  recheck.job = Job::Prep;
  recheck.run_view = fresh_run_view(false, EngineKind::Prep);
  recheck.run_view.recheck = true;
  EXPECT_EQ(checks_tab_intro(recheck),
            (TabIntro{"A re-check runs no check again: these are the verdicts the run that wrote "
                      "this package recorded in its manifest. A TRIP among them stands as the "
                      "package's verdict.",
                      "The verdicts in the package's manifest appear here once the re-check has "
                      "read it."}));
  EXPECT_EQ(files_tab_intro(recheck),
            (TabIntro{"A re-check writes nothing: it reads back every file the package's "
                      "manifest lists and compares each with the export, or with the package's "
                      "own frames.csv when the export is no longer there.",
                      "What it found in those files is in the Log and Result tabs."}));
  // The re-check's view stays on screen once it has ended, and so do its texts.
  recheck.finished = finished(RunOutcome::GuardTripped);
  EXPECT_EQ(checks_tab_intro(recheck).intro.substr(0, 35), "A re-check runs no check again: the");
}

TEST(ReportTexts, ATrippedCheckSaysWhatToDo) {
  const struct {
    GuardVerdict verdict;
    std::optional<std::string> line;
  } cases[] = {
      {{Guard::G5CameraCentreRebuild, GuardStatus::Trip, 3.4, 0.05, "m", "shifted"},
       "What to do: Export the capture again from CoPre2 (AUTOSOLVE) and run Kestry on the new "
       "export; if it trips again, send the export and its kestry-report.html to support, since "
       "the camera positions CoPre2 wrote are off the trajectory and only a new solve puts them "
       "right."},
      {{Guard::G2CrsIdentification, GuardStatus::Trip, 400, 1000, "ratio", "two grids"},
       "What to do: Look up the coordinate system the CoPre2 project was solved in and give its "
       "EPSG code (--crs EPSG:nnnn, or the Coordinate system box in the window); if you gave a "
       "code, check that it is that project's grid and unit. A grid outside Kestry's table, "
       "which holds North America's grids, cannot be given: leave the code out, and the run "
       "delivers class B, with the export's own latitude and longitude."},
      {{Guard::G14DatumProvenance, GuardStatus::Warn, 2, 0, "m", "DATUM_UNKNOWN"}, std::nullopt},
      {{Guard::G7AttitudeLock, GuardStatus::Pass, 0.5, 1, "deg", "locked"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verdict.message);
    EXPECT_EQ(checks_row_what_to_do(c.verdict, App{}), c.line);
  }
}

TEST(ReportTexts, TheProgressBarTakesTheOutcomesColour) {
  App app;
  EXPECT_EQ(progress_bar_slot(app), std::nullopt);
  app.run = ActiveRun{};
  EXPECT_EQ(progress_bar_slot(app), 4);
  app.run.reset();
  const std::pair<RunOutcome, int> cases[] = {
      {RunOutcome::Pass, 1},
      {RunOutcome::Cancelled, 2},
      {RunOutcome::GuardTripped, 3},
      {RunOutcome::Failed, 3},
  };
  for (const auto& [outcome, slot] : cases) {
    SCOPED_TRACE(run_outcome_label(outcome));
    app.finished = finished(outcome);
    EXPECT_EQ(progress_bar_slot(app), slot);
  }
}

TEST(ReportTexts, StageRowsLookLikeTheirState) {
  RunStep done{2, StepState::Done, 1.25};
  RunStep ended{6, StepState::Ended, 0.0, "G7 (photometric attitude lock) tripped"};
  const std::optional<run_event::Finished> running;
  EXPECT_EQ(step_row_look(RunStep{0, StepState::Pending}, running),
            (StepRowLook{"  .", "waiting", 8}));
  EXPECT_EQ(step_row_look(RunStep{0, StepState::Running}, running),
            (StepRowLook{" >>", "working", 4}));
  EXPECT_EQ(step_row_look(done, running), (StepRowLook{" ok", "done 1.2 s", 1}));
  EXPECT_EQ(step_row_look(RunStep{0, StepState::Skipped}, running),
            (StepRowLook{" --", "skipped", 8}));
  EXPECT_EQ(step_row_look(RunStep{5, StepState::NotReached}, finished(RunOutcome::Cancelled)),
            (StepRowLook{" --", "not reached", 8}));
  // The row where the run ended takes the colour of how it ended.
  EXPECT_EQ(step_row_look(ended, finished(RunOutcome::GuardTripped)),
            (StepRowLook{" !!", "G7 (photometric attitude lock) tripped", 3}));
  EXPECT_EQ(
      step_row_look(RunStep{3, StepState::Ended, 0.0, "stopped"}, finished(RunOutcome::Cancelled)),
      (StepRowLook{" !!", "stopped", 2}));
  EXPECT_EQ(
      step_row_look(RunStep{0, StepState::Ended, 0.0, "refused"}, finished(RunOutcome::Failed)),
      (StepRowLook{" !!", "refused", 3}));
  EXPECT_EQ(stage_title(6), "Check everything that was written");
  // Check only builds no surface and writes no mask: its rows say what it does there, and the
  // headline of a running one names the row that works.
  App app;
  app.run_view = fresh_run_view(true, EngineKind::Prep, true);
  EXPECT_EQ(step_title(app.run_view, 2), "Read the point cloud (no surface is built)");
  EXPECT_EQ(step_title(app.run_view, 3), "Work out the photo masks (none are written)");
  EXPECT_EQ(step_title(app.run_view, 6), "Check everything that was written");
  app.run = ActiveRun{};
  app.run_view.steps[3].state = StepState::Running;
  EXPECT_TRUE(
      run_headline(app).text.starts_with("Working: Work out the photo masks (none are written) - "))
      << run_headline(app).text;
  EXPECT_EQ(step_title(fresh_run_view(true, EngineKind::Prep), 3), "Make the photo masks");
  // A run that links the surface reads the cloud and builds no ground surface.
  RunView linked = fresh_run_view(true, EngineKind::Prep);
  EXPECT_EQ(step_title(linked, 2), "Build the ground surface from the point cloud");
  linked.surface_linked = true;
  EXPECT_EQ(step_title(linked, 2), "Read the point cloud (the surface is linked, not built)");
  EXPECT_EQ(step_title(linked, 3), "Make the photo masks");
}

TEST(ReportTexts, TheBarSaysHowARunWithoutStagesEnded) {
  struct Case {
    const char* what;
    EngineKind engine;
    std::string activity;
    float fraction;
    std::optional<RunOutcome> outcome;  // none: still running
    ProgressReadout readout;
  };
  const Case cases[] = {
      {"an orthomosaic writing",
       EngineKind::Ortho,
       "Writing the files",
       1.0F,
       std::nullopt,
       {"Writing the files", 1.0F}},
      {"an orthomosaic done",
       EngineKind::Ortho,
       "Writing the files",
       1.0F,
       RunOutcome::Pass,
       {"Done", 1.0F}},
      {"an orthomosaic failed",
       EngineKind::Ortho,
       "Rendering tile 3 of 4",
       0.5F,
       RunOutcome::Failed,
       {"Did not finish", 0.5F}},
      {"an orthomosaic stopped",
       EngineKind::Ortho,
       "Rendering tile 3 of 4",
       0.5F,
       RunOutcome::Cancelled,
       {"Stopped", 0.5F}},
      {"a merge done",
       EngineKind::Combine,
       "Combined 12 tiles",
       1.0F,
       RunOutcome::Pass,
       {"Done", 1.0F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    App app;
    app.run_view = fresh_run_view(false, c.engine);
    app.run_view.activity = c.activity;
    app.run_view.fraction = c.fraction;
    if (c.outcome) {
      app.finished = finished(*c.outcome);
    } else {
      app.run = ActiveRun{};
    }
    EXPECT_EQ(progress_readout(app), c.readout);
  }
  // Before any run, of any job, the bar has nothing to count and says nothing.
  for (const EngineKind engine : {EngineKind::Prep, EngineKind::Ortho, EngineKind::Combine}) {
    App ready;
    ready.run_view = fresh_run_view(false, engine);
    ready.run_view.activity.reset();
    EXPECT_EQ(progress_readout(ready), (ProgressReadout{"", 0.0F}));
  }
  // Stage rows count what was done of the stages not skipped, also after the run.
  App prep;
  prep.run_view = fresh_run_view(true, EngineKind::Prep);
  EXPECT_EQ(progress_readout(prep), (ProgressReadout{"0/8 steps", 0.0F}));
  for (RunStep& step : prep.run_view.steps) step.state = StepState::Done;
  prep.run_view.steps[6].state = StepState::Ended;
  prep.finished = finished(RunOutcome::GuardTripped);
  EXPECT_EQ(progress_readout(prep), (ProgressReadout{"7/8 steps", 0.875F}));

  // Once a run has ended, the bar counts every step of the run: a stop between two steps, a
  // failure in one; Check only has no row for the two steps that write the package.
  struct Ended {
    const char* what;
    std::vector<StepState> states;
    RunOutcome outcome;
    ProgressReadout readout;
    bool check_only = false;
  };
  using S = StepState;
  const Ended ended[] = {
      {"stopped between steps",
       {S::Done,
        S::Done,
        S::Done,
        S::Done,
        S::NotReached,
        S::NotReached,
        S::NotReached,
        S::NotReached},
       RunOutcome::Cancelled,
       {"4/8 steps", 0.5F}},
      {"failed in a step",
       {S::Done, S::Done, S::Done, S::Done, S::Ended, S::NotReached, S::NotReached, S::NotReached},
       RunOutcome::Failed,
       {"4/8 steps", 0.5F}},
      {"a run that went past two steps",
       {S::Done, S::Done, S::Done, S::Done, S::Skipped, S::Skipped, S::Done, S::Done},
       RunOutcome::Pass,
       {"6/8 steps, 2 skipped", 1.0F}},
      {"Check only",
       {S::Done, S::Done, S::Done, S::Done, S::Done, S::Done},
       RunOutcome::Pass,
       {"6/6 steps", 1.0F},
       true},
      {"Check only, a trip in its check",
       {S::Done, S::Done, S::Done, S::Done, S::Ended, S::Done},
       RunOutcome::GuardTripped,
       {"5/6 steps", 5.0F / 6.0F},
       true},
      {"Check only, stopped",
       {S::Done, S::Done, S::NotReached, S::NotReached, S::NotReached, S::NotReached},
       RunOutcome::Cancelled,
       {"2/6 steps", 2.0F / 6.0F},
       true},
      {"a whole package",
       {S::Done, S::Done, S::Done, S::Done, S::Done, S::Done, S::Done, S::Done},
       RunOutcome::Pass,
       {"8/8 steps", 1.0F}},
  };
  for (const Ended& e : ended) {
    SCOPED_TRACE(e.what);
    App app;
    app.run_view = fresh_run_view(true, EngineKind::Prep, e.check_only);
    ASSERT_EQ(app.run_view.steps.size(), e.states.size());
    for (std::size_t i = 0; i < e.states.size(); ++i) app.run_view.steps[i].state = e.states[i];
    app.finished = finished(e.outcome);
    EXPECT_EQ(progress_readout(app), e.readout);
    // Its rows say the same: a step gone past was skipped, one a run never came to not reached.
    for (const RunStep& step : app.run_view.steps) {
      if (step.state == S::Skipped) {
        EXPECT_EQ(step_row_look(step, app.finished).detail, "skipped");
      }
      if (step.state == S::NotReached) {
        EXPECT_EQ(step_row_look(step, app.finished).detail, "not reached");
      }
    }
  }
}

TEST(ReportTexts, LogLineColours) {
  const std::tuple<std::string, bool, int> cases[] = {
      {"  FAIL camera centre", false, 3},
      {"FAIL without indent", false, 9},
      {"G3 [TRIP] ratio", true, 3},
      {"a [PASS] line that was refused: twice", false, 2},
      {"[WARN] loose", false, 2},
      {"warning: odd", false, 2},
      {"plain error stream", true, 9},
      // The merger's ordinary progress, on its error stream.
      {"Tile_+000_+000: 1,024 vertices, 1,024 texture coordinates, 2,000 faces, 81,920 bytes",
       true,
       9},
      {"objmerge: 2 tile(s) under /m/OBJ/Data, 2 atlas(es) to copy", true, 9},
      {"objmerge: warning: no metadata.xml beside, one above or two above /m", true, 2},
      {"G1 [PASS]", false, 1},
      {"  FAI", false, 9},
      {"tile 3 of 4", false, 9},
  };
  for (const auto& [text, from_stderr, colour] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(log_line_colour(RunLine{text, from_stderr}), colour);
  }
}

TEST(ReportTexts, VerdictNumbers) {
  EXPECT_EQ(verdict_number_text(0.5), "0.500000");
  EXPECT_EQ(verdict_number_text(-12.0), "-12.000000");
  EXPECT_EQ(verdict_number_text(std::nan("")), "n/a");
  EXPECT_EQ(verdict_number_text(-std::numeric_limits<double>::infinity()), "n/a");
}

TEST(ReportTexts, ResultFilesFollowTheProbe) {
  const TestFolder folder("report-texts-probe");
  App app;
  app.job = Job::Ortho;
  app.settings.ortho.name = " mosaic ";
  EXPECT_EQ(result_file_names(app), (std::vector<std::string>{"kestry-gui.log", "mosaic.tif"}));
  app.job = Job::Prep;
  EXPECT_EQ(result_file_names(app),
            (std::vector<std::string>{"kestry-gui.log", "README.txt", "kestry-report.html"}));
  app.job = Job::None;
  EXPECT_EQ(result_file_names(app), (std::vector<std::string>{"kestry-gui.log"}));

  // A Prep run that stopped before README.txt: the log opens, the README does not.
  app.job = Job::Prep;
  probe_result_files(app);
  EXPECT_FALSE(app.result_dir_exists);
  app.last_run = LastRun{folder.path() / "out", "", Job::Prep};
  app.finished = run_event::Finished{"stopped", 1.0, 1, RunOutcome::Cancelled};
  probe_result_files(app);
  EXPECT_FALSE(app.result_dir_exists);
  std::filesystem::create_directories(folder.path() / "out");
  std::ofstream(folder.path() / "out" / "kestry-gui.log") << "log\n";
  probe_result_files(app);
  EXPECT_TRUE(app.result_dir_exists);
  EXPECT_EQ(result_file_path(app, "kestry-gui.log"), folder.path() / "out" / "kestry-gui.log");
  EXPECT_FALSE(result_file_path(app, "README.txt"));

  // The buttons belong to the run on screen: the Ortho screen and the home screen offer
  // nothing of a Prep run, and once its outcome has left the screen (a refused re-check took
  // it away) the Prep screen offers nothing either.
  const std::tuple<Job, bool, bool> screens[] = {{Job::Ortho, true, false},
                                                 {Job::None, true, false},
                                                 {Job::Prep, true, true},
                                                 {Job::Prep, false, false}};
  for (const auto& [job, finished, offered] : screens) {
    SCOPED_TRACE(job_key(job));
    app.job = job;
    if (!finished) app.finished.reset();
    probe_result_files(app);
    EXPECT_EQ(app.result_dir_exists, offered);
    EXPECT_EQ(result_file_path(app, "kestry-gui.log").has_value(), offered);
    EXPECT_EQ(last_run_on_screen(app) != nullptr, offered);
  }
}

// A trip known before writing, over an earlier package that it leaves as it was, wrote no
// report: the panel says where this run's words are, and opens nothing of the earlier run's.
TEST(ReportTexts, ATripThatWroteNothingOpensNothingOfAnEarlierRun) {
  const TestFolder folder("report-texts-earlier");
  const std::filesystem::path out = folder.path() / "package";
  std::filesystem::create_directories(out);
  for (const char* name : {"kestry-gui.log", "README.txt", "kestry-report.html"}) {
    std::ofstream(out / name) << "the earlier run's\n";
  }
  App app;
  app.job = Job::Prep;
  app.last_run = LastRun{out, "kestry prep", Job::Prep};
  const GuardVerdict g7{Guard::G7AttitudeLock, GuardStatus::Trip, 3.0, 1.0, "deg", "not locked"};
  for (const bool wrote_nothing : {false, true}) {
    SCOPED_TRACE(wrote_nothing ? "left an earlier package" : "wrote its trip package");
    app.finished = run_event::Finished{"guard G7 TRIP", 1.0, 2, RunOutcome::GuardTripped};
    app.finished->wrote_nothing = wrote_nothing;
    app.run_view.files_in_folder = 3;
    probe_result_files(app);
    EXPECT_EQ(result_file_path(app, "kestry-gui.log"), out / "kestry-gui.log");
    EXPECT_EQ(result_file_path(app, "README.txt").has_value(), !wrote_nothing);
    EXPECT_EQ(result_file_path(app, "kestry-report.html").has_value(), !wrote_nothing);
    const auto banner = outcome_banner(app);
    ASSERT_TRUE(banner.has_value());
    // A trip into the folder writes its record there; one over an earlier package, nothing.
    EXPECT_EQ(banner->banner,
              wrote_nothing
                  ? "STOPPED - a check failed, nothing was written"
                  : "STOPPED - a check failed; only the manifest and the report were written");
    const auto what_to_do = checks_row_what_to_do(g7, app);
    ASSERT_TRUE(what_to_do.has_value());
    const auto files = files_in_folder_text(app);
    ASSERT_TRUE(files.has_value());
    // The Files tab's count beside "nothing was written" is what this run wrote: none.
    EXPECT_EQ(files_tab_count(app), wrote_nothing ? 0U : 3U);
    if (!wrote_nothing) {
      EXPECT_TRUE(banner->advice.starts_with("NEXT: the report names the check")) << banner->advice;
      EXPECT_NE(what_to_do->find("its kestry-report.html"), std::string::npos) << *what_to_do;
      EXPECT_EQ(*files,
                "In all, 3 files in " + out.string() +
                    ": the run's record (the manifest, the report and the verify folder) and the "
                    "run log. A run a check stopped writes no package.");
      continue;
    }
    EXPECT_EQ(banner->advice,
              "NEXT: the Checks tab names the check and what to do about it, and the Log tab has "
              "every line of this run; it wrote no report. What " +
                  out.string() +
                  " holds is an earlier run's, left as it was. Most stops of this kind are a "
                  "problem in the export, not in Kestry: re-export from CoPre2 and try again.");
    EXPECT_EQ(what_to_do->find("its kestry-report.html"), std::string::npos) << *what_to_do;
    EXPECT_NE(what_to_do->find("send the export and this run's details (Copy details for "
                               "support; it wrote no report page) to support"),
              std::string::npos)
        << *what_to_do;
    EXPECT_EQ(*files,
              "This run wrote nothing but its log: the 3 files in " + out.string() +
                  " are an earlier run's, left as they were.");
    EXPECT_TRUE(checks_tab_intro(app).intro.ends_with("the line under it says what to do."));
  }
}

// A Prep run that went through every stage and failed only on the check of what it wrote has
// finished: its banner says so and not to use the package, its README.txt (the way into a
// package to use) does not open while the report does, and trying again is no way on. A run
// that failed before its report, or was refused, did not finish.
TEST(ReportTexts, APackageThatFailedItsOwnCheckIsNotToBeUsed) {
  const TestFolder folder("report-texts-failed-check");
  const std::filesystem::path out = folder.path() / "package";
  std::filesystem::create_directories(out);
  for (const char* name : {"kestry-gui.log", "README.txt", "kestry-report.html"}) {
    std::ofstream(out / name) << "this run's\n";
  }
  const std::string failed =
      "verification failed: Camera2/Metashape.txt: row 4 differs from the package's photo "
      "C2_0004.jpg by 0.1 m";
  struct Case {
    const char* what;
    bool check_only;
    std::uint8_t stages_done;  // stages 0 to this one done before the end
    std::optional<RunRefusal> refusal;
    std::string text;
    std::string banner;
    std::string advice_start;
    std::string headline;
    bool readme_opens;
  };
  const Case cases[] = {
      {"finished, the package failed its check",
       false,
       8,
       std::nullopt,
       failed,
       "FAILED - the run finished, but the package failed its check",
       "NEXT: do not use this package. The line above names the file that failed the check and "
       "what to do about it;",
       "Finished in 0:12: the check failed",
       false},
      {"Check only finished, a check failed",
       true,
       8,
       std::nullopt,
       failed,
       "FAILED - Check only finished, and a check failed",
       "NEXT: the line above names the file that failed the check and what to do about it.",
       "Finished in 0:12: the check failed",
       false},
      // Tagging reads each photo back as it writes it: a failed read-back stops the run there.
      {"failed while tagging the photos",
       false,
       5,
       std::nullopt,
       "verification failed: images/C1_0001.jpg reads back other tags than were written",
       "DID NOT FINISH",
       "NEXT: try once more.",
       "Did not finish",
       true},
      {"refused",
       false,
       8,
       RunRefusal::DiskFull,
       failed,
       "DID NOT FINISH",
       "NEXT: the disk that holds the file the line above names is full",
       "Did not finish",
       true},
      {"failed otherwise after every stage",
       false,
       8,
       std::nullopt,
       "the transport statement could not be written",
       "DID NOT FINISH",
       "NEXT: try once more.",
       "Did not finish",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    App app;
    app.job = Job::Prep;
    app.check_only_run = c.check_only;
    app.last_run = LastRun{out, "kestry prep", Job::Prep};
    for (std::uint8_t stage = 0; stage < 8; ++stage) {
      app.run_view.steps.push_back(
          {stage, stage < c.stages_done ? StepState::Done : StepState::Pending, 1.0});
    }
    if (c.stages_done < 8) app.run_view.steps[c.stages_done].state = StepState::Running;
    app.finished = finished(RunOutcome::Failed, c.text);
    app.finished->refusal = c.refusal;
    end_run_steps(app.run_view, *app.finished);
    probe_result_files(app);
    const auto banner = outcome_banner(app);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->banner, c.banner);
    EXPECT_EQ(banner->colour, 3);
    // The check's own line, which names the file that failed.
    EXPECT_EQ(banner->second, c.text);
    EXPECT_TRUE(banner->advice.starts_with(c.advice_start)) << banner->advice;
    EXPECT_EQ(run_headline(app), (Headline{c.headline, 3}));
    EXPECT_EQ(result_file_path(app, "README.txt").has_value(), c.readme_opens);
    EXPECT_EQ(result_file_path(app, "kestry-report.html"), out / "kestry-report.html");
    // Run again from the same export, the same package fails the same way.
    if (c.banner.starts_with("FAILED")) {
      EXPECT_EQ(banner->advice.find("try once more"), std::string::npos) << banner->advice;
      EXPECT_EQ(banner->advice.find("do not use this package") != std::string::npos, !c.check_only)
          << banner->advice;
    }
  }
}

// README.txt is the way into a package to use: it opens over a package the panel calls fit to
// use, and stands grey over one a re-check did not pass or a stopped run left as an earlier
// run failed it, as over one whose own check failed. The report opens where it says what the
// panel says, and stands grey where it would read PASS over a package the panel says not to
// use; each grey button says why.
TEST(ReportTexts, ReadmeOpensOnlyOverAPackageToUse) {
  const TestFolder folder("report-texts-readme");
  const std::filesystem::path out = folder.path() / "package";
  std::filesystem::create_directories(out);
  for (const char* name : {"kestry-gui.log", "README.txt", "kestry-report.html"}) {
    std::ofstream(out / name) << "a run's\n";
  }
  struct Case {
    const char* what;
    bool recheck;
    RunOutcome outcome;
    FolderLeft left;
    bool readme_opens;
    // The report page there is the run's that wrote the package: it opens unless it says the
    // opposite of the panel (PASS over a package a re-check failed or that lost files).
    bool report_opens;
  };
  const Case cases[] = {
      {"a re-check that passed", true, RunOutcome::Pass, FolderLeft::Unsaid, true, true},
      {"a re-check that failed", true, RunOutcome::Failed, FolderLeft::Unsaid, false, false},
      {"a re-check of a tripped package",
       true,
       RunOutcome::GuardTripped,
       FolderLeft::Unsaid,
       false,
       true},
      {"stopped over a package that passed",
       false,
       RunOutcome::Cancelled,
       FolderLeft::EarlierPackage,
       true,
       true},
      {"stopped over a package that failed",
       false,
       RunOutcome::Cancelled,
       FolderLeft::EarlierFailed,
       false,
       true},
      {"stopped over a package short of files",
       false,
       RunOutcome::Cancelled,
       FolderLeft::EarlierMissingFiles,
       false,
       false},
      {"a package run that passed", false, RunOutcome::Pass, FolderLeft::Unsaid, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    App app;
    app.job = Job::Prep;
    app.last_run = LastRun{out, "kestry prep", Job::Prep};
    app.run_view.recheck = c.recheck;
    if (c.recheck) app.run_view.recheck_verdict = run_event::RecheckVerdict{"verify: ...", {}};
    app.finished = finished(c.outcome);
    app.finished->folder_left = c.left;
    probe_result_files(app);
    EXPECT_EQ(result_file_path(app, "README.txt").has_value(), c.readme_opens);
    EXPECT_EQ(result_file_withheld(app, "README.txt").has_value(), !c.readme_opens);
    EXPECT_EQ(result_file_path(app, "kestry-report.html").has_value(), c.report_opens);
    EXPECT_EQ(result_file_withheld(app, "kestry-report.html").has_value(), !c.report_opens);
  }
}

// The DONE line of a package says where its photos are, by how the run delivered them, and
// names the software the run wrote files for, not software it was not asked for.
TEST(ReportTexts, TheDoneLineSaysWhereThePhotosAreForTheSoftwareTicked) {
  const std::filesystem::path exp = std::filesystem::path("/data/site/export");
  struct Case {
    const char* mode;
    std::vector<std::string> targets;
    std::string advice;
    std::uint64_t hard_linked = 0;
    std::uint64_t copied = 0;
    std::vector<std::string> photo_folders = {};
  };
  const Case cases[] = {
      {"copy",
       {"3dsurvey"},
       "NEXT: open README.txt. It lists, step by step, what to import into 3D Survey. The "
       "photos are in the images folder and already carry their positions."},
      {"in-place",
       {"metashape", "gis"},
       "NEXT: open README.txt. It lists, step by step, what to import into Metashape and your "
       "GIS. The photos in the images folder are links to the export's own, which now carry "
       "their positions."},
      {"link",
       {"pix4d", "odm", "3dsurvey"},
       "NEXT: open README.txt. It lists, step by step, what to import into Pix4D, OpenDroneMap "
       "and 3D Survey. The photos in the images folder are links to the export's own, untagged: "
       "their positions are in the files for your software, not in the photos."},
      {"none",
       {"metashape", "contextcapture"},
       "NEXT: open README.txt. It lists, step by step, what to import into Metashape and "
       "ContextCapture. No photos were written: they stay in the Camera1 and Camera2 folders of " +
           exp.string() +
           ", where the files for your software find them, so keep that folder where it is.",
       0,
       0,
       {"Camera1", "Camera2"}},
      // A one-camera export: only the folder that holds its photos.
      {"none",
       {"metashape"},
       "NEXT: open README.txt. It lists, step by step, what to import into Metashape. No photos "
       "were written: they stay in the Camera2 folder of " +
           exp.string() +
           ", where the files for your software find them, so keep that folder where it is.",
       0,
       0,
       {"Camera2"}},
      // Links into the export could not be made from the folder out (another disk): the images
      // folder holds copies, all or some.
      {"in-place->copy",
       {"3dsurvey"},
       "NEXT: open README.txt. It lists, step by step, what to import into 3D Survey. The "
       "photos in the images folder are tagged copies of the export's own, which were tagged in "
       "place too: no link to them could be made there. Both carry their positions.",
       0,
       5},
      {"in-place->copy",
       {"3dsurvey"},
       "NEXT: open README.txt. It lists, step by step, what to import into 3D Survey. The "
       "photos in the images folder are links to the export's own, or tagged copies of them "
       "where no link could be made; all of them carry their positions.",
       3,
       2},
      {"link->copy",
       {"3dsurvey"},
       "NEXT: open README.txt. It lists, step by step, what to import into 3D Survey. The "
       "photos in the images folder are untagged copies of the export's own (no link to them "
       "could be made there): their positions are in the files for your software, not in the "
       "photos.",
       0,
       5},
      {"link->copy",
       {"3dsurvey"},
       "NEXT: open README.txt. It lists, step by step, what to import into 3D Survey. The "
       "photos in the images folder are links to the export's own, or untagged copies of them "
       "where no link could be made: their positions are in the files for your software, not "
       "in the photos.",
       3,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    App app;
    app.job = Job::Prep;
    app.last_run = LastRun{"/data/out", "kestry prep", Job::Prep};
    app.last_run->export_dir = exp;
    for (const std::string& target : c.targets) app.run_view.targets.push_back({target, {}, 2});
    app.run_view.targets.push_back({"package root", {}, 4});
    app.run_view.images = ImagesSummary{c.mode, c.mode};
    app.run_view.images->hard_linked = c.hard_linked;
    app.run_view.images->copied = c.copied;
    app.run_view.images->fell_back = c.copied;
    app.run_view.photo_folders = c.photo_folders;
    app.finished = finished(RunOutcome::Pass);
    const auto banner = outcome_banner(app);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->banner, "DONE - your package is ready");
    EXPECT_EQ(banner->advice, c.advice);
  }
}

// A NEXT line that says to Re-check offers the Re-check button beside it; no other does.
TEST(ReportTexts, AnAdviceToReCheckOffersTheButton) {
  struct Case {
    const char* what;
    RunOutcome outcome;
    FolderLeft left;
    bool recheck;
  };
  const Case cases[] = {
      {"stopped over a package whose checks failed",
       RunOutcome::Cancelled,
       FolderLeft::EarlierFailed,
       true},
      {"stopped over a package that lacks files",
       RunOutcome::Cancelled,
       FolderLeft::EarlierMissingFiles,
       true},
      {"stopped with only its log left", RunOutcome::Cancelled, FolderLeft::Nothing, false},
      {"passed", RunOutcome::Pass, FolderLeft::Unsaid, false},
      {"failed", RunOutcome::Failed, FolderLeft::Unsaid, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    App app;
    app.job = Job::Prep;
    app.last_run = LastRun{"/jobs/package", "kestry prep"};
    app.finished = finished(c.outcome);
    app.finished->folder_left = c.left;
    const auto banner = outcome_banner(app);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->recheck, c.recheck) << banner->advice;
  }
}

// A package run over an earlier package replaces its README.txt and report: while it is on,
// those in the folder are the earlier run's, and only the run log opens. Once it has ended,
// the files are this run's and open again. The Ortho screen's result file is no package's.
TEST(ReportTexts, APrepRunHoldsThePackageFilesUntilItEnds) {
  const TestFolder folder("report-texts-running");
  const std::filesystem::path out = folder.path() / "package";
  std::filesystem::create_directories(out);
  for (const char* name : {"kestry-gui.log", "README.txt", "kestry-report.html", "site.tif"}) {
    std::ofstream(out / name) << "the earlier run's\n";
  }
  struct Row {
    Job job;
    const char* name;
    bool while_running;
  };
  const Row rows[] = {{Job::Prep, "kestry-gui.log", true},
                      {Job::Prep, "README.txt", false},
                      {Job::Prep, "kestry-report.html", false},
                      {Job::Ortho, "kestry-gui.log", true},
                      {Job::Ortho, "site.tif", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(job_key(row.job)) + " " + row.name);
    App app;
    app.job = row.job;
    app.settings.ortho.name = "site";
    app.last_run = LastRun{out, "kestry prep", row.job};
    app.run = ActiveRun{};
    probe_result_files(app);
    EXPECT_EQ(result_file_path(app, row.name).has_value(), row.while_running);
    app.run.reset();
    app.finished = finished(RunOutcome::Pass);
    probe_result_files(app);
    EXPECT_EQ(result_file_path(app, row.name), out / row.name);
  }
}

// An open that cannot work says so on the screen on show: a folder that is gone at once, and
// one the desktop's handler fails on once it has ended.
TEST(ReportTexts, AFailedOpenSaysSo) {
  const TestFolder folder("report-texts-open");
  App app;
  app.job = Job::None;
  open_result(app, folder / "gone");
  ASSERT_TRUE(app.home_status.has_value());
  EXPECT_EQ(*app.home_status,
            (folder / "gone").string() + " could not be opened: it is not there any more.");

  // A desktop whose handler fails.
  folder.write("bin/xdg-open", "#!/bin/sh\nexit 3\n");
  std::filesystem::permissions(folder / "bin" / "xdg-open", std::filesystem::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  const std::string kept = old_path != nullptr ? old_path : "";
  ::setenv("PATH", (folder / "bin").c_str(), 1);
  app.job = Job::Prep;
  open_result(app, folder.path());
  ::setenv("PATH", kept.c_str(), 1);
  EXPECT_FALSE(app.status.has_value());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!app.status && std::chrono::steady_clock::now() < deadline) {
    take_open_failures(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(app.status.has_value());
  EXPECT_TRUE(app.status->starts_with(folder.path().string() + " could not be opened: the "
                                                               "desktop found no program"))
      << *app.status;
}

TEST(ReportTexts, TheWindowNamesItsOwnButtonsAndChoices) {
  EXPECT_EQ(window_wording("Put the photos back, then run kestry prep again; --images copy never "
                           "writes into the export."),
            "Put the photos back, then press Make the package again; Make tagged copies (under "
            "Photos) never writes into the export.");
  EXPECT_EQ(window_wording("as the device wrote them. Use --images copy, or take this root out"),
            "as the device wrote them. Choose Make tagged copies under Photos, or take this root "
            "out");
  EXPECT_EQ(window_wording("nothing to change"), "nothing to change");
  // A raw capture of another scan: the field, and the box to untick.
  EXPECT_EQ(window_wording("refused: --raw /site/raw: its info.json says the capture started "
                           "\"2025-03-16 10:30:15\", so the capture is another day's. Give the "
                           "raw capture folder of this scan, or leave --raw out"),
            "refused: the raw capture folder /site/raw: its info.json says the capture started "
            "\"2025-03-16 10:30:15\", so the capture is another day's. Give the raw capture "
            "folder of this scan, or untick Raw capture folder under More options");
  // The other photo modes and the rim masks by the names the form gives them.
  EXPECT_EQ(window_wording("run again with --images none, or with --images link; for masks use "
                           "--masks rim"),
            "run again with No photos, files only (under Photos), or with Untagged links, no "
            "EXIF (under Photos); for masks use Standard (rim) masks");
  // Where the mode names the package or the run, it stays a sentence.
  EXPECT_EQ(window_wording("tags changed: 1 of the export /x that the carriers of this --images "
                           "none package name"),
            "tags changed: 1 of the export /x that the carriers of this package, made with No "
            "photos, files only (under Photos), name");
  EXPECT_EQ(window_wording("odm/geo.txt: this run was built --images none, so no images/ folder"),
            "odm/geo.txt: this run was made with No photos, files only (under Photos), so no "
            "images/ folder");
  // A re-check of a stopped run's folder: the way on is the window's button.
  EXPECT_EQ(window_wording("as its manifest lists them. Run the same kestry prep again into "
                           "this folder: it replaces them"),
            "as its manifest lists them. Press Make the package again with this folder as the "
            "folder out: it replaces them");

  // A Make the package run that failed after writing: the result says what it left in the
  // folder out and that the same button there replaces it, or what to do instead.
  {
    const std::filesystem::path out("/data/out");
    App failed;
    failed.job = Job::Prep;
    failed.last_run = LastRun{out, "kestry prep", Job::Prep};
    ToolError error{
        ToolError::Io{out / "frames.csv", std::make_error_code(std::errc::is_a_directory)},
        stopped_run_text({}, 37, out)};
    failed.finished = run_event::Finished{format_tool_error(error), 1.0, 1, RunOutcome::Failed};
    const auto banner = outcome_banner(failed);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->banner, "DID NOT FINISH");
    EXPECT_EQ(banner->second,
              "/data/out/frames.csv: Is a directory (os error 21). It had written 37 files into "
              "/data/out, and its kestry-manifest.json there records them as the files of a run "
              "that did not finish: press Make the package again with the folder out /data/out "
              "and it replaces them (until then a Re-check calls the folder unfinished)");
    const Result<void> unrecorded = std::unexpected(ToolError{ToolError::Io{
        out / "kestry-manifest.json", std::make_error_code(std::errc::no_space_on_device)}});
    EXPECT_TRUE(window_wording(stopped_run_text(unrecorded, 1, out))
                    .ends_with("its journal .kestry-journal there names each file it put in "
                               "place, beside the record it stored before: once that is mended, "
                               "press Make the package again with the folder out /data/out and "
                               "it replaces them (until then a Re-check calls the folder "
                               "unfinished)"))
        << window_wording(stopped_run_text(unrecorded, 1, out));

    // A folder in the folder out that the system would not let the run write: the same button
    // pressed as it is ends the same way, and the line above the advice says so too.
    for (const std::errc refused :
         {std::errc::permission_denied, std::errc::read_only_file_system}) {
      ToolError denied{ToolError::Io{out / "packages" / "3dsurvey", std::make_error_code(refused)}};
      denied.left_behind = stopped_run_text({}, 12, out, &denied);
      failed.finished = run_event::Finished{format_tool_error(denied), 1.0, 1, RunOutcome::Failed};
      failed.finished->refusal = prep_refusal(denied, "/data/export");
      ASSERT_EQ(failed.finished->refusal, RunRefusal::OutNotWritable);
      const auto said = outcome_banner(failed);
      ASSERT_TRUE(said);
      EXPECT_TRUE(said->second.ends_with(
          "It had written 12 files into /data/out, and its kestry-manifest.json there records "
          "them as the files of a run that did not finish: once /data/out/packages may be "
          "written, press Make the package again with the folder out /data/out and it replaces "
          "them (until then a Re-check calls the folder unfinished)"))
          << said->second;
      EXPECT_NE(said->advice.find("pressed again as it is, the run ends the same way"),
                std::string::npos)
          << said->advice;
    }

    // The same words from a Re-check that could not read a folder: the form is not set to the
    // run they name, so they stay as the command line says them and offer no press.
    App refused;
    refused.job = Job::Prep;
    refused.last_run = LastRun{out, "kestry verify", Job::Prep};
    refused.run_view.recheck = true;
    refused.finished = run_event::Finished{format_tool_error(error), 1.0, 1, RunOutcome::Failed};
    const auto said = outcome_banner(refused);
    ASSERT_TRUE(said);
    EXPECT_TRUE(said->second.ends_with(
        "run the same kestry prep again into /data/out and it replaces them (until then a "
        "Re-check calls the folder unfinished)"))
        << said->second;
  }

  // A G7 trip after the package was written: the Checks tab says the check came after it.
  App app;
  app.job = Job::Prep;
  app.run_view.targets.push_back(TargetResult{"metashape", {}, 3});
  app.finished = run_event::Finished{"G7", 1.0, 2, RunOutcome::GuardTripped};
  EXPECT_NE(std::string(checks_tab_intro(app).intro).find("came after the package was written"),
            std::string::npos);
  EXPECT_TRUE(outcome_banner(app)->banner.starts_with("STOPPED - a check failed after the "));
  app.run_view.targets.clear();
  EXPECT_NE(std::string(checks_tab_intro(app).intro).find("A failed check stops the run"),
            std::string::npos);

  // The Files tab counts everything the run left, not the software folders' files alone.
  const TestFolder folder("report-texts-files");
  folder.write("out/images/a.jpg", "x");
  folder.write("out/images/b.jpg", "x");
  folder.write("out/metashape/cams.xml", "x");
  folder.write("out/kestry-gui.log", "x");
  EXPECT_EQ(files_under(folder / "out"), 4U);
  app.last_run = LastRun{folder / "out", "", Job::Prep};
  app.run_view.targets.push_back(TargetResult{"metashape", {}, 1});
  app.run_view.targets.push_back(TargetResult{"gis", {}, 2});
  EXPECT_EQ(files_tab_count(app), 3U);
  app.run_view.files_in_folder = files_under(folder / "out");
  EXPECT_EQ(files_tab_count(app), 4U);
  EXPECT_EQ(files_in_folder_text(app),
            "In all, 4 files in " + (folder / "out").string() +
                ": the photos, masks, report and run log as well as the folders above.");
  // What Check only left: six files, and no package among them.
  app.check_only_run = true;
  app.run_view.targets.clear();
  EXPECT_EQ(files_tab_intro(app).intro,
            "Check only writes no package, so no software's folder of files was written.");
  app.run_view.files_in_folder = 6;
  EXPECT_EQ(files_in_folder_text(app),
            "In all, 6 files in " + (folder / "out").string() +
                ": the check's record (the manifest, the report and the verify folder) and the "
                "run log. Check only writes no package.");
}

TEST(ReportTexts, SupportDetails) {
  App app;
  app.job = Job::None;
  EXPECT_EQ(support_details_text(app),
            "Kestry " + std::string(GUI_VERSION) + "\ncommand: \n\nlast log lines\n");

  app.job = Job::Ortho;
  app.settings.ortho.in_dir = " mesh in ";
  app.settings.ortho.out_dir = "out";
  app.last_run = LastRun{"out", "mesh-ortho --input 'mesh in'"};
  app.finished =
      run_event::Finished{"the renderer stopped\nsecond line", 3.26, 1, RunOutcome::Failed};
  for (int i = 0; i < 100; ++i) {
    push_run_line(app.run_view, RunLine{"line " + std::to_string(i), i == 99});
  }
  std::string expected = "Kestry " + std::string(GUI_VERSION) +
                         "\njob: Make an orthomosaic\nfolder in:   mesh in \nfolder out: out\n"
                         "command: mesh-ortho --input 'mesh in'\n"
                         "result: FAILED in 3.3 s, exit code 1\nthe renderer stopped\nsecond line\n"
                         "\nlast log lines\n";
  for (int i = 60; i < 99; ++i) expected += "line " + std::to_string(i) + "\n";
  expected += "[stderr] line 99\n";
  EXPECT_EQ(support_details_text(app), expected);
}

// A command the window shows is the one the program wrote, to be pasted as it stands; the
// prose around it is said in the window's words.
TEST(ReportTexts, ACommandOfferedIsShownAsTheProgramWroteIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"run kestry prep again with --images none on the export beside the package, into this "
       "package's folder: kestry prep '/data/site copy/export' --out '/data/site "
       "copy/package' --images none",
       "press Make the package again with No photos, files only (under Photos) on the export "
       "beside the package, into this package's folder: kestry prep '/data/site copy/export' "
       "--out '/data/site copy/package' --images none"},
      // The sentence's full stop is not the command's; what follows is prose again.
      {"kestry prep EXPORT --out /data/package --images none. Or use --images copy.",
       "kestry prep EXPORT --out /data/package --images none. Or choose Make tagged copies under "
       "Photos."},
      {"link its photos afresh (kestry prep /data/export --out /data/package --images "
       "in-place), or use --images copy",
       "link its photos afresh (kestry prep /data/export --out /data/package --images "
       "in-place), or choose Make tagged copies under Photos"},
      // Every option a replay names, and the program by its full path.
      {"run: /opt/kestry/bin/kestry prep /data/export --out /data/package --images none --for "
       "metashape,gis --masks rim --raw '/data/raw it'\''s' --alt ellipsoidal; then --masks rim",
       "run: /opt/kestry/bin/kestry prep /data/export --out /data/package --images none --for "
       "metashape,gis --masks rim --raw '/data/raw it'\''s' --alt ellipsoidal; then Standard "
       "(rim) masks"},
      // Prose about kestry prep is no command.
      {"run kestry prep again into a fresh folder with --images copy",
       "press Make the package again into a fresh folder with Make tagged copies (under "
       "Photos)"},
  };
  for (const auto& [text, shown] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(window_wording(text), shown);
  }
}

// A Result tab that says to press Make the package while it stands grey says what it waits for.
TEST(ReportTexts, AnAdviceToPressStartWhileItIsGreySaysWhatItWaitsFor) {
  const std::string found =
      "C1_1.jpg: the export image strips to 00ff; it is not the photo the run read";
  // The way on: put the photo back, or, for a change made on purpose, the run on the export as
  // it is now, which the form is set to.
  const auto way_on = [](std::filesystem::path export_dir) {
    WayOn way;
    way.put_back = {"at /data/copy/export/Camera1/C1_1.jpg the photo the run read"};
    OfferedRun run;
    run.options.targets = {Target::Metashape};
    run.options.export_dir = export_dir;
    run.options.out_dir = "/data/copy/package";
    run.words = {"kestry", "prep", export_dir.string(), "--out", "/data/copy/package"};
    if (export_dir == "EXPORT") run.placeholders = {{"EXPORT", ""}};
    run.as_it_is_now = true;
    way.run = std::move(run);
    way.run_if = "if that photo was changed on purpose";
    return way;
  };
  struct Case {
    const char* what;
    std::vector<std::string> failures;
    std::vector<FailureWayOn> ways_on;
    std::optional<std::string> waits;
  };
  const WayOn left_to_user = way_on("EXPORT");
  const WayOn named = way_on("/data/copy/export");
  const Case cases[] = {
      {"the export left to the user",
       {finding_text(found, left_to_user)},
       {{0, found, left_to_user}},
       "Make the package is grey for now: " + std::string(start_texts(Job::Prep).empty_reason)},
      {"an export named", {finding_text(found, named)}, {{0, found, named}}, std::nullopt},
      {"nothing said of Make the package", {"C1_1.jpg: missing"}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    App app;
    app.job = Job::Prep;
    app.settings.prep.export_dir = "";
    app.last_run = LastRun{"/data/copy/package", "kestry verify", Job::Prep};
    app.run_view.recheck = true;
    app.run_view.recheck_verdict = run_event::RecheckVerdict{"verify: FAIL", c.failures};
    app.run_view.recheck_verdict->ways_on = c.ways_on;
    app.finished = finished(RunOutcome::Failed);
    set_form_for_first_run(app);
    const auto banner = outcome_banner(app);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->start_waits, c.waits);
  }
}

TEST(ReportTexts, PhotosBlock) {
  ImagesSummary images;
  images.mode = "none";
  images.requested = "copy";
  images.images = 1234;
  EXPECT_EQ(photos_headline(images), "No photos written.");
  EXPECT_EQ(photos_record_line(images),
            "1234 of 1234: mode none (asked for copy), no EXIF, 0 hard-linked, 0 copied, 0 "
            "already tagged, 0 fell back to a copy");
  images.mode = "in-place";
  images.in_place = true;
  images.rewritten = 1200;
  images.tagged = true;
  EXPECT_EQ(photos_headline(images), "1,200 photos tagged in place; no copies made.");
  images.mode = "copy";
  images.in_place = false;
  EXPECT_EQ(photos_headline(images), "1,234 tagged copies written; the export was not touched.");
  images.mode = "link";
  EXPECT_EQ(photos_headline(images), "1,234 photos linked, not tagged.");

  // Links asked for that fell back to copies, all or some, as on a folder out on another disk
  // than the export.
  struct Fallback {
    const char* mode;
    std::uint64_t hard_linked;
    std::uint64_t copied;
    std::string headline;
  };
  const Fallback fallbacks[] = {
      {"in-place->copy",
       0,
       1200,
       "1,200 photos tagged in place, and tagged copies of them written to the images folder: "
       "no link could be made there."},
      {"in-place->copy",
       1000,
       200,
       "1,200 photos tagged in place; 1,000 linked into the images folder, and 200 copied there "
       "where no link could be made."},
      {"link->copy",
       0,
       1234,
       "1,234 photos copied, not tagged: no link could be made in the images folder."},
      {"link->copy",
       34,
       1200,
       "34 photos linked and 1,200 copied where no link could be made, not tagged."},
  };
  for (const Fallback& f : fallbacks) {
    SCOPED_TRACE(std::string(f.mode) + " " + std::to_string(f.hard_linked));
    ImagesSummary fell = images;
    fell.mode = f.mode;
    fell.in_place = fell.mode.starts_with("in-place");
    fell.hard_linked = f.hard_linked;
    fell.copied = f.copied;
    fell.fell_back = f.copied;
    EXPECT_EQ(photos_headline(fell), f.headline);
  }
}

}  // namespace
}  // namespace kestry
