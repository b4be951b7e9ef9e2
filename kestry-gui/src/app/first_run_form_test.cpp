#include "app/first_run_form.h"

#include "app/prep_start.h"
#include "app/report_texts.h"
#include "app/run_start.h"
#include "base/test_support.h"
#include "emit/registry.h"
#include "job/prep_words.h"
#include "verify/verify_report.h"

#include <gtest/gtest.h>

namespace kestry {
namespace {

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

TEST(FirstRunForm, TheExportIsTheOneTheOfferedCommandsIntoThePackageName) {
  const std::filesystem::path package = "/w/site copy/package";
  const std::string into = " --out '/w/site copy/package' --images none --masks none";
  struct Case {
    const char* what;
    std::vector<std::string> texts;
    bool offered;
    std::optional<std::filesystem::path> named;
  };
  const Case cases[] = {
      {"one command",
       {"photos: ... into this package's folder: kestry prep '/w/site copy/export'" + into},
       true,
       "/w/site copy/export"},
      {"the same export twice, at the end of a sentence",
       {"run it: kestry prep '/w/site copy/export'" + into + ".",
        "or: /usr/bin/kestry prep '/w/site copy/export'" + into},
       true,
       "/w/site copy/export"},
      {"an export for the user to name",
       {"or run it on the export where it is now: kestry prep EXPORT" + into},
       true,
       std::nullopt},
      {"two exports", {"kestry prep /w/a" + into, "kestry prep /w/b" + into}, true, std::nullopt},
      {"a command into another folder",
       {"kestry prep /w/a --out /w/other --images none"},
       false,
       std::nullopt},
      {"prose alone", {"run kestry prep again on the export as it is now"}, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const OfferedExport offered = offered_export(c.texts, package);
    EXPECT_EQ(offered.offered, c.offered);
    EXPECT_EQ(offered.named, c.named);
  }
}

// The re-check of a moved package without photos asks to press Make the package on the export
// beside it, into its folder: the form is set to the first run's choices and those folders, and
// the Result tab says so; a form that cannot hold them is left, and the texts keep the command
// line's words.
TEST(FirstRunForm, AReCheckThatAsksForThePressSetsTheFormOrSaysWhyNot) {
  const std::string command =
      "kestry prep '/w/site copy/export' --out '/w/site copy/package' --for "
      "metashape,gis,pix4d --images none --masks none --alt ellipsoidal";
  const std::string photos =
      "photos: the carriers of this --images none package name the export at /w/site/export, "
      "where the run read its photos: metashape; the photogrammetry tools read the photos "
      "there, not at /w/site copy/export, and they are still the photos the run read; to have "
      "the carriers name the export beside the package instead, run kestry prep again with "
      "--images none on it, into this package's folder: " +
      command;
  const auto recheck_ended = [&](std::optional<RecordedOptions> first_run,
                                 std::vector<std::string> read_where) {
    App app = make_app(AppServices{env_of({}), {}, {}});
    app.job = Job::Prep;
    app.settings.prep.export_dir = "/w/site/export";
    app.settings.prep.out_dir = "/w/site copy/package";
    app.last_run = LastRun{"/w/site copy/package", "kestry verify", Job::Prep};
    app.run_view.recheck = true;
    app.run_view.recheck_verdict = run_event::RecheckVerdict{"verify: PASS", {}};
    app.run_view.recheck_verdict->read_where = std::move(read_where);
    app.run_view.recheck_verdict->first_run = std::move(first_run);
    app.finished = run_event::Finished{"verify: PASS", 1.0, 0, RunOutcome::Pass};
    set_form_for_first_run(app);
    return app;
  };

  App app = recheck_ended(first_run_recorded({}), {photos});
  const Form& form = app.settings.prep;
  EXPECT_EQ(form.export_dir, "/w/site copy/export");
  EXPECT_EQ(form.out_dir, "/w/site copy/package");
  EXPECT_FALSE(form.out_is_default);
  EXPECT_EQ(form.targets, (std::vector<std::string>{"metashape", "gis", "pix4d"}));
  EXPECT_EQ(form.images, "none");
  EXPECT_EQ(form.masks, "none");
  EXPECT_EQ(form.alt, "ellipsoidal");
  auto banner = outcome_banner(app);
  ASSERT_TRUE(banner.has_value());
  ASSERT_EQ(banner->read_where.size(), 1U);
  EXPECT_NE(banner->read_where[0].find("press Make the package again with No photos, files only"),
            std::string::npos);
  EXPECT_TRUE(banner->read_where[0].ends_with(command)) << banner->read_where[0];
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

  // The export left to the user: the folder in is emptied for them to name it.
  std::string unnamed = photos;
  unnamed.replace(unnamed.find("'/w/site copy/export'"), 21, "EXPORT");
  app = recheck_ended(first_run_recorded({}), {unnamed});
  EXPECT_EQ(app.settings.prep.export_dir, "");
  EXPECT_EQ(app.settings.prep.images, "none");

  // The form cannot hold static masks: nothing is set, and the way on stays a command.
  app = recheck_ended(first_run_recorded([](PrepOptions& o) { o.masks = MasksMode::Static; }),
                      {photos});
  EXPECT_EQ(app.settings.prep.export_dir, "/w/site/export");
  EXPECT_EQ(app.settings.prep.targets, std::vector<std::string>{"3dsurvey"});
  EXPECT_EQ(app.settings.prep.masks, "rim");
  banner = outcome_banner(app);
  ASSERT_TRUE(banner.has_value());
  EXPECT_EQ(banner->read_where, std::vector<std::string>{photos});
  EXPECT_EQ(banner->form_set_colour, 2);
  EXPECT_EQ(banner->form_set,
            "Make the package cannot make this package again as its first run made it, so the "
            "form was left as it was: the form has no choice for its masks, --masks static. Make "
            "it with kestry prep on the command line, with the command above.");
  EXPECT_FALSE(banner->start_waits.has_value());

  // A pass that asks for no press leaves the form alone.
  app = recheck_ended(first_run_recorded({}), {});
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
    App app = make_app(AppServices{env_of({}), {}, {}});
    app.job = Job::Prep;
    app.settings.prep.export_dir = "/w/other site/export";
    app.settings.prep.out_dir = "/w/site/checked";
    app.last_run = LastRun{"/w/site/checked", "kestry verify", Job::Prep};
    app.run_view.recheck = true;
    app.run_view.recheck_verdict = run_event::RecheckVerdict{"verify: CHECKED", {}};
    app.run_view.recheck_verdict->checked_only = true;
    first_run.options.export_dir = "/w/site/export";
    app.run_view.recheck_verdict->first_run = std::move(first_run);
    app.finished = run_event::Finished{
        "CHECKED: " + std::string(CHECKED_TEXT) + ".", 1.0, 1, RunOutcome::Failed};
    set_form_for_first_run(app);
    return app;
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
  EXPECT_EQ(banner->form_set_colour, 2);
  EXPECT_EQ(banner->form_set,
            "Make the package cannot make the package the Check only run in this folder "
            "checked, so the form was left as it was: the form has no choice for its masks, "
            "--masks static. Make it with kestry prep on the command line.");
  EXPECT_FALSE(banner->start_waits.has_value());
}

}  // namespace
}  // namespace kestry
