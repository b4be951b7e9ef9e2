#include "app/app_test_support.h"
#include "app/folder_actions.h"
#include "app/recheck_start.h"
#include "app/report_texts.h"
#include "app/run_apply.h"
#include "app/run_start.h"
#include "app/settings.h"
#include "base/sha256.h"
#include "base/test_support.h"
#include "manifest/manifest_json.h"
#include "manifest/manifest_sample_test_util.h"
#include "manifest/recorded_options.h"
#include "runner/gui_test_support.h"
#include "runner/run_workers.h"
#include "verify/verify_report.h"

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::env_of;
using testing::file_text;
using testing::TestFolder;

VerifyReport passing_report() {
  VerifyReport r;
  r.truth_origin = "CoPre's own .PosC, re-read from /data/export";
  r.records_checked = 24;
  r.non_bit_exact_fields = 3;
  r.images_checked = 12;
  r.thresholds.horizontal_m = 1e-4;
  r.thresholds.vertical_m = 1e-4;
  r.thresholds.angle_deg = 1e-9;
  r.worst_position_m = 2e-5;
  r.metashape_txt.bit_equal = true;
  r.images_bit_identical = true;
  r.guards = {{Guard::G4ArcLengthRatio, GuardStatus::Pass, 1.0, 2.0, "ratio", "fine"}};
  r.carriers.resize(5);
  return r;
}

// The manifest of the package re-checked: a package made with links, ground masks and a raw
// capture folder that is not there now; the report is the test's own.
std::string recheck_manifest_text() {
  Manifest manifest = sample_manifest();
  manifest.run_options.raw_dir.reset();
  return *write_manifest_json(manifest);
}

