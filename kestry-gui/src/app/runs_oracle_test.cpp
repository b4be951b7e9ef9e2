// The runs from the window's starters with the real engines on generated data: a combine run
// with its result listing, a stopped combine, a check-only prep run, a stopped prep run, and a
// full prep run whose command line, run in a shell, gives the same package.

#include "app/app_test_support.h"
#include "app/combine_start.h"
#include "app/export_refusal.h"
#include "app/first_run_form.h"
#include "app/folder_actions.h"
#include "app/form_texts.h"
#include "app/ortho_readout.h"
#include "app/ortho_start.h"
#include "app/output_folders.h"
#include "app/prep_start.h"
#include "app/recheck_start.h"
#include "app/report_texts.h"
#include "app/run_apply.h"
#include "app/run_start.h"
#include "app/start_checks.h"
#include "base/json.h"
#include "base/number_text.h"
#include "base/test_support.h"
#include "base/utf8.h"
#include "crd_reader.h"
#include "run/recording_reporter.h"
#include "run/run_prep.h"
#include "runner/gui_test_support.h"
#include "runner/refusals.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using testing::env_of;
using testing::file_text;
using testing::shell_quote;
using testing::TestFolder;

App app_in(const TestFolder& folder) {
  AppServices services{env_of({{"APPDATA", (folder / "appdata").string()}}), {}, {}};
  services.program_folder = fs::path(KESTRY_BINARY_DIR) / "bin";
  return make_app(std::move(services));
}

void wait_for_finish(App& app) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (app.run && std::chrono::steady_clock::now() < deadline) {
    apply_waiting_run_events(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(app.run.has_value()) << "the run did not finish within 120 s";
}

void make_mesh(const fs::path& root, const std::string& args) {
  const std::string command =
      std::string(KESTRY_PYTHON) + " " +
      shell_quote(std::string(KESTRY_SOURCE_DIR) + "/tools/objmerge_fixture.py") + " " +
      shell_quote(root.string()) + " " + args;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Every file below `dir` by its path relative to it, with its bytes.
std::map<std::string, std::string> files_under(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      files[entry.path().lexically_relative(dir).string()] = file_text(entry.path());
    }
  }
  return files;
}

Form prep_form(const fs::path& exp, const fs::path& out) {
  Form form;
  form.export_dir = exp.string();
  form.out_dir = out.string();
  form.images = "copy";
  form.targets = {"metashape", "3dsurvey", "gis"};
  return form;
}

// Presses a button that starts a run (`start`: Make the package, Re-check) and waits for the
// run to end.
void run_to_its_end(App& app, void (*start)(App&)) {
  start(app);
  ASSERT_TRUE(app.run.has_value()) << app.status.value_or("");
  wait_for_finish(app);
}

void make_the_package(App& app) { start_prep_run(app, false); }

// Makes the package of `exp` into `out` with Make the package, the form's photos `images`, and
// waits for it to pass.
void make_package(App& app, const fs::path& exp, const fs::path& out, const std::string& images) {
  app.job = Job::Prep;
  app.settings.prep = prep_form(exp, out);
  app.settings.prep.images = images;
  app.settings.prep.out_is_default = false;  // a folder the user picked
  settle_folder_checks(app);
  ASSERT_NO_FATAL_FAILURE(run_to_its_end(app, make_the_package));
  ASSERT_EQ(app.finished->outcome, RunOutcome::Pass) << app.finished->text;
}

// Makes the package of `exp` into `out` with Make the package, without photos, reading the raw
// capture `raw`.
void make_package_with_raw(App& app,
                           const fs::path& exp,
                           const fs::path& out,
                           const fs::path& raw) {
  app.job = Job::Prep;
  app.settings.prep = prep_form(exp, out);
  app.settings.prep.images = "none";
  app.settings.prep.use_raw = true;
  app.settings.prep.raw_dir = raw.string();
  app.settings.prep.out_is_default = false;
  settle_folder_checks(app);
  ASSERT_NO_FATAL_FAILURE(run_to_its_end(app, make_the_package));
  ASSERT_EQ(app.finished->outcome, RunOutcome::Pass) << app.finished->text;
}

