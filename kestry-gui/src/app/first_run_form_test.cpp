#include "app/first_run_form.h"

#include "app/app_test_support.h"
#include "app/folder_actions.h"
#include "app/folder_check_worker.h"
#include "app/output_folders.h"
#include "app/prep_start.h"
#include "app/report_texts.h"
#include "app/run_finish.h"
#include "app/run_start.h"
#include "base/test_support.h"
#include "emit/registry.h"
#include "job/prep_words.h"
#include "manifest/manifest_json.h"
#include "manifest/manifest_sample_test_util.h"
#include "verify/verify_report.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::env_of;

RecordedOptions first_run_recorded(std::function<void(PrepOptions&)> change) {
  RecordedOptions r;
  r.options.targets = {Target::Metashape, Target::Gis, Target::Pix4d};
  r.options.images = ImagesMode::None;
  r.options.masks = MasksMode::None;
  r.options.alt_ellipsoidal = true;
  if (change) change(r.options);
  return r;
}

// The words of the run a form starts, from `--for` on: the words that decide the package.
std::vector<std::string> first_run_words(const PrepOptions& options) {
  return package_option_words(options, {});
}

// Whatever the form held, set from a first run's record it starts the run the command a
// re-check offers would run: the same option words, in the same order.
TEST(FirstRunForm, TheFormStartsTheRunTheOfferedCommandReplays) {
  struct Case {
    const char* what;
    RecordedOptions first_run;
  };
  const Case cases[] = {
      {"a none package for three programs with ellipsoidal heights", first_run_recorded({})},
      {"ground masks, limits, a code, the cloud linked and a raw capture",
       first_run_recorded([](PrepOptions& o) {
         o.masks = MasksMode::Ground;
         o.ground_margin = 22.5;
         o.theta_max = 87.25;
         o.turn_max = 45.0;
         o.crs = CrsChoice::code(26943);
         o.surface_package = false;
         o.raw_dir = "/jobs/site/2-RAW/capture one";
         o.alt_ellipsoidal = false;
       })},
      {"tagged in place for 3D Survey on a local frame", first_run_recorded([](PrepOptions& o) {
         o.targets = {Target::ThreeDSurvey};
         o.images = ImagesMode::InPlace;
         o.masks = MasksMode::Rim;
         o.crs = CrsChoice::local();
       })},
      {"every program, in the registry's order", first_run_recorded([](PrepOptions& o) {
         o.targets = targets_with_carriers();
         o.images = ImagesMode::Link;
       })},
  };
  // A form on other choices, with texts the starter would refuse where the first run needs
  // none.
  Form current = default_form(env_of({}));
  current.targets = {"3dsurvey", "odm"};
  current.masks = "per-frame";
  current.ground_margin = "abc";
  current.theta_max = "89";
  current.use_raw = true;
  current.raw_dir = "/elsewhere";
  current.export_dir = "/jobs/site/export";
  current.out_dir = "/jobs/site/package";
  current.threads = "2";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto form = form_for_first_run(current, c.first_run);
    ASSERT_TRUE(form.has_value()) << ::testing::PrintToString(form.error());
    EXPECT_EQ(form->export_dir, current.export_dir);
    EXPECT_EQ(form->out_dir, current.out_dir);
    EXPECT_EQ(form->threads, "2");
    const auto options = prep_options_from_form(*form, false);
    ASSERT_TRUE(options.has_value()) << options.error();
    EXPECT_EQ(first_run_words(*options), first_run_words(c.first_run.options));
  }
  // A number the field reads as the first run's value keeps its text.
  current.turn_max = "45";
  current.ground_margin = "22.50";
  const auto form = form_for_first_run(current, cases[1].first_run);
  ASSERT_TRUE(form.has_value());
  EXPECT_EQ(form->turn_max, "45");
  EXPECT_EQ(form->ground_margin, "22.50");
  EXPECT_EQ(form->theta_max, "87.25");
}

