#include "app/report_texts.h"

#include "base/test_support.h"
#include "runner/gui_version.h"

#include <cmath>
#include <fstream>
#include <limits>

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
  };
  const std::string out = std::filesystem::path("/data/out").string();
  const Case cases[] = {
      {Job::Prep,
       RunOutcome::Pass,
       true,
       true,
       "CHECKED - nothing was written",
       1,
       "Every check passed.",
       "NEXT: press Make the package to write it."},
      {Job::Prep,
       RunOutcome::Pass,
       false,
       true,
       "DONE - your package is ready",
       1,
       out,
       "NEXT: open README.txt."},
      {Job::Ortho,
       RunOutcome::Pass,
       false,
       true,
       "DONE - your orthomosaic is ready",
       1,
       (std::filesystem::path(out) / "site 4.tif").string(),
       "NEXT: open site 4.tif in your GIS"},
      {Job::Ortho,
       RunOutcome::Pass,
       false,
       false,
       "DONE - your orthomosaic is ready",
       1,
       "the folder out",
       "NEXT: open site 4.tif"},
      {Job::Combine,
       RunOutcome::Pass,
       false,
       true,
       "DONE - your mesh is one file, ready for 3D Survey",
       1,
       out,
       "NEXT: in 3D Survey"},
      {Job::Prep,
       RunOutcome::GuardTripped,
       false,
       true,
       "STOPPED - a check failed, nothing was written",
       3,
       "the end",
       "NEXT: the report names"},
      {Job::Prep,
       RunOutcome::Cancelled,
       false,
       true,
       "STOPPED - you stopped it",
       2,
       "The steps that finished are kept; the package in " + out + " is not complete.",
       "NEXT: press the button again"},
      {Job::Ortho,
       RunOutcome::Cancelled,
       false,
       true,
       "STOPPED - you stopped it",
       2,
       "Nothing in " + out + " is finished. Run again before using anything in it.",
       "NEXT: press the button again"},
      {Job::Combine,
       RunOutcome::Failed,
       false,
       true,
       "DID NOT FINISH",
       3,
       "the end",
       "NEXT: try once more."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.banner + " / " + c.second);
    App app;
    app.job = c.job;
    app.check_only_run = c.check_only;
    app.settings.ortho.name = "  site 4 ";
    if (c.with_last_run) app.last_run = LastRun{out, "kestry prep"};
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

TEST(ReportTexts, LogLineColours) {
  const std::tuple<std::string, bool, int> cases[] = {
      {"  FAIL camera centre", false, 3},
      {"FAIL without indent", false, 9},
      {"G3 [TRIP] ratio", true, 3},
      {"a [PASS] line that was refused: twice", false, 2},
      {"[WARN] loose", false, 2},
      {"warning: odd", false, 2},
      {"plain error stream", true, 2},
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
  app.last_run = LastRun{folder.path() / "out", ""};
  probe_result_files(app);
  EXPECT_FALSE(app.result_dir_exists);
  std::filesystem::create_directories(folder.path() / "out");
  std::ofstream(folder.path() / "out" / "kestry-gui.log") << "log\n";
  probe_result_files(app);
  EXPECT_TRUE(app.result_dir_exists);
  EXPECT_EQ(result_file_path(app, "kestry-gui.log"), folder.path() / "out" / "kestry-gui.log");
  EXPECT_FALSE(result_file_path(app, "README.txt"));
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
}

}  // namespace
}  // namespace kestry