// A folder that holds an earlier package takes the next one, as on the command line: the line
// under Folder out says so and Make the package stays live; while the window's own run writes
// there, the line says that, not that another run holds the folder. A file of the user's where
// a run writes keeps the folder refused.
TEST(RunsOracle, AFolderHoldingAnEarlierPackageTakesTheNextAsOnTheCommandLine) {
  TestFolder folder("kestry-runs");
  ASSERT_TRUE(
      testing::generate_export(folder / "export", "--frames 5 --photo-size 32 --cloud-points 500"));
  App app = app_in(folder);
  ASSERT_NO_FATAL_FAILURE(make_package(app, folder / "export", folder / "package", "copy"));

  settle_folder_checks(app);
  EXPECT_EQ(app.out_verdict,
            "Holds what an earlier Kestry run wrote here. Make the package replaces it: the files "
            "of that run this one does not write again are removed.");
  EXPECT_EQ(app.out_verdict_slot, 4);
  EXPECT_EQ(start_blocking_reason(app), std::nullopt);
  app.settings.prep.targets = {"gis"};  // other options: the earlier package's other files go
  start_prep_run(app, false);
  ASSERT_TRUE(app.run.has_value()) << app.status.value_or("");
  std::vector<std::string> said;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (app.run && std::chrono::steady_clock::now() < deadline) {
    settle_folder_checks(app);
    if (app.out_verdict && (said.empty() || said.back() != *app.out_verdict)) {
      said.push_back(*app.out_verdict);
    }
    apply_waiting_run_events(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_FALSE(app.run.has_value());
  EXPECT_EQ(app.finished->outcome, RunOutcome::Pass) << app.finished->text;
  EXPECT_NE(std::find(said.begin(), said.end(), std::string(OWN_RUN_WRITES_FOLDER_TEXT)),
            said.end())
      << ::testing::PrintToString(said);
  for (const std::string& line : said) EXPECT_EQ(line.find("holds a lock"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder / "package" / "packages" / "metashape"));

  folder.write("package/packages/gis/notes.txt", "mine");
  settle_folder_checks(app);
  EXPECT_EQ(start_blocking_reason(app), std::string(OUT_HAS_FILES_TEXT));
}

TEST(RunsOracle, ACombineRunMergesAndListsItsResults) {
  TestFolder folder("kestry-runs");
  make_mesh(folder / "mesh", "--tiles 4 --grid 6");
  App app = app_in(folder);
  app.job = Job::Combine;
  app.settings.combine.in_dir = (folder / "mesh" / "Model").string();
  app.settings.combine.out_dir = (folder / "merged").string();
  start_combine_run(app);
  ASSERT_TRUE(app.run.has_value()) << app.status.value_or("");
  EXPECT_EQ(app.run->kind, RunKind::CombineMeshTiles);
  EXPECT_EQ(app.last_run->command_line,
            (fs::path(KESTRY_BINARY_DIR) / "bin" / "objmerge").string() + " " +
                (folder / "mesh" / "Model").string() + " --out " + (folder / "merged").string());
  wait_for_finish(app);
  ASSERT_TRUE(app.finished.has_value());
  EXPECT_EQ(app.finished->outcome, RunOutcome::Pass) << app.finished->text;
  EXPECT_TRUE(app.finished->text.starts_with("objmerge: merged 4 tiles into "))
      << app.finished->text;
  EXPECT_EQ(app.run_view.activity, "Combined 4 tiles");
  EXPECT_EQ(app.run_view.fraction, 1.0F);
  // The files the NEXT line sends the user to for where the mesh sits are listed too.
  ASSERT_EQ(app.run_view.result_lines.size(), 3U);
  EXPECT_TRUE(app.run_view.result_lines[0].starts_with("1 .obj, 1 .mtl, 4 .jpg    total "))
      << app.run_view.result_lines[0];
  EXPECT_TRUE(app.run_view.result_lines[1].starts_with("georef.txt    "));
  EXPECT_TRUE(app.run_view.result_lines[2].starts_with("georef.prj    "));
  const std::string log = file_text(folder / "merged" / "kestry-gui.log");
  EXPECT_NE(log.find(" - combine mesh tiles - "), std::string::npos);
  EXPECT_NE(log.find("\n[stderr] objmerge: 4 tile(s) under "), std::string::npos);
  EXPECT_NE(log.find("\nPASS ("), std::string::npos);
  // The same command line in a shell gives the same merged mesh.
  fs::rename(folder / "merged", folder / "merged-window");
  ASSERT_EQ(std::system((app.last_run->command_line + " 2>/dev/null >/dev/null").c_str()), 0);
  auto window = files_under(folder / "merged-window");
  window.erase("kestry-gui.log");
  EXPECT_EQ(files_under(folder / "merged"), window);
}

TEST(RunsOracle, AStoppedCombineLeavesNoHalfWrittenMesh) {
  TestFolder folder("kestry-runs");
  make_mesh(folder / "mesh", "--tiles 6 --grid 120");
  App app = app_in(folder);
  app.job = Job::Combine;
  app.settings.combine.in_dir = (folder / "mesh" / "Model" / "OBJ" / "Data").string();
  app.settings.combine.out_dir = (folder / "merged").string();
  start_combine_run(app);
  ASSERT_TRUE(app.run.has_value()) << app.status.value_or("");
  app.run->handle->request_stop();
  wait_for_finish(app);
  EXPECT_EQ(app.finished->outcome, RunOutcome::Cancelled) << app.finished->text;
  EXPECT_EQ(app.finished->exit_code, 1);
  EXPECT_TRUE(app.finished->text.starts_with("you stopped it: stopped after "))
      << app.finished->text;
  for (const auto& [name, bytes] : files_under(folder / "merged")) {
    EXPECT_FALSE(name.ends_with(".obj") || name.ends_with(".part")) << name;
  }
  EXPECT_NE(file_text(folder / "merged" / "kestry-gui.log").find("\nCANCELLED ("),
            std::string::npos);
}

// A site folder of an in-place package copied whole with cp -a, the original kept, and a photo
// of the copy saved again through its hard link: the Result tab says of that photo, on every
// line, the way that restores it, copying it from the original, which writes into the one file
// the package's image and the export's photo both are; no line says no copy restores it.
// Followed as said, the copy passes.
TEST(RunsOracle, ACopiedInPlaceSitesPhotoSavedThroughItsLinkIsCopiedFromTheOriginal) {
  TestFolder folder("kestry-runs");
  const fs::path site = folder / "site";
  const fs::path copy = folder / "copy";
  ASSERT_TRUE(
      testing::generate_export(site / "export", "--frames 5 --photo-size 32 --cloud-points 500"));
  App app = app_in(folder);
  ASSERT_NO_FATAL_FAILURE(make_package(app, site / "export", site / "package", "in-place"));
  const std::string cp_a = "cp -a " + shell_quote(site.string()) + " " + shell_quote(copy.string());
  ASSERT_EQ(std::system(cp_a.c_str()), 0) << cp_a;
  std::vector<fs::path> photos;
  for (const auto& entry : fs::directory_iterator(copy / "export" / "Camera1")) {
    if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
  }
  std::sort(photos.begin(), photos.end());
  ASSERT_FALSE(photos.empty());
  const fs::path photo = photos.front();
  {
    // Saved through the link: the same file, longer.
    std::FILE* file = std::fopen(photo.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    std::fputs("saved", file);
    std::fclose(file);
  }

  app.settings.prep.export_dir = (copy / "export").string();
  app.settings.prep.out_dir = (copy / "package").string();
  ASSERT_NO_FATAL_FAILURE(run_to_its_end(app, start_recheck));
  EXPECT_EQ(app.finished->outcome, RunOutcome::Failed) << app.finished->text;
  const auto banner = outcome_banner(app);
  ASSERT_TRUE(banner.has_value());
  const std::string copy_step = "copy Camera1/" + photo.filename().string() + " from " +
                                (site / "export").string() + " to " + (copy / "export").string();
  std::size_t copied_there = 0;
  for (const std::string& line : banner->findings) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find("no copy"), std::string::npos);
    if (line.find(copy_step) != std::string::npos) ++copied_there;
  }
  // The line on the photo saved through its link, and the line on the export's photo.
  EXPECT_GE(copied_there, 2U) << ::testing::PrintToString(banner->findings);

  const std::string cp = "cp " +
                         shell_quote((site / "export" / "Camera1" / photo.filename()).string()) +
                         " " + shell_quote((copy / "export" / "Camera1").string());
  ASSERT_EQ(std::system(cp.c_str()), 0) << cp;
  ASSERT_NO_FATAL_FAILURE(run_to_its_end(app, start_recheck));
  EXPECT_EQ(app.finished->outcome, RunOutcome::Pass) << app.finished->text;
}

// A package re-checked with the form on other photos than it was made with: the amber note under
// the folder out names the photos alone, the form's and the package's. Pressed, Make the package
// replaces it with a package of the form's choices, and the note, comparing with the package now
// there, says nothing; a choice changed after that is the one it names.
TEST(RunsOracle, TheNoteOnThePackageThereComparesWithThePackageThereNow) {
  TestFolder folder("kestry-runs");
  ASSERT_TRUE(
      testing::generate_export(folder / "export", "--frames 5 --photo-size 32 --cloud-points 500"));
  App app = app_in(folder);
  ASSERT_NO_FATAL_FAILURE(make_package(app, folder / "export", folder / "package", "none"));
  app.settings.prep.images = "copy";
  ASSERT_NO_FATAL_FAILURE(run_to_its_end(app, start_recheck));
  ASSERT_EQ(app.finished->outcome, RunOutcome::Pass) << app.finished->text;
  ASSERT_TRUE(app.recheck_opened_out.has_value());
  settle_folder_checks(app);
  EXPECT_EQ(package_choices_note(app),
            "This folder holds a package of this export made with other choices than the form's: "
            "Make the package would replace it with another kind of package (photos Make tagged "
            "copies). To make it again as it was, set the form back to photos No photos, files "
            "only; or pick another folder out to keep it.");

  ASSERT_NO_FATAL_FAILURE(run_to_its_end(app, make_the_package));
  ASSERT_EQ(app.finished->outcome, RunOutcome::Pass) << app.finished->text;
  EXPECT_TRUE(fs::exists(folder / "package" / "images"));
  settle_folder_checks(app);
  EXPECT_EQ(app.out_verdict_number, 11);
  EXPECT_EQ(package_choices_note(app), std::nullopt);
  app.settings.prep.alt = "ellipsoidal";
  settle_folder_checks(app);
  EXPECT_EQ(package_choices_note(app),
            "This folder holds a package of this export made with other choices than the form's: "
            "Make the package would replace it with another kind of package (heights Ellipsoidal "
            "(GPS heights)). To make it again as it was, set the form back to heights Orthometric "
            "(sea level, where the export or its raw capture gives it); or pick another folder "
            "out to keep it.");
}

// A package made with a raw capture that lies on the crew's card, not beside the export; the
// window started again (a new App on the saved settings), the export picked (its raw capture
// line reads none) and the package typed as the folder out, no Re-check: the note names the raw
// capture first, the form's none and the package's folder. Set back as it says, the note is
// gone and Make the package keeps the capture; pressed without it, the run says before it
// writes which capture the package was made with, and the package is made without one, as the
// note said.
TEST(RunsOracle, APackagesRawCaptureIsNamedHoweverThePackageBecameTheFolderOut) {
  TestFolder folder("kestry-runs");
  const fs::path exp = folder / "site/export";
  const fs::path raw = folder / "card/raw";
  const fs::path package = folder / "site/package";
  ASSERT_TRUE(testing::generate_export(
      exp, "--frames 5 --photo-size 32 --cloud-points 500 --raw " + shell_quote(raw.string())));
  {
    App first = app_in(folder);
    ASSERT_NO_FATAL_FAILURE(make_package_with_raw(first, exp, package, raw));
  }
  App app = app_in(folder);
  switch_job(app, Job::Prep, exp.string(), std::nullopt);
  settle_export_judgement(app);
  ASSERT_FALSE(app.settings.prep.use_raw) << app.settings.prep.raw_dir;
  app.settings.prep.out_dir = package.string();
  app.settings.prep.out_is_default = false;
  settle_folder_checks(app);
  ASSERT_EQ(app.out_verdict_number, 11) << app.out_verdict.value_or("");
  const auto note = package_choices_note(app);
  ASSERT_TRUE(note.has_value());
  EXPECT_NE(note->find("another kind of package (raw capture folder not used)"), std::string::npos)
      << *note;
  EXPECT_NE(note->find("set the form back to raw capture folder " + raw.string() + ";"),
            std::string::npos)
      << *note;

  // Set back as the note says.
  Form set_back = app.settings.prep;
  app.settings.prep.use_raw = true;
  app.settings.prep.raw_dir = raw.string();
  EXPECT_EQ(package_choices_note(app), std::nullopt);
  ASSERT_NO_FATAL_FAILURE(run_to_its_end(app, make_the_package));
  ASSERT_EQ(app.finished->outcome, RunOutcome::Pass) << app.finished->text;
  auto made = package_origin(package);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->record.run_options.raw_dir, raw);

  // Pressed as the form stood: the run names the capture before it writes, and leaves it out.
  app.settings.prep = set_back;
  settle_folder_checks(app);
  ASSERT_TRUE(package_choices_note(app).has_value());
  ASSERT_NO_FATAL_FAILURE(run_to_its_end(app, make_the_package));
  ASSERT_EQ(app.finished->outcome, RunOutcome::Pass) << app.finished->text;
  const std::string log = file_text(package / "kestry-gui.log");
  const std::string said = "  warning: this run replaces the package of this export in " +
                           package.string() + ", which was made with other choices: raw capture " +
                           raw.string() + " (this run: none); ";
  const std::size_t at = log.find(said);
  ASSERT_NE(at, std::string::npos) << log;
  // The way back is the form's own run with the capture named again, as the window's command
  // line writes it.
  const std::string line = log.substr(at, log.find('\n', at) - at);
  EXPECT_NE(line.find("; to make that package again, run "), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with(" --images none --raw " + raw.string())) << line;
  made = package_origin(package);
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->record.run_options.raw_dir, std::nullopt);
}