// What the form has no field for, or what no run can ask for again, leaves the form as it was
// and says why: a press would make another package.
TEST(FirstRunForm, WhatTheFormCannotHoldIsSaidAndNothingIsSet) {
  struct Case {
    const char* what;
    RecordedOptions first_run;
    std::string reason;
  };
  RecordedOptions lost = first_run_recorded({});
  lost.not_replayed = {"the pinhole derivation \"b40\" the first run recorded"};
  const Case cases[] = {
      {"static masks",
       first_run_recorded([](PrepOptions& o) { o.masks = MasksMode::Static; }),
       "the form has no choice for its masks, --masks static"},
      {"per-frame masks",
       first_run_recorded([](PrepOptions& o) { o.masks = MasksMode::PerFrame; }),
       "the form has no choice for its masks, --masks per-frame"},
      {"the WGS 84 datum",
       first_run_recorded([](PrepOptions& o) { o.datum_wgs84 = true; }),
       "the form has no choice for its datum, --datum wgs84 --i-know"},
      {"no software",
       first_run_recorded([](PrepOptions& o) { o.targets.clear(); }),
       "for no software"},
      {"a choice no option asks for again", lost, "the pinhole derivation \"b40\""},
  };
  const Form current = default_form(env_of({}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto form = form_for_first_run(current, c.first_run);
    ASSERT_FALSE(form.has_value());
    ASSERT_EQ(form.error().size(), 1U);
    EXPECT_NE(form.error()[0].find(c.reason), std::string::npos) << form.error()[0];
  }
}

// A run a way on offers, as the re-check fills it in: the first run's options, the export and
// the folder out it names, and the words of its command.
OfferedRun offered_run(RecordedOptions first_run,
                       std::filesystem::path export_dir,
                       std::filesystem::path out,
                       bool fresh) {
  OfferedRun run;
  run.options = first_run.options;
  run.options.export_dir = std::move(export_dir);
  run.options.out_dir = std::move(out);
  run.words = {
      "kestry", "prep", run.options.export_dir.string(), "--out", run.options.out_dir.string()};
  for (std::string& word : package_option_words(run.options, {})) {
    run.words.push_back(std::move(word));
  }
  run.fresh_out = fresh;
  return run;
}

// A way on whose run asks for static masks, which the form has no choice for.
WayOn static_masks_way(std::filesystem::path export_dir, std::filesystem::path out, bool fresh) {
  WayOn way;
  way.run = offered_run(first_run_recorded([](PrepOptions& o) { o.masks = MasksMode::Static; }),
                        std::move(export_dir),
                        std::move(out),
                        fresh);
  return way;
}

// The Prep form, holding `export_dir` and `package`, once the Re-check of `package` has ended
// with `verdict` and `finished`, and set from that verdict's first run.
App rechecked_form(const std::string& export_dir,
                   const std::string& package,
                   run_event::RecheckVerdict verdict,
                   run_event::Finished finished) {
  App app = make_app(AppServices{env_of({}), {}, {}});
  app.job = Job::Prep;
  app.settings.prep.export_dir = export_dir;
  app.settings.prep.out_dir = package;
  app.last_run = LastRun{package, "kestry verify", Job::Prep};
  app.run_view.recheck = true;
  app.run_view.recheck_verdict = std::move(verdict);
  app.finished = std::move(finished);
  set_form_for_first_run(app);
  return app;
}

// The form set to the choices of first_run_recorded({}), from `export_dir` into `package`, which
// the window holds for that export without marking it chosen by hand.
void expect_set_to_first_run(const Form& form,
                             const std::string& export_dir,
                             const std::string& package) {
  EXPECT_EQ(form.export_dir, export_dir);
  EXPECT_EQ(form.out_dir, package);
  EXPECT_TRUE(form.out_is_default);
  EXPECT_EQ(form.targets, (std::vector<std::string>{"metashape", "gis", "pix4d"}));
  EXPECT_EQ(form.images, "none");
  EXPECT_EQ(form.alt, "ellipsoidal");
}

// The line under the buttons of a form a re-check left as it was: amber, saying `why`, with
// nothing for Make the package to wait for.
void expect_form_left(const OutcomeBanner& banner, const std::string& why) {
  EXPECT_EQ(banner.form_set_colour, 2);
  EXPECT_EQ(banner.form_set, why);
  EXPECT_FALSE(banner.start_waits.has_value());
}

App recheck_found(std::vector<std::string> failures, std::vector<FailureWayOn> ways) {
  run_event::RecheckVerdict verdict{"verify: FAIL", std::move(failures)};
  verdict.ways_on = std::move(ways);
  verdict.first_run = first_run_recorded({});
  return rechecked_form("/w/other site/export",
                        "/w/site/package",
                        std::move(verdict),
                        {"verification failed", 1.0, 1, RunOutcome::Failed});
}

// A package file saved again (frames.csv by a spreadsheet): its way on is the first run's run
// into a fresh folder, which the press makes; the package's own folder holds the changed file,
// which no run writes over.
TEST(FirstRunForm, ThePressMakesTheRunTheFindingsWayOnOffers) {
  const std::string found =
      "frames.csv: the file is not the one the run wrote: its SHA-256 is 1 where the manifest "
      "records 2, so it was changed, cut short or replaced after the run";
  WayOn way;
  way.run = offered_run(first_run_recorded({}), "/w/site/export", "/w/site/package-2", true);
  const std::string command = way.run->command();
  App app = recheck_found({finding_text(found, way)}, {{0, found, way}});
  const Form& form = app.settings.prep;
  expect_set_to_first_run(form, "/w/site/export", "/w/site/package-2");
  // The form starts the run the command runs.
  const auto options = prep_options_from_form(form, false);
  ASSERT_TRUE(options.has_value()) << options.error();
  EXPECT_EQ(first_run_words(*options), first_run_words(way.run->options));
  auto banner = outcome_banner(app);
  ASSERT_TRUE(banner.has_value());
  ASSERT_EQ(banner->findings.size(), 1U);
  EXPECT_EQ(banner->findings[0],
            found +
                "; press Make the package again with the first run's options, into a fresh "
                "folder, /w/site/package-2 (the form is set to it, as the line under the buttons "
                "says; on the command line: " +
                command + ")");
  ASSERT_TRUE(banner->form_set.has_value());
  EXPECT_EQ(banner->form_set_colour, 6);
  EXPECT_TRUE(banner->form_set->starts_with(
      "The form is now set as this package's first run was, from its manifest, so that Make the "
      "package makes that package again: folder in /w/site/export; folder out "
      "/w/site/package-2 (a fresh folder: the package's own holds a file changed since its run, "
      "which no run writes over); software Metashape"))
      << *banner->form_set;

  // Said in words alone, with no way on to carry it, the advice offers no press and sets
  // nothing.
  app = recheck_found({found + "; run kestry prep again into a fresh folder to write the "
                               "package afresh"},
                      {});
  EXPECT_EQ(app.settings.prep.export_dir, "/w/other site/export");
  EXPECT_FALSE(app.run_view.first_run_form.has_value());
  banner = outcome_banner(app);
  EXPECT_EQ(banner->findings[0].find("press Make the package"), std::string::npos)
      << banner->findings[0];

  // A run the form cannot hold stays kestry prep's command, and the form is left as it was.
  const WayOn static_masks = static_masks_way("/w/site/export", "/w/site/package-2", true);
  app = recheck_found({finding_text(found, static_masks)}, {{0, found, static_masks}});
  EXPECT_EQ(app.settings.prep.export_dir, "/w/other site/export");
  banner = outcome_banner(app);
  EXPECT_EQ(banner->findings[0], finding_text(found, static_masks));
  EXPECT_EQ(banner->form_set_colour, 2);

  // Steps first, a placeholder for the export, and a run offered only for a case: the form
  // leaves the folder in to the user and says what the run is for.
  WayOn steps;
  steps.copy = {{"/w/site/export", "/w/copy/export", {"GPS/Rtk/rtk.gga"}}};
  steps.run = offered_run(first_run_recorded({}), "EXPORT", "/w/site/package", false);
  steps.run->placeholders = {{"EXPORT", "EXPORT stands for the export as it is now"}};
  steps.run->as_it_is_now = true;
  steps.run_if = "if the copy's rtk.gga was changed on purpose";
  app = recheck_found({finding_text(found, steps)}, {{0, found, steps}});
  EXPECT_EQ(app.settings.prep.export_dir, "");
  EXPECT_EQ(app.settings.prep.out_dir, "/w/site/package");
  banner = outcome_banner(app);
  EXPECT_NE(banner->findings[0].find("copy GPS/Rtk/rtk.gga from /w/site/export to "
                                     "/w/copy/export, or, if the copy's rtk.gga was changed on "
                                     "purpose, press Make the package again on it as it is now"),
            std::string::npos)
      << banner->findings[0];
  EXPECT_NE(banner->form_set->find("Press it only if the copy's rtk.gga was changed on purpose"),
            std::string::npos)
      << *banner->form_set;
  EXPECT_NE(banner->form_set->find("EXPORT stands for the export as it is now"), std::string::npos);
  EXPECT_NE(banner->form_set->find("folder in empty: pick the export where it is now; folder "
                                   "out /w/site/package"),
            std::string::npos)
      << *banner->form_set;
  // Picked since, the folder in is named where the line asked for it.
  app.settings.prep.export_dir = "/w/site now/export";
  banner = outcome_banner(app);
  ASSERT_TRUE(banner.has_value());
  EXPECT_EQ(banner->form_set_colour, 6);
  EXPECT_EQ(banner->form_set->find("folder in empty"), std::string::npos) << *banner->form_set;
  EXPECT_NE(banner->form_set->find("folder in /w/site now/export; folder out /w/site/package"),
            std::string::npos)
      << *banner->form_set;

  // A file of the package put back is the other choice to the run: the window says the step
  // first and the press only where the file is lost, as the command line does.
  WayOn link_out;
  link_out.put_back_instead = {"the file the run wrote in place of the link"};
  link_out.run = offered_run(first_run_recorded({}), "/w/site/export", "/w/site/package-2", true);
  link_out.run_if = "where that file is lost";
  app = recheck_found({finding_text(found, link_out)}, {{0, found, link_out}});
  expect_set_to_first_run(app.settings.prep, "/w/site/export", "/w/site/package-2");
  banner = outcome_banner(app);
  EXPECT_EQ(banner->findings[0],
            found +
                "; put back the file the run wrote in place of the link, or, where that file is "
                "lost, press Make the package again with the first run's options, into a fresh "
                "folder, /w/site/package-2 (the form is set to it, as the line under the buttons "
                "says; on the command line: " +
                link_out.run->command() + ")");
  EXPECT_NE(banner->form_set->find("Press it only where that file is lost."), std::string::npos)
      << *banner->form_set;
}

// The re-check of a copied site of a package without photos passes and offers, on its photos
// line, the run that has the carriers name the export beside the package, into its folder: the
// form is set to that run and the line says so in the window's words; a form that cannot hold
// it is left, and the line keeps the command line's words.
TEST(FirstRunForm, ThePhotosLineOfAPassOffersThePress) {
  const std::string found =
      "the carriers of this --images none package name the export at /w/site/export, where the "
      "run read its photos: metashape; the photogrammetry tools read the photos there, not at "
      "/w/site copy/export, and they are still the photos the run read";
  const auto recheck_ended = [&](const WayOn& way) {
    run_event::RecheckVerdict verdict{"verify: PASS", {}};
    verdict.read_where = {Finding{"photos: " + found, way}};
    verdict.photos_named_elsewhere = true;
    verdict.first_run = first_run_recorded({});
    return rechecked_form("/w/site/export",
                          "/w/site copy/package",
                          std::move(verdict),
                          {"verify: PASS", 1.0, 0, RunOutcome::Pass});
  };
  WayOn way;
  way.run =
      offered_run(first_run_recorded({}), "/w/site copy/export", "/w/site copy/package", false);
  App app = recheck_ended(way);
  const Form& form = app.settings.prep;
  expect_set_to_first_run(form, "/w/site copy/export", "/w/site copy/package");
  EXPECT_EQ(form.masks, "none");
  auto banner = outcome_banner(app);
  ASSERT_TRUE(banner.has_value());
  ASSERT_EQ(banner->read_where.size(), 1U);
  EXPECT_EQ(banner->read_where[0],
            "photos: the carriers of this package, made with No photos, files only (under "
            "Photos), name the export at /w/site/export, where the run read its photos: "
            "metashape; the photogrammetry tools read the photos there, not at /w/site "
            "copy/export, and they are still the photos the run read; press Make the package "
            "again with the first run's options, into this package's folder (the form is set to "
            "it, as the line under the buttons says; on the command line: " +
                way.run->command() + ")");
  EXPECT_EQ(banner->form_set_colour, 6);
  EXPECT_EQ(banner->form_set,
            "The form is now set as this package's first run was, from its manifest, so that "
            "Make the package makes that package again: folder in /w/site copy/export; folder "
            "out /w/site copy/package; software Metashape, Any GIS and Pix4D; photos No photos, "
            "files only; ground surface Build the ground model from the point cloud; masks "
            "None; coordinate system auto; heights Ellipsoidal (GPS heights); photo edge cut "
            "auto; fastest turn 39; raw capture folder not used.");
  // Changed since, the form makes another package, and the line says so.
  app.settings.prep.targets.push_back("3dsurvey");
  banner = outcome_banner(app);
  ASSERT_TRUE(banner.has_value());
  EXPECT_EQ(banner->form_set_colour, 2);
  EXPECT_NE(banner->form_set->find("has been changed since"), std::string::npos);
  // Cores change no file of the package.
  app.settings.prep.targets.pop_back();
  app.settings.prep.threads = "3";
  EXPECT_EQ(outcome_banner(app)->form_set_colour, 6);

  // The form cannot hold static masks: nothing is set, and the way on stays a command.
  const WayOn static_masks = static_masks_way("/w/site copy/export", "/w/site copy/package", false);
  app = recheck_ended(static_masks);
  EXPECT_EQ(app.settings.prep.export_dir, "/w/site/export");
  EXPECT_EQ(app.settings.prep.targets, std::vector<std::string>{"3dsurvey"});
  EXPECT_EQ(app.settings.prep.masks, "rim");
  banner = outcome_banner(app);
  ASSERT_TRUE(banner.has_value());
  EXPECT_EQ(banner->read_where,
            std::vector<std::string>{"photos: " + finding_text(found, static_masks)});
  expect_form_left(*banner,
                   "Make the package cannot make this package again as its first run made it, so "
                   "the form was left as it was: the form has no choice for its masks, --masks "
                   "static. Make it with kestry prep on the command line, with the command above.");

  // A pass that offers no run leaves the form alone.
  app = recheck_ended(WayOn{});
  EXPECT_EQ(app.settings.prep.export_dir, "/w/site/export");
  EXPECT_EQ(app.settings.prep.targets, std::vector<std::string>{"3dsurvey"});
  EXPECT_FALSE(app.run_view.first_run_form.has_value());
  EXPECT_FALSE(outcome_banner(app)->form_set.has_value());
}

// A Check only folder re-checked while the form holds another export: the press makes the
// package that run checked, from the export its manifest records, into that folder. Where the
// form cannot ask for what that run was asked, the advice and the line under it give one
// answer: the command line, not the press.
TEST(FirstRunForm, ACheckOnlyFolderIsMadeFromTheExportItsManifestRecords) {
  const auto rechecked = [](RecordedOptions first_run) {
    run_event::RecheckVerdict verdict{"verify: CHECKED", {}};
    verdict.checked_only = true;
    first_run.options.export_dir = "/w/site/export";
    verdict.first_run = std::move(first_run);
    return rechecked_form(
        "/w/other site/export",
        "/w/site/checked",
        std::move(verdict),
        {"CHECKED: " + std::string(CHECKED_TEXT) + ".", 1.0, 1, RunOutcome::Failed});
  };

  App app = rechecked(first_run_recorded({}));
  EXPECT_EQ(app.settings.prep.export_dir, "/w/site/export");
  EXPECT_EQ(app.settings.prep.out_dir, "/w/site/checked");
  EXPECT_EQ(app.settings.prep.targets, (std::vector<std::string>{"metashape", "gis", "pix4d"}));
  auto banner = outcome_banner(app);
  ASSERT_TRUE(banner.has_value());
  EXPECT_NE(banner->advice.find("press Make the package"), std::string::npos) << banner->advice;
  EXPECT_EQ(banner->form_set_colour, 6);
  ASSERT_TRUE(banner->form_set.has_value());
  EXPECT_TRUE(banner->form_set->starts_with(
      "The form is now set as the Check only run in this folder was, from its manifest, so "
      "that Make the package makes the package it checked: folder in /w/site/export (the "
      "export its manifest records); folder out /w/site/checked;"))
      << *banner->form_set;

  app = rechecked(first_run_recorded([](PrepOptions& o) { o.masks = MasksMode::Static; }));
  EXPECT_EQ(app.settings.prep.export_dir, "/w/other site/export");
  banner = outcome_banner(app);
  ASSERT_TRUE(banner.has_value());
  EXPECT_EQ(banner->advice.find("press Make the package"), std::string::npos) << banner->advice;
  EXPECT_NE(banner->advice.find("kestry prep on the command line"), std::string::npos);
  expect_form_left(*banner,
                   "Make the package cannot make the package the Check only run in this folder "
                   "checked, so the form was left as it was: the form has no choice for its "
                   "masks, --masks static. Make it with kestry prep on the command line.");
}

// The folder out holds a finished package of the folder in's export, however it was named: the
// note under it says, in amber, when the form holds other choices than that package was made
// with, since one press would replace it with another kind of package, and names those choices
// only, the raw capture first, the form's and the package's; none once the form is as that run
// was (the software ticked in another order is the same software), none while a field holds
// what Make the package refuses, and none for any other folder out.
TEST(FirstRunForm, ThePackageThereSaysWhenTheFormWouldMakeAnotherKind) {
  Manifest record = sample_manifest();
  record.run_options.raw_dir.reset();
  App app = make_app(AppServices{env_of({}), {}, {}});
  app.job = Job::Prep;
  const fs::path package = "/data/site/package";
  app.out_package =
      PackageThere{PackageOrigin{package, record}, package_made_with(record, package)};
  app.settings.prep.export_dir = "/data/site/export";
  app.settings.prep.out_dir = package.string();
  const auto first_run = form_for_first_run(app.settings.prep, recorded_options(record));
  ASSERT_TRUE(first_run.has_value()) << ::testing::PrintToString(first_run.error());
  const auto settle = [&](int verdict) {
    app.check_key =
        check_key_of(Job::Prep, app.settings.prep.export_dir, app.settings.prep.out_dir);
    app.out_verdict_number = verdict;
  };
  const auto note = [](const std::string& form, const std::string& first) {
    return "This folder holds a package of this export made with other choices than the form's: "
           "Make the package would replace it with another kind of package (" +
           form + "). To make it again as it was, set the form back to " + first +
           "; or pick another folder out to keep it.";
  };
  struct Case {
    const char* what;
    void (*change)(Form&);
    std::optional<std::string> says;
  };
  const Case cases[] = {
      {"as the first run was", [](Form&) {}, std::nullopt},
      {"the photos",
       [](Form& f) { f.images = "copy"; },
       note("photos Make tagged copies", "photos Untagged links, no EXIF")},
      {"the heights",
       [](Form& f) { f.alt = "ellipsoidal"; },
       note("heights Ellipsoidal (GPS heights)",
            "heights Orthometric (sea level, where the export or its raw capture gives it)")},
      {"the software and the masks, in the form's order",
       [](Form& f) {
         f.masks = "none";
         f.targets = {"metashape", "gis"};
       },
       note("software Metashape and Any GIS; masks None",
            "software Metashape and OpenDroneMap; masks Ground only (also cuts everything above "
            "the horizon), margin 15")},
      {"the raw capture",
       [](Form& f) {
         f.use_raw = true;
         f.raw_dir = "/data/site/raw";
       },
       note("raw capture folder /data/site/raw", "raw capture folder not used")},
      {"the heights and the raw capture, the raw capture first",
       [](Form& f) {
         f.alt = "ellipsoidal";
         f.use_raw = true;
         f.raw_dir = "/data/site/raw";
       },
       note("raw capture folder /data/site/raw; heights Ellipsoidal (GPS heights)",
            "raw capture folder not used; heights Orthometric (sea level, where the export or "
            "its raw capture gives it)")},
      // Ticked, and Choose forgotten: the note says so in words, never an empty name.
      {"the raw capture ticked with no folder named",
       [](Form& f) {
         f.use_raw = true;
         f.raw_dir = " ";
       },
       note("raw capture folder ticked, with no folder named", "raw capture folder not used")},
      {"the same software ticked in another order",
       [](Form& f) {
         f.targets = {"odm", "metashape"};
       },
       std::nullopt},
      {"the same numbers written otherwise",
       [](Form& f) {
         f.turn_max = " 30.0";
         f.theta_max = "";
       },
       std::nullopt},
      {"a field Make the package refuses",
       [](Form& f) {
         f.images = "copy";
         f.turn_max = "fast";
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app.settings.prep = *first_run;
    c.change(app.settings.prep);
    settle(11);
    EXPECT_EQ(package_choices_note(app), c.says);
    // As the form shows it: made again for each form.
    EXPECT_EQ(package_choices_note_on_show(app), c.says);
  }
  // Another export's package, or folders the checks have not looked at: no such note.
  app.settings.prep = *first_run;
  app.settings.prep.images = "copy";
  settle(17);
  EXPECT_EQ(package_choices_note(app), std::nullopt);
  EXPECT_EQ(package_choices_note_on_show(app), std::nullopt);
  settle(11);
  app.settings.prep.out_dir = "/data/site/package-2";
  EXPECT_EQ(package_choices_note(app), std::nullopt);
}

// The package in the folder out is read again whenever the folders are checked: once a run has
// replaced it with a package of the form's choices (its record now says tagged copies), the note
// compares the form with that package and says nothing; a choice changed after that is the one
// it names.
TEST(FirstRunForm, TheNoteComparesWithThePackageThereNow) {
  testing::TestFolder folder("kestry-first-run");
  folder.write("site/export/Camera1/" + SITE_TABLE_NAME, station_table("0001"));
  write_package_of_export(folder, "site/package", folder / "site/export", true);
  const fs::path package = folder / "site/package";
  auto origin = package_origin(package);
  ASSERT_TRUE(origin.has_value());
  App app = make_app(AppServices{env_of({{"APPDATA", (folder / "appdata").string()}}), {}, {}});
  app.job = Job::Prep;
  const auto first_run = form_for_first_run(app.settings.prep, recorded_options(origin->record));
  ASSERT_TRUE(first_run.has_value());
  app.settings.prep = *first_run;
  app.settings.prep.export_dir = (folder / "site/export").string();
  app.settings.prep.out_dir = package.string();
  app.settings.prep.out_is_default = false;
  app.settings.prep.images = "copy";
  settle_folder_checks(app);
  ASSERT_EQ(app.out_verdict_number, REPLACED_PACKAGE_VERDICT) << app.out_verdict.value_or("");
  ASSERT_TRUE(package_choices_note(app).has_value());
  EXPECT_NE(package_choices_note(app)->find("(photos Make tagged copies)"), std::string::npos);

  // The package there now is one of tagged copies, as the press writes it.
  origin->record.run_options.images = "copy";
  auto json = write_manifest_json(origin->record);
  ASSERT_TRUE(json);
  folder.write("site/package/kestry-manifest.json", *json);
  forget_folder_checks(app);
  settle_folder_checks(app);
  ASSERT_EQ(app.out_verdict_number, REPLACED_PACKAGE_VERDICT);
  EXPECT_EQ(package_choices_note(app), std::nullopt);
  // A choice changed since names that choice against the package now there.
  app.settings.prep.alt = "ellipsoidal";
  ASSERT_TRUE(package_choices_note(app).has_value());
  EXPECT_NE(
      package_choices_note(app)->find(
          "(heights Ellipsoidal (GPS heights)). To make it again as it was, set the form "
          "back to heights Orthometric (sea level, where the export or its raw capture gives it);"),
      std::string::npos)
      << *package_choices_note(app);
}

}  // namespace
}  // namespace kestry