// Runs the re-check from the Prep form's folder out with a given report, to its end.
App recheck_with(const TestFolder& folder, Result<VerifyReport> result) {
  folder.write("package/kestry-manifest.json", recheck_manifest_text());
  AppServices services{env_of({}), {}, {}};
  services.timestamp = [] { return std::string("T"); };
  services.verify_package = [result](const std::filesystem::path&) { return result; };
  App app = make_app(std::move(services));
  app.job = Job::Prep;
  app.settings.prep.out_dir = " " + (folder / "package").string() + " ";
  start_recheck(app);
  EXPECT_TRUE(app.run.has_value());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (app.run && std::chrono::steady_clock::now() < deadline) {
    apply_waiting_run_events(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(app.run.has_value());
  return app;
}

TEST(Recheck, APassingPackageLogsItsSummaryTransportAndOutcome) {
  TestFolder folder("kestry-recheck");
  App app = recheck_with(folder, passing_report());
  const std::string summary =
      "verify: PASS - 24 records over 5 carriers, 3 non-bit-exact fields, 12 images";
  ASSERT_TRUE(app.finished.has_value());
  EXPECT_EQ(app.finished->text, summary);
  EXPECT_EQ(app.finished->outcome, RunOutcome::Pass);
  EXPECT_EQ(app.finished->exit_code, 0);
  EXPECT_EQ(app.last_run->out_dir, folder / "package");
  EXPECT_TRUE(app.last_run->command_line.ends_with(" verify " + (folder / "package").string()));
  const std::string log = file_text(folder / "package" / "kestry-gui.log");
  EXPECT_NE(log.find("kestry-gui 0.1.4 - verify - T\n"), std::string::npos);
  const auto at_summary = log.find(summary +
                                   "\n  checked against CoPre's own .PosC, re-read from "
                                   "/data/export\nTRANSPORT");
  ASSERT_NE(at_summary, std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("\nPASS (T) in " + log.substr(log.rfind(") in ") + 5)));
  EXPECT_NE(log.find("\nPASS (T) in "), std::string::npos);
  EXPECT_TRUE(log.ends_with(" s - exit code 0\n" + summary + "\n"));
  EXPECT_EQ(app.run_view.verdicts.size(), 1U);
  EXPECT_TRUE(app.run_view.transport_note.has_value());
  EXPECT_TRUE(app.run_view.steps.empty());
}

TEST(Recheck, OutcomesFollowTheReport) {
  struct Case {
    const char* what;
    std::function<void(VerifyReport&)> change;
    RunOutcome outcome;
    std::int32_t code;
    std::string text;
    std::string summary_verdict;
  };
  const std::vector<Case> cases = {
      {"two failures",
       [](VerifyReport& r) {
         r.failures = {"frames.csv: row 3 differs", "images: 2 missing"};
       },
       RunOutcome::Failed,
       1,
       // Each failure has a line of its own; the one that ends the run leads with the first.
       "verification failed: frames.csv: row 3 differs; and 1 more failure, on a line of its own",
       "FAIL"},
      {"nothing checked",
       [](VerifyReport& r) {
         r.records_checked = 0;
         r.images_checked = 0;
       },
       RunOutcome::Failed,
       1,
       "verification failed: NOTHING TO CHECK: the package holds no carrier file and no image "
       "that could be re-read, and a package with nothing to re-read proves nothing",
       "NOTHING TO CHECK"},
      {"failures and nothing re-read",
       [](VerifyReport& r) {
         r.records_checked = 0;
         r.images_checked = 0;
         r.failures = {
             "odm: the manifest claims packages/odm/geo.txt and the package does not "
             "hold it"};
       },
       RunOutcome::Failed,
       1,
       "verification failed: odm: the manifest claims packages/odm/geo.txt",
       "FAIL"},
      {"images differ",
       [](VerifyReport& r) { r.images_bit_identical = false; },
       RunOutcome::Failed,
       1,
       "verification failed: the images are not bit-identical to their sources",
       "FAIL"},
      {"position not a number",
       [](VerifyReport& r) {
         r.worst_position_m = std::nan("");
         r.worst_angle_deg = 0.0;
       },
       RunOutcome::Failed,
       1,
       "",
       "FAIL"},
      {"angle above",
       [](VerifyReport& r) { r.worst_angle_deg = 1e-6; },
       RunOutcome::Failed,
       1,
       "verification failed: worst angle residual 1.000e-6 deg is past the 1.000e-9 deg bar",
       "FAIL"},
      {"a tripped guard",
       [](VerifyReport& r) {
         r.guards.push_back({Guard::G7AttitudeLock, GuardStatus::Trip, 0.4, 0.9, "r", "lock lost"});
         r.guards.push_back({Guard::G2CrsIdentification, GuardStatus::Trip, 1, 2, "m", "second"});
       },
       RunOutcome::GuardTripped,
       2,
       "guard G7 (photometric attitude lock) TRIP: lock lost",
       "GUARD TRIPPED"},
      // The package of a run a guard stopped: the manifest and the report, nothing to re-read.
      {"a trip package",
       [](VerifyReport& r) {
         r = VerifyReport{};
         r.guards = {{Guard::G3GridGeodesicPpm, GuardStatus::Trip, 3e5, 1e3, "ppm", "feet"}};
       },
       RunOutcome::GuardTripped,
       2,
       "guard G3 (grid-vs-geodesic ppm) TRIP: feet",
       "GUARD TRIPPED"},
      {"a trip package that fails",
       [](VerifyReport& r) {
         r = VerifyReport{};
         r.guards = {{Guard::G3GridGeodesicPpm, GuardStatus::Trip, 3e5, 1e3, "ppm", "feet"}};
         r.failures = {"kestry-report.html: missing"};
       },
       RunOutcome::Failed,
       1,
       "verification failed: kestry-report.html: missing",
       "FAIL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder folder("kestry-recheck");
    VerifyReport report = passing_report();
    c.change(report);
    App app = recheck_with(folder, report);
    ASSERT_TRUE(app.finished.has_value());
    EXPECT_EQ(app.finished->outcome, c.outcome);
    EXPECT_EQ(app.finished->exit_code, c.code);
    EXPECT_TRUE(app.finished->text.starts_with(c.text)) << app.finished->text;
    ASSERT_FALSE(app.run_view.lines.empty());
    EXPECT_TRUE(app.run_view.lines[0].text.starts_with("verify: " + c.summary_verdict + " - "))
        << app.run_view.lines[0].text;
  }
}

TEST(Recheck, FailureLinesAndAnEngineError) {
  TestFolder folder("kestry-recheck");
  VerifyReport report = passing_report();
  report.failures = {"a", "b"};
  App app = recheck_with(folder, report);
  ASSERT_EQ(app.run_view.lines.size(), 4U);
  EXPECT_EQ(app.run_view.lines[2].text, "  FAIL a");
  EXPECT_EQ(app.run_view.lines[3].text, "  FAIL b");

  TestFolder other("kestry-recheck");
  App failed =
      recheck_with(other, std::unexpected(ToolError{ToolError::Refused{"camera index 3"}}));
  EXPECT_EQ(failed.finished->text, "refused: camera index 3");
  EXPECT_EQ(failed.finished->outcome, RunOutcome::Failed);
  EXPECT_TRUE(failed.run_view.lines.empty());
}

TEST(Recheck, TheWindowSaysWhatTheRecheckFound) {
  const std::string summary_pass =
      "verify: PASS - 24 records over 5 carriers, 3 non-bit-exact fields, 12 images";
  const std::string summary_fail =
      "verify: FAIL - 24 records over 5 carriers, 3 non-bit-exact fields, 12 images";
  const std::string summary_trip =
      "verify: GUARD TRIPPED - 24 records over 5 carriers, 3 non-bit-exact fields, 12 images";
  struct Case {
    const char* what;
    Result<VerifyReport> result;
    std::string headline;
    int colour;
    std::string bar;
    float fill;
    std::string banner;
    std::string second;
    std::vector<std::string> findings;
    std::string advice_start;
  };
  VerifyReport four = passing_report();
  four.failures = {
      "masks/C1.png: it does not start with the PNG signature, so it is no PNG; run "
      "kestry prep again into a fresh folder to write the masks afresh",
      "b",
      "c",
      "d"};
  VerifyReport tripped = passing_report();
  tripped.guards.push_back({Guard::G7AttitudeLock, GuardStatus::Trip, 0.4, 0.9, "r", "lock lost"});
  VerifyReport slow = passing_report();
  slow.worst_angle_deg = 1e-6;
  VerifyReport trip_package;
  trip_package.truth_origin = "nothing was written: G3 (grid-vs-geodesic ppm) tripped";
  trip_package.guards = {{Guard::G3GridGeodesicPpm, GuardStatus::Trip, 3e5, 1e3, "ppm", "feet"}};
  const Case cases[] = {
      {"a package that passes",
       passing_report(),
       "Done in 0:00",
       1,
       "Re-check passed",
       1.0F,
       "PASSED - the package reads back as it was written",
       summary_pass,
       {},
       "NEXT: the package in "},
      {"four failures: the first three, then how many more",
       four,
       "Re-check failed",
       3,
       "Re-check failed",
       1.0F,
       "FAILED - the re-check found faults in the package",
       summary_fail,
       // A way on said in words alone carries no run the form could be set to: the window
       // offers no press for it and says it as the command line does.
       {"masks/C1.png: it does not start with the PNG signature, so it is no PNG; run "
        "kestry prep again into a fresh folder to write the masks afresh",
        "b",
        "c",
        "... and 1 more, all listed in the Log tab."},
       "NEXT: each fault above names its file"},
      {"a residual above its threshold",
       slow,
       "Re-check failed",
       3,
       "Re-check failed",
       1.0F,
       "FAILED - the re-check found faults in the package",
       summary_fail,
       {"verification failed: worst angle residual 1.000e-6 deg is past the 1.000e-9 deg bar"},
       "NEXT: the line above says what the re-check found"},
      {"a guard the package records as tripped",
       tripped,
       "Re-check: guard tripped",
       3,
       "Re-check: guard tripped",
       1.0F,
       "GUARD TRIPPED - a guard stopped the run that wrote this package",
       summary_trip,
       {"guard G7 (photometric attitude lock) TRIP: lock lost (value 0.4, "
        "threshold 0.9)"},
       "NEXT: the trip is this package's verdict, and every re-check will report it"},
      {"the package of a run a guard stopped",
       trip_package,
       "Re-check: guard tripped",
       3,
       "Re-check: guard tripped",
       1.0F,
       "GUARD TRIPPED - a guard stopped the run that wrote this package",
       "verify: GUARD TRIPPED - 0 records over 0 carriers, 0 non-bit-exact fields, 0 images",
       {"guard G3 (grid-vs-geodesic ppm) TRIP: feet (value 300000, threshold 1000)"},
       "NEXT: the trip is this package's verdict"},
      {"a manifest that cannot be read",
       std::unexpected(ToolError{ToolError::Refused{"x"}}),
       "Did not finish",
       3,
       "Did not finish",
       0.0F,
       "DID NOT FINISH",
       "refused: x",
       {},
       "NEXT: the package lacks a file a re-check needs, or holds one it cannot read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder folder("kestry-recheck");
    App app = recheck_with(folder, c.result);
    EXPECT_EQ(run_headline(app), (Headline{c.headline, c.colour}));
    EXPECT_EQ(progress_readout(app), (ProgressReadout{c.bar, c.fill}));
    const auto banner = outcome_banner(app);
    ASSERT_TRUE(banner.has_value());
    EXPECT_EQ(banner->banner, c.banner);
    EXPECT_EQ(banner->colour, c.colour);
    EXPECT_EQ(banner->second, c.second);
    EXPECT_EQ(banner->findings, c.findings);
    EXPECT_TRUE(banner->advice.starts_with(c.advice_start)) << banner->advice;
  }
}

// What the re-check prints under its verdict about where it read the export, the photos and
// the raw capture is in the Result tab too, line for line as the Log tab has it from the
// command's own reporting, in the window's words, and the NEXT under them speaks of them.
// The run a way on offers, made as the re-check makes it: the first run's options as the
// manifest records them, on `export_dir`, into `out`.
WayOn remake_way_on_for(const Manifest& manifest,
                        const std::filesystem::path& export_dir,
                        const std::filesystem::path& out) {
  OfferedRun run;
  run.options = recorded_options(manifest).options;
  run.options.export_dir = export_dir;
  run.options.out_dir = out;
  run.words = {"kestry", "prep", export_dir.string(), "--out", out.string(), "--images", "none"};
  WayOn way;
  way.run = std::move(run);
  return way;
}

TEST(Recheck, TheResultTabSaysWhereTheRecheckReadWhatTheRunRead) {
  VerifyReport moved = passing_report();
  moved.export_found_beside =
      "the export is not at /old/export, where the run read it; this re-check read it at "
      "/new/export";
  moved.raw_capture_found_beside = "the raw capture is not at /old/raw; read at /new/raw";
  const std::string named_at = "the carriers name the export at /old/export";
  VerifyReport none = moved;
  none.export_photos_named_at =
      Finding{named_at, remake_way_on_for(sample_manifest(), "/new/export", "/new/package")};
  VerifyReport failed = moved;
  failed.failures = {"Camera1/1.jpg differs"};
  struct Case {
    const char* what;
    VerifyReport report;
    std::vector<std::string> read_where;  // as the log has them, without their indent
    std::string advice_start;
  };
  const Case cases[] = {
      {"a pass against the export beside",
       moved,
       {"export: " + *moved.export_found_beside, "raw capture: " + *moved.raw_capture_found_beside},
       "NEXT: the package in "},
      {"a pass whose tools look for the photos at the old place",
       none,
       {"export: " + *moved.export_found_beside,
        "photos: " + finding_text(*none.export_photos_named_at),
        "raw capture: " + *moved.raw_capture_found_beside},
       "NEXT: before you use the package in "},
      {"a failure",
       failed,
       {"export: " + *moved.export_found_beside, "raw capture: " + *moved.raw_capture_found_beside},
       "NEXT: each fault above names its file"},
      {"read where the run read it", passing_report(), {}, "NEXT: the package in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestFolder folder("kestry-recheck");
    App app = recheck_with(folder, c.report);
    const std::string log = file_text(folder / "package" / "kestry-gui.log");
    for (const std::string& line : c.read_where) {
      EXPECT_NE(log.find("\n  " + line + "\n"), std::string::npos) << line << "\n" << log;
    }
    const auto banner = outcome_banner(app);
    ASSERT_TRUE(banner.has_value());
    ASSERT_EQ(banner->read_where.size(), c.read_where.size());
    for (std::size_t i = 0; i < c.read_where.size(); ++i) {
      if (c.read_where[i].starts_with("photos: ")) continue;
      EXPECT_EQ(banner->read_where[i], window_wording(c.read_where[i], true));
    }
    EXPECT_TRUE(banner->advice.starts_with(c.advice_start)) << banner->advice;
    EXPECT_EQ(banner->advice.find("can be used as it is") != std::string::npos,
              c.advice_start == "NEXT: the package in ")
        << banner->advice;
  }
  // The photos line's way on, a run the form was set to, is said as the window's press.
  TestFolder folder("kestry-recheck");
  const auto banner = outcome_banner(recheck_with(folder, none));
  ASSERT_TRUE(banner.has_value());
  EXPECT_EQ(banner->read_where[1],
            "photos: " + named_at +
                "; press Make the package again with the first run's options, into this "
                "package's folder (the form is set to it, as the line under the buttons says; on "
                "the command line: kestry prep /new/export --out /new/package --images none)");
  // The press it asks for runs the form, which the re-check set to the run the way on offers:
  // the package's first run as its manifest records it.
  App app = recheck_with(folder, none);
  const Form& form = app.settings.prep;
  EXPECT_EQ(form.targets, (std::vector<std::string>{"metashape", "odm"}));
  EXPECT_EQ(form.images, "link");
  EXPECT_EQ(form.masks, "ground");
  EXPECT_EQ(form.turn_max, "30.0");
  EXPECT_EQ(form.export_dir, "/new/export");
  EXPECT_EQ(form.out_dir, "/new/package");
  // Set by the window, not chosen by hand: it holds for this export, and no look at the default
  // moves it on.
  EXPECT_TRUE(form.out_is_default);
  app.job = Job::Prep;
  default_output_for_job(app);
  EXPECT_EQ(form.out_dir, "/new/package");
  ASSERT_TRUE(app.run_view.first_run_form.has_value());
  EXPECT_TRUE(app.run_view.first_run_form->set);
  // With the raw capture folder the first run read nowhere now, the way on leaves it to the
  // user: the form's field stays empty for them, and the line says what stands there.
  VerifyReport raw_lost = none;
  WayOn& way = *raw_lost.export_photos_named_at->way_on;
  way.run->options.raw_dir = std::filesystem::path("RAW");
  way.run->words.insert(way.run->words.end(), {"--raw", "RAW"});
  way.run->placeholders = {{"RAW", "RAW stands for the raw capture folder the first run read"}};
  app = recheck_with(folder, raw_lost);
  EXPECT_TRUE(app.settings.prep.use_raw);
  EXPECT_EQ(app.settings.prep.raw_dir, "");
  ASSERT_TRUE(app.run_view.first_run_form.has_value());
  EXPECT_TRUE(app.run_view.first_run_form->set);
  EXPECT_NE(app.run_view.first_run_form->text.find(
                "Fill in what the form leaves to you: RAW stands for the raw capture folder the "
                "first run read."),
            std::string::npos)
      << app.run_view.first_run_form->text;
  // Filled in, the form is still the one set.
  app.settings.prep.raw_dir = "/data/raw now";
  EXPECT_EQ(outcome_banner(app)->form_set_colour, 6);
}

// The folder out a Re-check opened names the package it re-checked: it stays while the folder in
// is the export the package was made from (at the place its manifest records, or copied whole
// with its site folder), and follows any other export as a default does, so that Make the package
// never replaces the re-checked package with another export's: the next scan exported to the very
// path of the package's own is another export. Each text on the way while a path is typed is
// another folder; the export typed in full brings the package back. Whether it was proposed or
// chosen by hand before, the window holds it without marking it chosen by hand: the settings file
// keeps no package for whatever export comes next, and a window started again from it proposes a
// fresh folder.
TEST(Recheck, TheFolderOutARecheckOpenedStaysOnlyWithItsOwnExport) {
  for (const bool chosen_before : {false, true}) {
    SCOPED_TRACE(chosen_before ? "chosen by hand before" : "proposed before");
    TestFolder folder("kestry-recheck");
    // The site's export, its copy, another export, and another capture whose .PosC bears the same
    // name: its own bytes tell it apart.
    write_exports_to_tell_apart(folder, "site", "copy", "other", "same-name");
    const std::string site = (folder / "site" / "export").string();
    const std::string copy = (folder / "copy" / "export").string();
    const std::string other = (folder / "other" / "export").string();
    const std::string package = (folder / "site" / "package").string();
    const std::string fresh = (folder / "site" / "Kestry-photos").string();
    write_package_of_export(folder, "site/package", site, true);
    AppServices services{env_of({}), {}, {}};
    services.verify_package = [](const std::filesystem::path&) { return passing_report(); };
    App app = make_app(std::move(services));
    app.job = Job::Prep;
    app.settings.prep.export_dir = site;
    app.settings.prep.out_dir = package;
    app.settings.prep.out_is_default = !chosen_before;
    start_recheck(app);
    while (app.run) {
      apply_waiting_run_events(app);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(app.finished.has_value());
    EXPECT_EQ(app.settings.prep.out_dir, package);
    EXPECT_EQ(app.settings.prep.out_is_default, !chosen_before);
    struct Step {
      std::string folder_in;
      std::string folder_out;
    };
    const Step steps[] = {
        {copy, package},
        {other, (folder / "other" / "Kestry-photos").string()},
        {(folder / "si").string(), (folder / "Kestry-photos").string()},
        {(folder / "same-name" / "export").string(),
         (folder / "same-name" / "Kestry-photos").string()},
        {site + "/", package},
        {"", package},
        {other, (folder / "other" / "Kestry-photos").string()},
        {" " + site + " ", package},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.folder_in);
      const std::string out_before = app.settings.prep.out_dir;
      set_input_folder(app, Job::Prep, step.folder_in);
      // Which export it is takes a look at its tables and photos, made off the window's thread:
      // until then the package stays where it is, and the line under it says so.
      if (!step.folder_in.empty()) {
        EXPECT_EQ(folder_out_checking_line(app), OPENED_EXPORT_CHECKING_LINE);
        if (out_before == package) {
          EXPECT_EQ(app.settings.prep.out_dir, package);
        }
      }
      settle_export_judgement(app);
      EXPECT_EQ(folder_out_checking_line(app), std::nullopt);
      default_output_for_job(app);
      EXPECT_EQ(app.settings.prep.export_dir, step.folder_in);
      EXPECT_EQ(app.settings.prep.out_dir, step.folder_out);
    }
    // Once the folder in has been another export, the package came back by the window's doing.
    EXPECT_TRUE(app.settings.prep.out_is_default);
    // Written to the settings file and read back by the next window, the package is the form's
    // proposal, which gives way to a fresh folder.
    App next = make_app(AppServices{env_of({}), {}, {}});
    next.settings =
        settings_from_text(serialize_settings(app.settings), "gui-settings.json", env_of({}))
            .settings;
    next.job = Job::Prep;
    default_output_for_job(next);
    EXPECT_EQ(next.settings.prep.out_dir, fresh);

    // The next scan exported to the site's export path, where the package's own lay: another
    // export, which takes a fresh folder out as any other does, not the morning's package.
    std::filesystem::remove_all(site);
    folder.write("site/export/Camera1/" + SITE_TABLE_NAME, station_table("0002"));
    set_input_folder(app, Job::Prep, site);
    settle_export_judgement(app);
    default_output_for_job(app);
    EXPECT_EQ(app.settings.prep.out_dir, fresh);
    EXPECT_TRUE(app.settings.prep.out_is_default);
    // Chosen by hand since, the folder out is the user's and stays, whatever export is named.
    app.settings.prep.out_dir = package + "-mine";
    app.settings.prep.out_is_default = false;
    set_input_folder(app, Job::Prep, other);
    EXPECT_EQ(app.settings.prep.out_dir, package + "-mine");
    EXPECT_FALSE(app.recheck_opened_out.has_value());
  }
}

// The folder of a Check only run holds no package: the re-check says what Check only said,
// the checks held and no package was written, in green, and names no fault; it ends with 1 as
// `kestry verify` does.
TEST(Recheck, TheFolderOfACheckOnlyRunIsCheckedNotFaulted) {
  TestFolder folder("kestry-recheck");
  VerifyReport dry;
  dry.dry_run = true;
  App app = recheck_with(folder, dry);
  ASSERT_TRUE(app.finished.has_value());
  EXPECT_EQ(app.finished->exit_code, 1);
  EXPECT_EQ(app.finished->text, "CHECKED: " + std::string(CHECKED_TEXT) + ".");
  ASSERT_FALSE(app.run_view.lines.empty());
  EXPECT_TRUE(app.run_view.lines[0].text.starts_with("verify: CHECKED - "));
  EXPECT_EQ(run_headline(app), (Headline{"Re-check: Check only, no package", 1}));
  EXPECT_EQ(progress_bar_slot(app), 1);
  const auto banner = outcome_banner(app);
  ASSERT_TRUE(banner.has_value());
  EXPECT_EQ(banner->banner, "CHECKED - the checks held, no package was written");
  EXPECT_EQ(banner->colour, 1);
  EXPECT_EQ(banner->second,
            (folder / "package").string() +
                " holds what Check only wrote: the check's record (the manifest, the report and "
                "the verify folder) and the run log, and no package to re-read or deliver yet.");
  EXPECT_EQ(banner->findings, std::vector<std::string>{});
  EXPECT_EQ(banner->advice,
            "NEXT: press Make the package to write the package; it may write into this folder.");
}

TEST(Recheck, WhileItRunsTheBarSaysSo) {
  TestFolder folder("kestry-recheck");
  folder.write("package/kestry-manifest.json", "{}");
  AppServices services{env_of({}), {}, {}};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  services.verify_package = [released](const std::filesystem::path&) -> Result<VerifyReport> {
    released.wait();
    return passing_report();
  };
  App app = make_app(std::move(services));
  app.job = Job::Prep;
  app.settings.prep.out_dir = (folder / "package").string();
  start_recheck(app);
  ASSERT_TRUE(app.run.has_value());
  EXPECT_EQ(progress_readout(app), (ProgressReadout{"Re-checking the package", 0.0F}));
  release.set_value();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (app.run && std::chrono::steady_clock::now() < deadline) {
    apply_waiting_run_events(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(progress_readout(app), (ProgressReadout{"Re-check passed", 1.0F}));
}

TEST(Recheck, TheRealEngineFailsAFolderWithNoPackage) {
  TestFolder folder("kestry-recheck");
  folder.mkdir("package");
  App app = recheck_with(folder, verify_finished_package(folder / "package"));
  EXPECT_EQ(app.finished->outcome, RunOutcome::Failed);
  EXPECT_NE(app.finished->text.find("package"), std::string::npos) << app.finished->text;
}

TEST(Recheck, RefusedWithoutAPackage) {
  TestFolder folder("kestry-recheck");
  folder.mkdir("odd/kestry-manifest.json");
  folder.mkdir("empty");
  const std::pair<std::string, std::string> cases[] = {
      {"  ",
       "Pick the package folder to check - the same folder a run wrote, holding "
       "kestry-manifest.json."},
      {(folder / "empty").string(),
       (folder / "empty").string() +
           " holds no kestry-manifest.json, so there is no package there to check. The manifest "
           "is the spine: a re-check reads it rather than the export."},
      {(folder / "odd").string(), (folder / "odd").string() + " holds no kestry-manifest.json"},
      {(folder / "gone").string(),
       (folder / "gone").string() + " is not there, so there is no package there to check."},
  };
  for (const auto& [out, status] : cases) {
    SCOPED_TRACE(out);
    App app = make_app(AppServices{env_of({}), {}, {}});
    app.settings.prep.out_dir = out;
    start_recheck(app);
    EXPECT_FALSE(app.run.has_value());
    EXPECT_TRUE(app.status->starts_with(status)) << *app.status;
  }

  // After a package's re-check found faults, a refused re-check of another folder leaves none
  // of that package's verdict beside the refusal.
  TestFolder checked("kestry-recheck");
  VerifyReport report = passing_report();
  report.failures = {"a"};
  for (const auto& [out, status] : cases) {
    SCOPED_TRACE(out + " after a failed re-check");
    App app = recheck_with(checked, report);
    ASSERT_TRUE(app.finished.has_value());
    ASSERT_EQ(app.finished->outcome, RunOutcome::Failed);
    app.settings.prep.out_dir = out;  // typed in
    app.settings.prep.out_is_default = false;
    start_recheck(app);
    EXPECT_FALSE(app.run.has_value());
    EXPECT_TRUE(app.status->starts_with(status)) << *app.status;
    EXPECT_FALSE(app.finished.has_value());
    EXPECT_FALSE(outcome_banner(app).has_value());
    EXPECT_FALSE(app.run_view.recheck_verdict.has_value());
    EXPECT_TRUE(app.run_view.lines.empty());
    EXPECT_EQ(run_headline(app).text, "Ready when you are.");
  }
}

// Pressed right after a run, whose folder out has moved on by itself to the next free name, the
// re-check reads the package on screen; a folder out the user chose is read as it stands.
TEST(Recheck, RightAfterARunItChecksThePackageOnScreen) {
  TestFolder folder("kestry-recheck");
  App app = recheck_with(folder, passing_report());
  ASSERT_TRUE(app.finished.has_value());
  const std::filesystem::path package = folder / "package";
  const std::filesystem::path next = folder / "package-2";
  app.settings.prep.out_dir = next.string();
  app.settings.prep.out_is_default = true;
  start_recheck(app);
  ASSERT_TRUE(app.run.has_value()) << app.status.value_or("");
  EXPECT_EQ(app.last_run->out_dir, package);
  EXPECT_NE(app.last_run->command_line.find(package.string()), std::string::npos);
  while (app.run) {
    apply_waiting_run_events(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  app.settings.prep.out_is_default = false;
  start_recheck(app);
  EXPECT_FALSE(app.run.has_value());
  EXPECT_TRUE(app.status->starts_with(next.string() + " is not there")) << *app.status;
}

}  // namespace
}  // namespace kestry