// The words of a text with every run of white space (README.txt's line ends and indents) one
// blank.
std::string one_line(const std::string& text) {
  std::istringstream words(text);
  std::string out;
  for (std::string word; words >> word;) out += (out.empty() ? "" : " ") + word;
  return out;
}

// Column `column` (from 0) of each line after the first of a table whose columns `separator`
// parts, by the line's first column.
std::map<std::string, std::string> table_column(const std::string& text,
                                                char separator,
                                                std::size_t column) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream parts(line);
    if (separator == ' ') {
      while (parts >> cell) cells.push_back(cell);
    } else {
      while (std::getline(parts, cell, separator)) cells.push_back(cell);
    }
    if (cells.size() > column) values[cells[0]] = cells[column];
  }
  return values;
}

// A class-B package made with a raw capture whose receiver wrote a geoid separation of 0 on
// every fix: the Result tab's Heights section says so as README.txt and the run's warning say
// it, and that frames.csv's X, Y and Z carry the export's Height column as given, which they do
// digit for digit.
TEST(RunsOracle, TheHeightsSectionSaysAZeroSeparationAsTheRunDoes) {
  TestFolder folder("kestry-runs");
  const fs::path exp = folder / "site/export";
  const fs::path raw = folder / "site/raw";
  const fs::path package = folder / "site/package";
  ASSERT_TRUE(testing::generate_export(exp,
                                       "--frames 5 --photo-size 32 --cloud-points 500 --scenario "
                                       "local --gga-separation 0 --raw " +
                                           shell_quote(raw.string())));
  App app = app_in(folder);
  ASSERT_NO_FATAL_FAILURE(make_package_with_raw(app, exp, package, raw));
  ASSERT_TRUE(app.run_view.heights.has_value());
  const std::string heights = *app.run_view.heights;
  const std::string said =
      "gives a geoid separation of exactly 0 on each of its 5 fixes at the photos' times, as a "
      "receiver with no geoid model loaded writes it: that is no separation";
  EXPECT_NE(heights.find("Ellipsoidal (GPS heights, not sea level)"), std::string::npos) << heights;
  EXPECT_NE(heights.find("the raw capture read, " + raw.string() + ", " + said), std::string::npos)
      << heights;
  EXPECT_EQ(heights.find("gives no geoid separation"), std::string::npos) << heights;
  EXPECT_NE(one_line(file_text(package / "README.txt")).find(said), std::string::npos);
  EXPECT_NE(file_text(package / "kestry-gui.log").find(said), std::string::npos);
  EXPECT_NE(heights.find("frames.csv's X, Y and Z, like every file that gives Easting/Northing, "
                         "carry the export's PosC Height column as given."),
            std::string::npos)
      << heights;

  // frames.csv's Z beside each photo's .PosC Height, as the export writes them.
  const auto z = table_column(file_text(package / "frames.csv"), ',', 5);
  ASSERT_EQ(z.size(), 10U);
  std::size_t compared = 0;
  for (const auto& entry : fs::directory_iterator(exp / "Camera1")) {
    if (entry.path().extension() != ".PosC") continue;
    for (const auto& [name, height] : table_column(file_text(entry.path()), ' ', 4)) {
      const auto at = z.find("C1_" + name + ".jpg");
      ASSERT_NE(at, z.end()) << name;
      EXPECT_EQ(at->second, height) << name;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 5U);
}

TEST(RunsOracle, ACheckOnlyPrepRunNeverReachesTheWritingStages) {
  TestFolder folder("kestry-runs");
  ASSERT_TRUE(
      testing::generate_export(folder / "export", "--frames 5 --photo-size 32 --cloud-points 500"));
  App app = app_in(folder);
  app.job = Job::Prep;
  app.settings.prep = prep_form(folder / "export", folder / "check");
  app.settings.prep.out_is_default = false;  // a folder the user picked
  settle_folder_checks(app);
  start_prep_run(app, true);
  ASSERT_TRUE(app.run.has_value()) << app.status.value_or("");
  EXPECT_EQ(app.run->kind, RunKind::DryRun);
  wait_for_finish(app);
  EXPECT_EQ(app.finished->outcome, RunOutcome::Pass) << app.finished->text;
  EXPECT_TRUE(app.check_only_run);
  using S = StepState;
  std::vector<S> states;
  for (const RunStep& step : app.run_view.steps) states.push_back(step.state);
  // Only the stages a check runs have rows: the sidecars and the photos are not among them.
  EXPECT_EQ(states, (std::vector<S>{S::Done, S::Done, S::Done, S::Done, S::Done, S::Done}));
  EXPECT_FALSE(fs::exists(folder / "check" / "images"));
  EXPECT_NE(file_text(folder / "check" / "kestry-gui.log").find(" - dry run - "),
            std::string::npos);

  // NEXT says to press Make the package: the folder out, holding what the check wrote and
  // nothing else, takes the package, and the form keeps it.
  EXPECT_EQ(outcome_banner(app)->advice,
            "NEXT: press Make the package to write the package; it may write into this folder.");
  // Re-checked, the folder says the same: the checks held and no package was written, and it
  // names no fault; the re-check ends as `kestry verify` does, with 1.
  start_recheck(app);
  ASSERT_TRUE(app.run.has_value()) << app.status.value_or("");
  wait_for_finish(app);
  EXPECT_EQ(app.finished->exit_code, 1) << app.finished->text;
  EXPECT_TRUE(app.finished->text.starts_with("CHECKED: ")) << app.finished->text;
  ASSERT_TRUE(outcome_banner(app).has_value());
  EXPECT_EQ(outcome_banner(app)->banner, "CHECKED - the checks held, no package was written");
  EXPECT_EQ(outcome_banner(app)->advice,
            "NEXT: press Make the package to write the package; it may write into this folder.");
  // Checked again, into the folder the first check wrote: its files are the check's.
  settle_folder_checks(app);
  start_prep_run(app, true);
  ASSERT_TRUE(app.run.has_value()) << app.status.value_or("");
  wait_for_finish(app);
  EXPECT_EQ(app.finished->outcome, RunOutcome::Pass) << app.finished->text;
  EXPECT_EQ(app.settings.prep.out_dir, (folder / "check").string());
  settle_folder_checks(app);
  EXPECT_EQ(start_blocking_reason(app), std::nullopt);
  EXPECT_EQ(app.out_verdict,
            "Holds only what Check only wrote here. Make the package writes the package over it.");
  start_prep_run(app, false);
  ASSERT_TRUE(app.run.has_value()) << app.status.value_or("");
  EXPECT_EQ(app.run->kind, RunKind::Prep);
  wait_for_finish(app);
  EXPECT_FALSE(app.finished->refusal.has_value()) << app.finished->text;
  EXPECT_TRUE(fs::exists(folder / "check" / "images"));
}

TEST(RunsOracle, AStoppedPrepRunIsCancelled) {
  TestFolder folder("kestry-runs");
  ASSERT_TRUE(
      testing::generate_export(folder / "export", "--frames 5 --photo-size 32 --cloud-points 500"));
  App app = app_in(folder);
  app.job = Job::Prep;
  app.settings.prep = prep_form(folder / "export", folder / "out");
  settle_folder_checks(app);
  start_prep_run(app, false);
  ASSERT_TRUE(app.run.has_value()) << app.status.value_or("");
  app.run->handle->request_stop();
  EXPECT_TRUE(app.run->handle->stop_requested());
  wait_for_finish(app);
  EXPECT_EQ(app.finished->outcome, RunOutcome::Cancelled) << app.finished->text;
  EXPECT_EQ(app.finished->exit_code, 1);
  EXPECT_TRUE(app.finished->text.starts_with("cancelled by the operator before the run could "))
      << app.finished->text;
  // Nothing half-written under a temporary name; a manifest only as the record of a run that
  // did not finish.
  const auto files = files_under(folder / "out");
  for (const auto& [name, bytes] : files) {
    EXPECT_TRUE(name == "kestry-gui.log" || !name.ends_with(".tmp")) << name;
  }
  if (files.contains("kestry-manifest.json")) {
    EXPECT_NE(files.at("kestry-manifest.json").find("\"run_finished\": false"), std::string::npos);
  }
  EXPECT_NE(files.at("kestry-gui.log").find("\nCANCELLED ("), std::string::npos);
  EXPECT_NE(files.at("kestry-gui.log").find(" s - exit code 1\ncancelled by the operator"),
            std::string::npos);
}

TEST(RunsOracle, APrepRunRefusedForAFileTheExportLacksSaysToExportItAgain) {
  // The three folders the window recognises an export by, and no .PosC in them.
  TestFolder folder("kestry-runs");
  for (const char* name : {"Camera1", "Camera2", "Scanner1"})
    folder.mkdir("export/" + std::string(name));
  folder.write("export/Camera1/a.jpg", "x");
  // A cloud as far as the window looks: without one, Start waits.
  folder.write("export/Scanner1/cloud.las", "x");
  App app = app_in(folder);
  app.job = Job::Prep;
  app.settings.prep = prep_form(folder / "export", folder / "out");
  settle_folder_checks(app);
  start_prep_run(app, false);
  ASSERT_TRUE(app.run.has_value()) << app.status.value_or("");
  wait_for_finish(app);
  EXPECT_EQ(app.finished->outcome, RunOutcome::Failed);
  EXPECT_EQ(app.finished->text,
            "refused: " + display_path(folder / "export" / "Camera1") +
                ": no file ending in \"_Camera1.PosC\"");
  EXPECT_EQ(app.finished->refusal, RunRefusal::ExportFiles);
  // The folder out the refused run made for its log is gone again, so that pressing Make the
  // package once the export is put right is not refused for it.
  EXPECT_FALSE(fs::exists(folder / "out"));
  const auto banner = outcome_banner(app);
  ASSERT_TRUE(banner.has_value());
  EXPECT_TRUE(banner->advice.starts_with("NEXT: the export lacks a file Kestry needs"))
      << banner->advice;
}

// An export the run refuses before it writes anything is no green light on the form: a photo
// the export's .PosC lists that is not in its camera folder (a photo culled by hand after the
// export) and a cloud CoPre2 wrote compressed. The line under the folder in names what the run
// names, Start and Check only wait on it and start nothing; the run, started anyway as the
// command line starts it, refuses the export with the same file. A compressed cloud's NEXT
// then sends the user to decompress it, as the run's own line does, not to export again.
TEST(RunsOracle, AnExportTheRunRefusesBeforeWritingIsNoGreenLight) {
  struct Case {
    std::string name;
    std::string generate;
    bool cull;  // remove a photo the .PosC lists
  };
  const Case cases[] = {
      {"a culled photo", "--frames 5 --photo-size 32 --cloud-points 500", true},
      {"a compressed cloud",
       "--frames 5 --photo-size 32 --cloud-points 500 --las-compressed",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder folder("kestry-runs");
    const fs::path exp = folder / "export";
    ASSERT_TRUE(testing::generate_export(exp, c.generate));
    std::string named;  // what the run and the form both name, as the form writes it
    std::string named_by_run;
    if (c.cull) {
      std::vector<fs::path> photos;
      for (const auto& entry : fs::directory_iterator(exp / "Camera2")) {
        if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
      }
      std::sort(photos.begin(), photos.end());
      ASSERT_EQ(photos.size(), 5u);
      fs::remove(photos[2]);
      named = "Camera2/" + photos[2].filename().string();
      named_by_run = photos[2].string();
    } else {
      fs::path laz;
      for (const auto& entry : fs::directory_iterator(exp / "Scanner1")) {
        if (entry.path().extension() == ".laz") laz = entry.path();
      }
      ASSERT_FALSE(laz.empty());
      fs::path las = laz;
      las.replace_extension(".las");
      named = "`pdal translate " + laz.string() + " " + las.string() + "` or `laszip -i " +
              laz.string() + " -o " + las.string() + "`, move " + laz.filename().string() +
              " out of " + (exp / "Scanner1").string() + ", then pick this folder again.";
      named_by_run = laz.string();
    }
    App app = app_in(folder);
    app.job = Job::Prep;
    app.settings.prep = prep_form(exp, folder / "out");
    settle_folder_checks(app);
    const FolderVerdict* verdict = held_folder_verdict(app, Job::Prep);
    ASSERT_NE(verdict, nullptr);
    const auto* found = std::get_if<FolderVerdict::FoundHere>(&verdict->value);
    ASSERT_NE(found, nullptr);
    const ColouredLine line = found_here_line(found->kind, found->contents, exp);
    EXPECT_EQ(line.slot, 2) << line.text;
    EXPECT_EQ(line.text.find("looks right"), std::string::npos) << line.text;
    EXPECT_TRUE(
        line.text.starts_with(short_path_text(exp) + ": " + (c.cull ? "9" : "10") + " photos but "))
        << line.text;
    EXPECT_NE(line.text.find(named), std::string::npos) << line.text;
    EXPECT_EQ(start_blocking_reason(app), std::string(EXPORT_REFUSED_REASON));
    for (const bool check_only : {false, true}) {
      start_prep_run(app, check_only);
      EXPECT_FALSE(app.run.has_value());
      EXPECT_EQ(app.status, std::string(EXPORT_REFUSED_REASON));
    }
    EXPECT_FALSE(fs::exists(folder / "out"));

    auto options = prep_options_from_form(app.settings.prep, false);
    ASSERT_TRUE(options) << options.error();
    testing::RecordingReporter reporter;
    const auto ran = run_prep(*options, "kestry prep", reporter, testing::empty_environment());
    ASSERT_FALSE(ran);
    const std::string said = format_tool_error(ran.error());
    EXPECT_NE(said.find(named_by_run), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(folder / "out" / "kestry-manifest.json"));
    if (!c.cull) {
      EXPECT_EQ(prep_refusal(ran.error(), exp), RunRefusal::Stated);
      app.last_run = LastRun{folder / "out", "kestry prep", Job::Prep};
      app.finished = run_event::Finished{said, 1.0, 1, RunOutcome::Failed};
      app.finished->refusal = prep_refusal(ran.error(), exp);
      const auto banner = outcome_banner(app);
      ASSERT_TRUE(banner.has_value());
      EXPECT_NE(banner->second.find("Decompress it to a .las file"), std::string::npos)
          << banner->second;
      EXPECT_EQ(banner->advice.find("Export the capture"), std::string::npos) << banner->advice;
      EXPECT_EQ(banner->advice.find("export the capture"), std::string::npos) << banner->advice;
    }
  }
}

// The lines of a text without those naming the run's own moment or invocation. README.txt and
// the report print the moment, so the manifest's digest and size of those two differ whenever
// the two runs start in different seconds: those two lines after each name go too.
std::string without_run_stamps(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  int stamped_lines_to_skip = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const bool stamped_digest = stamped_lines_to_skip > 0;
    if (stamped_digest) --stamped_lines_to_skip;
    if (line.ends_with("\"README.txt\",") || line.ends_with("\"kestry-report.html\",")) {
      stamped_lines_to_skip = 2;
    }
    if (!stamped_digest && line.find("\"started_utc\"") == std::string::npos &&
        line.find("\"finished_utc\"") == std::string::npos &&
        line.find("\"started_at\"") == std::string::npos && !line.starts_with("Run started  : ") &&
        !line.starts_with("<p>kestry ") && line.find("\"seconds\"") == std::string::npos) {
      out += line + "\n";
    }
    start = end + 1;
  }
  return out;
}

TEST(RunsOracle, TheCopiedCommandLineMakesTheSamePackage) {
  TestFolder folder("kestry-runs");
  ASSERT_TRUE(testing::generate_export(folder / "my export",
                                       "--frames 5 --photo-size 32 --cloud-points 500"));
  App app = app_in(folder);
  app.job = Job::Prep;
  app.settings.prep = prep_form(folder / "my export", folder / "pkg");
  app.settings.prep.masks = "ground";
  app.settings.prep.ground_margin = "12.5";
  app.settings.prep.crs = "EPSG:26929";
  settle_folder_checks(app);
  start_prep_run(app, false);
  ASSERT_TRUE(app.run.has_value()) << app.status.value_or("");
  wait_for_finish(app);
  ASSERT_EQ(app.finished->outcome, RunOutcome::Pass) << app.finished->text;
  EXPECT_TRUE(app.finished->text.ends_with(" files written to " + (folder / "pkg").string()));
  const std::string command = app.last_run->command_line;
  EXPECT_TRUE(
      command.starts_with((fs::path(KESTRY_BINARY_DIR) / "bin" / "kestry").string() + " prep '"))
      << command;
  fs::rename(folder / "pkg", folder / "pkg-window");
  ASSERT_EQ(std::system(("sh -c " + shell_quote(command) + " >/dev/null 2>&1").c_str()), 0)
      << command;
  auto window = files_under(folder / "pkg-window");
  auto shell = files_under(folder / "pkg");
  window.erase("kestry-gui.log");
  ASSERT_EQ(window.size(), shell.size());
  for (const auto& [name, bytes] : window) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(shell.contains(name));
    EXPECT_EQ(without_run_stamps(shell.at(name)), without_run_stamps(bytes));
  }
}

TEST(RunsOracle, AnOrthoRunRendersAndItsCommandLineRendersTheSameBytes) {
  TestFolder folder("kestry-runs");
  ASSERT_NO_FATAL_FAILURE(run_source_tool(
      "make_mesh_export.py", shell_quote((folder / "mesh").string()) + " --mode analytic"));
  App app = app_in(folder);
  app.job = Job::Ortho;
  app.settings.ortho.in_dir = (folder / "mesh").string();
  app.settings.ortho.out_dir = (folder / "ortho out").string();
  app.settings.ortho.name = "site";
  app.settings.ortho.gsd_cm = "5";
  settle_code_judgement(app);
  start_ortho_run(app);
  ASSERT_TRUE(app.run.has_value()) << app.status.value_or("");
  EXPECT_EQ(app.run->kind, RunKind::Orthomosaic);
  wait_for_finish(app);
  ASSERT_TRUE(app.finished.has_value());
  EXPECT_EQ(app.finished->outcome, RunOutcome::Pass) << app.finished->text;
  probe_result_files(app);
  EXPECT_TRUE(result_file_path(app, "site.tif").has_value());
  const auto banner = outcome_banner(app);
  ASSERT_TRUE(banner);
  EXPECT_EQ(banner->banner, "DONE - your orthomosaic is ready");
  EXPECT_EQ(banner->second, (folder / "ortho out" / "site.tif").string());
  // As scanned: no ground phase, so none of its report.
  const std::string log = file_text(folder / "ortho out" / "kestry-gui.log");
  EXPECT_EQ(log.find("\nEXPORT  "), std::string::npos) << log;
  EXPECT_EQ(log.find("\nCRS  "), std::string::npos) << log;
  // The copied command line, in a shell, renders the same products byte for byte.
  fs::rename(folder / "ortho out", folder / "ortho window");
  fs::create_directories(folder / "ortho out");
  const std::string command = app.last_run->command_line;
  ASSERT_EQ(std::system(("sh -c " + shell_quote(command) + " >/dev/null 2>&1").c_str()), 0)
      << command;
  auto window = files_under(folder / "ortho window");
  window.erase("kestry-gui.log");
  EXPECT_EQ(window.size(), 7U);
  auto shell = files_under(folder / "ortho out");
  // The render record's timings differ from run to run; every other byte must not.
  for (auto* files : {&window, &shell}) {
    auto& stats = (*files)["site_stats.json"];
    std::string kept;
    std::size_t start = 0;
    while (start < stats.size()) {
      const std::size_t end = std::min(stats.find('\n', start), stats.size());
      const std::string line = stats.substr(start, end - start);
      if (line.find("\"seconds_") == std::string::npos) kept += line + "\n";
      start = end + 1;
    }
    stats = kept;
  }
  EXPECT_EQ(shell, window);
}

// What gdalinfo -json reads of a product: its geotransform and its CRS as WKT.
struct GdalPlacement {
  std::vector<double> transform;
  std::string wkt;
};

GdalPlacement gdal_placement(const fs::path& product) {
  GdalPlacement placement;
  const auto info = run_program({"gdalinfo", "-json", product.string()});
  EXPECT_TRUE(info && info->exit_code == 0) << product;
  if (!info || info->exit_code != 0) return placement;
  const auto json = parse_json(info->standard_output);
  EXPECT_TRUE(json.has_value()) << info->standard_output;
  if (!json) return placement;
  if (const JsonValue* transform = json->find("geoTransform"); transform && transform->as_array()) {
    for (const JsonValue& value : *transform->as_array()) {
      double number = 0.0;
      if (value.to_double(number)) placement.transform.push_back(number);
    }
  }
  if (const JsonValue* crs = json->find("coordinateSystem")) {
    if (const JsonValue* wkt = crs->find("wkt"); wkt && wkt->as_string()) {
      placement.wkt = *wkt->as_string();
    }
  }
  return placement;
}

// The tie's truth from the generator: key<TAB>value lines.
std::map<std::string, std::string> truth_of(const fs::path& file) {
  std::map<std::string, std::string> truth;
  const std::string text = file_text(file);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string line = text.substr(start, end - start);
    if (const auto tab = line.find('\t'); tab != std::string::npos) {
      truth[line.substr(0, tab)] = line.substr(tab + 1);
    }
    start = end + 1;
  }
  return truth;
}

// Jobs in the scanner's own frame, each with its .crd, .PosI, project and raw GNSS log, and the
// tiles of a small textured mesh in the export: the readout proposes the ground, the run ties
// the frame to the log, and GDAL reads the products back in the delivery CRS.
TEST(RunsOracle, ALocalFrameMeshRendersOnTheGroundThroughItsGnssLog) {
  TestFolder folder("kestry-runs");
  ASSERT_NO_FATAL_FAILURE(
      run_source_tool("gen_mesh_job.py", "jobs " + shell_quote((folder / "jobs").string())));
  ASSERT_NO_FATAL_FAILURE(run_source_tool(
      "make_mesh_export.py", shell_quote((folder / "tiles").string()) + " --mode analytic"));
  // The published code follows the registry's rule: the member of the realisation the .crd's
  // geoid model is published on (GEOID18 of the conterminous states: NAD83(2011)), else the
  // NAD83 member.
  struct Case {
    const char* job;
    std::string cpr_unit;
    GridUnit delivery;
    CoordinateMode mode;
    std::string code;
    const char* unit_clause;  // how GDAL names the products' unit
    double per_metre;
  };
  const Case cases[] = {
      {"utm",
       "Meters",
       GridUnit::Metre,
       CoordinateMode::GroundMetres,
       "26910",
       "LENGTHUNIT[\"metre\",1",
       1.0},
      {"spcs",
       "Feet(US Survey)",
       GridUnit::UsSurveyFoot,
       CoordinateMode::GroundUsFeet,
       "6420",
       "LENGTHUNIT[\"US survey foot\"",
       3937.0 / 1200.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    const fs::path root = folder / "jobs" / c.job;
    const fs::path exp = root / "job" / "export";
    fs::copy(
        folder / "tiles" / "Model" / "OBJ", exp / "Model" / "OBJ", fs::copy_options::recursive);
    const auto truth = truth_of(root / "truth.txt");

    App app = app_in(folder);
    app.job = Job::Ortho;
    app.settings.ortho.in_dir = exp.string();
    refresh_mesh_readout(app);
    ASSERT_TRUE(app.mesh_probe.has_value());
    const MeshReadout& readout = *app.mesh_probe;
    const auto crd = mesh_georef::read_crd(exp / "job.crd");
    ASSERT_TRUE(crd);
    ASSERT_TRUE(std::holds_alternative<mesh_georef::CrdSystem>(readout.system))
        << std::get<std::string>(readout.system);
    EXPECT_EQ(std::get<mesh_georef::CrdSystem>(readout.system).crsName, crd->crsName);
    EXPECT_EQ(readout.cpr_unit_text, c.cpr_unit);
    EXPECT_EQ(readout.delivery_unit, c.delivery);
    EXPECT_EQ(readout.mesh_unit, MeshUnitState::LocalFrame);
    EXPECT_EQ(readout.gnss_folder, root / "raw" / "GPS" / "Rover");
    EXPECT_EQ(app.settings.ortho.gnss, (root / "raw" / "GPS" / "Rover").string());
    EXPECT_EQ(app.settings.ortho.coordinates, c.mode);

    app.settings.ortho.out_dir = (folder / "out" / c.job).string();
    app.settings.ortho.name = "site";
    app.settings.ortho.gsd_cm = "5";
    settle_code_judgement(app);
    start_ortho_run(app);
    ASSERT_TRUE(app.run.has_value()) << app.status.value_or("");
    wait_for_finish(app);
    ASSERT_TRUE(app.finished.has_value());
    EXPECT_EQ(app.finished->outcome, RunOutcome::Pass) << app.finished->text;
    EXPECT_EQ(app.finished->exit_code, 0);

    const fs::path out = folder / "out" / c.job;
    const std::string log = file_text(out / "kestry-gui.log");
    const std::string& code = c.code;
    for (const std::string& expected :
         {"\nEXPORT  " + exp.string() + "\n",
          std::string("\nCRS  "),
          std::string("\nTIE\n"),
          std::string("\nSITE  local (0, 0) lands at\n"),
          "\nGEOREFERENCE to EPSG:" + code + ", " + std::string(grid_unit_name(c.delivery)) + "\n",
          std::string("  recovered by mesh-georef from ")}) {
      EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
    }
    EXPECT_TRUE(std::any_of(app.run_view.lines.begin(),
                            app.run_view.lines.end(),
                            [](const auto& line) { return line.text == "\nTIE"; }));

    for (const char* product : {"site.tif", "site_dsm.tif"}) {
      SCOPED_TRACE(product);
      const auto info = run_program({"gdalinfo", (out / product).string()});
      ASSERT_TRUE(info);
      ASSERT_EQ(info->exit_code, 0);
      const std::string& text = info->standard_output;
      EXPECT_NE(text.find("ID[\"EPSG\"," + code + "]]"), std::string::npos) << text;
      EXPECT_NE(text.find(c.unit_clause), std::string::npos) << text;
      EXPECT_NE(text.find(" / " + truth.at("zone")), std::string::npos) << text;
      // The local origin lands where the generator put it; the mesh spans about 20 m.
      const std::size_t at = text.find("Origin = (");
      ASSERT_NE(at, std::string::npos) << text;
      double x = 0.0;
      double y = 0.0;
      ASSERT_EQ(std::sscanf(text.c_str() + at, "Origin = (%lf,%lf)", &x, &y), 2);
      const double tx = std::stod(truth.at("tx_m")) * c.per_metre;
      const double ty = std::stod(truth.at("ty_m")) * c.per_metre;
      EXPECT_LT(std::hypot(x - tx, y - ty), 40.0 * c.per_metre) << x << " " << y;
    }

    // The copied command line carries the placement the run worked out: run in a shell, it
    // writes products GDAL places where the window's are, under the same CRS.
    const std::string command = app.last_run->command_line;
    EXPECT_NE(command.find(" --georef "), std::string::npos) << command;
    EXPECT_NE(log.find("\nThe same run from the command line, placed as above: " + command + "\n"),
              std::string::npos)
        << log;
    const fs::path window = folder / "window" / c.job;
    fs::create_directories(window.parent_path());
    fs::rename(out, window);
    fs::create_directories(out);
    ASSERT_EQ(std::system(("bash -c " + shell_quote(command) + " >/dev/null 2>&1").c_str()), 0)
        << command;
    for (const char* product : {"site.tif", "site_dsm.tif"}) {
      SCOPED_TRACE(product);
      const GdalPlacement by_window = gdal_placement(window / product);
      const GdalPlacement by_line = gdal_placement(out / product);
      ASSERT_EQ(by_window.transform.size(), 6U);
      ASSERT_EQ(by_line.transform.size(), 6U);
      for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(by_line.transform[i], by_window.transform[i], 0.01 * c.per_metre) << i;
      }
      EXPECT_FALSE(by_window.wkt.empty());
      EXPECT_EQ(by_line.wkt, by_window.wkt);
    }
  }
}

// An export in its own metres, delivered on the ground in US survey feet under a typed code:
// the window converts the coordinates before it renders, and the copied command line, run in a
// shell, converts them the same way and labels them with the same code.
TEST(RunsOracle, AnExportsOwnMetresDeliveredInUsFeetRepeatFromTheCopiedLine) {
  TestFolder folder("kestry-runs");
  ASSERT_NO_FATAL_FAILURE(
      run_source_tool("gen_mesh_job.py", "jobs " + shell_quote((folder / "jobs").string())));
  ASSERT_NO_FATAL_FAILURE(run_source_tool(
      "make_mesh_export.py", shell_quote((folder / "tiles").string()) + " --mode analytic"));
  const fs::path exp = folder / "jobs" / "spcs" / "job" / "export";
  fs::copy(folder / "tiles" / "Model" / "OBJ", exp / "Model" / "OBJ", fs::copy_options::recursive);
  folder.write("jobs/spcs/job/export/Model/metadata.xml",
               "<ModelMetadata version=\"1\"><SRS>PROJCS[\"NAD83 / California zone 3\","
               "UNIT[\"metre\",1]]</SRS><SRSOrigin>1876820,593028,0</SRSOrigin></ModelMetadata>");

  App app = app_in(folder);
  app.job = Job::Ortho;
  app.settings.ortho.in_dir = exp.string();
  refresh_mesh_readout(app);
  ASSERT_TRUE(app.mesh_probe.has_value());
  ASSERT_EQ(app.mesh_probe->mesh_unit, MeshUnitState::Metre);
  app.settings.ortho.coordinates = CoordinateMode::GroundUsFeet;
  app.coordinates_chosen = true;
  app.settings.ortho.epsg = "2227";
  const fs::path out = folder / "out";
  app.settings.ortho.out_dir = out.string();
  app.settings.ortho.name = "site";
  app.settings.ortho.gsd_cm = "5";
  settle_code_judgement(app);
  start_ortho_run(app);
  ASSERT_TRUE(app.run.has_value()) << app.status.value_or("");
  // Until the mesh is placed, the line renders it as scanned: no code to mislabel it with.
  EXPECT_EQ(app.last_run->command_line.find("--epsg"), std::string::npos)
      << app.last_run->command_line;
  wait_for_finish(app);
  ASSERT_TRUE(app.finished.has_value());
  ASSERT_EQ(app.finished->outcome, RunOutcome::Pass) << app.finished->text;

  const std::string command = app.last_run->command_line;
  EXPECT_NE(command.find(" --epsg 2227 --georef 3.2808333333333333 0 0 0 --georef-unit us-ft "),
            std::string::npos)
      << command;
  const fs::path window = folder / "window";
  fs::rename(out, window);
  fs::create_directories(out);
  ASSERT_EQ(std::system(("bash -c " + shell_quote(command) + " >/dev/null 2>&1").c_str()), 0)
      << command;
  constexpr double US_FEET_PER_METRE = 3937.0 / 1200.0;
  for (const char* product : {"site.tif", "site_dsm.tif"}) {
    SCOPED_TRACE(product);
    const GdalPlacement by_window = gdal_placement(window / product);
    const GdalPlacement by_line = gdal_placement(out / product);
    ASSERT_EQ(by_window.transform.size(), 6U);
    ASSERT_EQ(by_line.transform.size(), 6U);
    // The origin lies in feet near the export's origin converted: about 6.16 M, 1.95 M ftUS.
    EXPECT_NEAR(by_window.transform[0], 1876820.0 * US_FEET_PER_METRE, 200.0);
    EXPECT_NEAR(by_window.transform[3], 593028.0 * US_FEET_PER_METRE, 200.0);
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_NEAR(by_line.transform[i], by_window.transform[i], 0.01 * US_FEET_PER_METRE) << i;
    }
    EXPECT_NE(by_line.wkt.find("ID[\"EPSG\",2227]]"), std::string::npos) << by_line.wkt;
    EXPECT_EQ(by_line.wkt, by_window.wkt);
  }
}

// An export that declares its system in one unit, delivered on the ground in the other: the
// products keep its numbers, so they keep its system, restated in the delivered unit and named
// by EPSG's own code for that, in the GeoTIFF keys, the .prj files, the record and the log, as
// GDAL, listgeo and pyproj read them.
TEST(RunsOracle, AnExportsOwnSystemDeliveredInTheOtherUnitIsNamedByItsTwinsCode) {
  constexpr double US_FEET_PER_METRE = 3937.0 / 1200.0;
  struct Case {
    std::string srs;
    bool in_feet;  // the export's own numbers are US survey feet
    CoordinateMode mode;
    std::string twin;
    std::string name;  // EPSG's name of the twin
  };
  const Case cases[] = {
      {"EPSG:6420", true, CoordinateMode::GroundMetres, "6419", "NAD83(2011) / California zone 3"},
      {"EPSG:2227", true, CoordinateMode::GroundMetres, "26943", "NAD83 / California zone 3"},
      {"EPSG:26943",
       false,
       CoordinateMode::GroundUsFeet,
       "2227",
       "NAD83 / California zone 3 (ftUS)"},
  };
  TestFolder folder("kestry-runs");
  ASSERT_NO_FATAL_FAILURE(run_source_tool(
      "make_mesh_export.py", shell_quote((folder / "tiles").string()) + " --mode analytic"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.srs);
    const std::string job = "job" + std::to_string(&c - cases);
    const fs::path jobs = folder / job;
    ASSERT_NO_FATAL_FAILURE(
        run_source_tool("gen_mesh_job.py", "jobs " + shell_quote(jobs.string())));
    const fs::path exp = jobs / "spcs" / "job" / "export";
    fs::copy(
        folder / "tiles" / "Model" / "OBJ", exp / "Model" / "OBJ", fs::copy_options::recursive);
    const double scale = c.in_feet ? US_FEET_PER_METRE : 1.0;
    folder.write(fs::relative(exp / "Model" / "metadata.xml", folder.path()),
                 "<ModelMetadata version=\"1\"><SRS>" + c.srs + "</SRS><SRSOrigin>" +
                     format_shortest(1876820.0 * scale) + "," + format_shortest(593028.0 * scale) +
                     ",0</SRSOrigin></ModelMetadata>");

    App app = app_in(folder);
    app.job = Job::Ortho;
    app.settings.ortho.in_dir = exp.string();
    refresh_mesh_readout(app);
    ASSERT_TRUE(app.mesh_probe.has_value());
    app.settings.ortho.coordinates = c.mode;
    app.coordinates_chosen = true;
    const fs::path out = folder / ("out" + std::to_string(&c - cases));
    app.settings.ortho.out_dir = out.string();
    app.settings.ortho.name = "site";
    app.settings.ortho.gsd_cm = "50";
    settle_code_judgement(app);
    start_ortho_run(app);
    ASSERT_TRUE(app.run.has_value()) << app.status.value_or("");
    wait_for_finish(app);
    ASSERT_TRUE(app.finished.has_value());
    ASSERT_EQ(app.finished->outcome, RunOutcome::Pass) << app.finished->text;

    for (const char* product : {"site.tif", "site_dsm.tif"}) {
      SCOPED_TRACE(product);
      const GdalPlacement placed = gdal_placement(out / product);
      EXPECT_NE(placed.wkt.find("PROJCRS[\"" + c.name + "\""), std::string::npos) << placed.wkt;
      EXPECT_NE(placed.wkt.find("ID[\"EPSG\"," + c.twin + "]]"), std::string::npos) << placed.wkt;
      const auto geo = run_program({"listgeo", (out / product).string()});
      ASSERT_TRUE(geo.has_value());
      EXPECT_NE(geo->standard_output.find("\nPCS = " + c.twin + " (" + c.name + ")\n"),
                std::string::npos)
          << geo->standard_output;
    }
    for (const char* prj : {"site.prj", "site_dsm.prj"}) {
      SCOPED_TRACE(prj);
      const auto read =
          run_program({KESTRY_PYTHON,
                       "-c",
                       "import sys; from pyproj import CRS; c = CRS(open(sys.argv[1]).read()); "
                       "print(c.to_epsg(min_confidence=90), c.name, sep='|')",
                       (out / prj).string()});
      ASSERT_TRUE(read && read->exit_code == 0);
      EXPECT_EQ(read->standard_output, c.twin + "|" + c.name + "\n");
    }
    EXPECT_NE(file_text(out / "site_stats.json").find("\n  \"epsg\": " + c.twin + ",\n"),
              std::string::npos);
    const std::string log = file_text(out / "kestry-gui.log");
    EXPECT_NE(log.find("EPSG:" + c.twin + ", " + c.name + ", the system metadata.xml declares"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("EPSG has no code"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace kestry
