#include "app/folder_actions.h"

#include "app/app_test_support.h"
#include "app/output_folders.h"
#include "app/prep_start.h"
#include "app/run_finish.h"
#include "app/run_start.h"
#include "app/start_checks.h"
#include "base/sha256.h"
#include "base/test_support.h"
#include "runner/gui_test_support.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kestry {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::env_of;
using testing::TestFolder;

class NoRun : public RunHandle {
 public:
  [[nodiscard]] std::vector<RunEvent> poll() override { return {}; }
  void request_stop() override {}
  [[nodiscard]] bool stop_requested() const override { return false; }
  [[nodiscard]] const fs::path& out_dir() const override { return out_dir_; }

 private:
  fs::path out_dir_;
};

// An App on a fake clock whose folder checks run when the test says so.
struct Fixture {
  TestFolder folder{"kestry-folders"};
  std::chrono::steady_clock::time_point now{};
  std::vector<std::function<void()>> tasks;
  std::vector<std::function<void()>> judgements;  // of the Prep folders in named
  std::vector<std::string> checked;  // the folders in, in the order their checks ran
  std::vector<std::chrono::milliseconds> redraw_delays;
  int wakes = 0;
  App app;

  Fixture() {
    AppServices services{env_of({{"APPDATA", (folder / "appdata").string()}}), {}, {}};
    services.now = [this] { return now; };
    services.redraw = [this] { ++wakes; };
    services.redraw_after = [this](auto delay) { redraw_delays.push_back(delay); };
    app = make_app(std::move(services));
    app.folder_check_worker = FolderCheckWorker(
        [this](Job job, const std::string& in, const std::string& out) {
          checked.push_back(in);
          return check_folders(job, in, out);
        },
        [this](std::function<void()> task) { tasks.push_back(std::move(task)); });
    app.export_judgement = KeyedJudgement<ExportJudgement>(
        [this](std::function<void()> task) { judgements.push_back(std::move(task)); });
  }

  // The folder checks started so far, made.
  void run_folder_checks() {
    auto pending = std::move(tasks);
    tasks.clear();
    for (auto& task : pending) task();
  }

  // Every judgement started so far, made: the folder checks and the folder in's.
  void run_checks() {
    run_folder_checks();
    auto pending = std::move(judgements);
    judgements.clear();
    for (auto& task : pending) task();
  }

  void type_folder_in(const std::string& text) { app.settings.prep.export_dir = text; }

  // A site's export folder, `site`/AUTOSOLVE, with a raw capture's info.json in `site`/`capture`
  // beside it when one is named; the export's path.
  std::string site_export(const char* site, const char* capture = nullptr) {
    folder.mkdir(std::string(site) + "/AUTOSOLVE");
    if (capture != nullptr) {
      folder.write(std::string(site) + "/" + capture + "/INFO/info.json", "{}");
    }
    return (folder / site / "AUTOSOLVE").string();
  }
};

TEST(FolderActions, ChecksWaitForThePauseAndRunOnceForTheFinalText) {
  Fixture f;
  f.folder.mkdir("A/AUTOSOLVE/Camera1");
  f.folder.write("A/AUTOSOLVE/Camera1/a.jpg", "x");
  f.folder.write("A/AUTOSOLVE/Scanner1/c.las", "x");
  const std::string export_dir = (f.folder / "A/AUTOSOLVE").string();
  switch_job(f.app, Job::Prep, "", std::nullopt);

  // Typing, one keystroke every 100 ms: nothing is checked and nothing shown.
  for (std::size_t n = 1; n <= export_dir.size(); n += 7) {
    f.type_folder_in(export_dir.substr(0, n));
    frame_tick(f.app);
    f.now += milliseconds(100);
    frame_tick(f.app);
    EXPECT_FALSE(f.app.input_classification);
    EXPECT_FALSE(f.app.out_verdict);
    EXPECT_EQ(folder_out_checking_line(f.app), std::nullopt);
    EXPECT_NE(f.app.check_key, f.app.pending_check_key);
  }
  f.type_folder_in(export_dir);
  frame_tick(f.app);
  EXPECT_EQ(f.redraw_delays.back(), milliseconds(300));
  f.now += milliseconds(200);
  frame_tick(f.app);
  EXPECT_EQ(f.redraw_delays.back(), milliseconds(100));
  EXPECT_TRUE(f.tasks.empty());
  f.now += milliseconds(100);
  frame_tick(f.app);
  ASSERT_EQ(f.tasks.size(), 1U);
  frame_tick(f.app);  // still checking: no second check, no verdict yet
  EXPECT_EQ(f.tasks.size(), 1U);
  EXPECT_FALSE(f.app.input_classification);
  EXPECT_EQ(folder_out_checking_line(f.app), FOLDER_OUT_CHECKING_LINE);

  f.run_checks();
  EXPECT_EQ(f.wakes, 1);
  frame_tick(f.app);
  EXPECT_EQ(f.checked, (std::vector<std::string>{export_dir}));
  EXPECT_EQ(f.app.check_key, f.app.pending_check_key);
  ASSERT_TRUE(f.app.input_classification);
  const auto* here = std::get_if<FolderVerdict::FoundHere>(&f.app.input_classification->value);
  ASSERT_NE(here, nullptr);
  EXPECT_EQ(here->contents.photos, 1U);
  // The default folder out followed the folder in, and is judged with it.
  EXPECT_EQ(f.app.settings.prep.out_dir, (f.folder / "A/Kestry-photos").string());
  EXPECT_EQ(f.app.out_verdict, "Will be created.");
  EXPECT_EQ(folder_out_checking_line(f.app), std::nullopt);
  EXPECT_EQ(out_verdict_colour(f.app), palette_for(f.app.effective_theme).slot(7));

  f.now += milliseconds(1000);
  frame_tick(f.app);
  EXPECT_TRUE(f.tasks.empty());
  EXPECT_EQ(f.checked.size(), 1U);
}

// Lets the folder checks of the current texts run to their end.
void settle_checks(Fixture& f) {
  frame_tick(f.app);
  f.now += milliseconds(300);
  frame_tick(f.app);
  f.run_checks();
  frame_tick(f.app);
}

TEST(FolderActions, TheTestDelayOfTheChecksIsAWholeNumberOfMilliseconds) {
  const struct {
    std::optional<std::string> value;
    std::optional<milliseconds> delay;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"3000", milliseconds(3000)},
      {"1", milliseconds(1)},
      {"2.5", std::nullopt},
      {"-1", std::nullopt},
      {" 300", std::nullopt},
      {"3s", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    std::map<std::string, std::string> variables;
    if (c.value) variables[FOLDER_CHECK_DELAY_VARIABLE] = *c.value;
    EXPECT_EQ(folder_check_delay(env_of(variables)), c.delay);
  }
}

TEST(FolderActions, StartFollowsTheCheckOfTheFolderIn) {
  Fixture f;
  f.folder.write("A/AUTOSOLVE/Camera1/a.jpg", "x");
  f.folder.write("A/AUTOSOLVE/Scanner1/c.las", "x");
  f.folder.mkdir("empty");
  const std::string missing = (f.folder / "gone").string();
  const auto reason = [&] {
    return start_blocking_reason(f.app.job, input_folder_text(f.app), input_check_of(f.app));
  };
  struct Case {
    std::string folder_in;
    InputCheck check;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {(f.folder / "A/AUTOSOLVE").string(), InputCheck::Usable, std::nullopt},
      {missing,
       InputCheck::NotThere,
       "That folder is not there: " + missing + ". Was the drive or network share disconnected?"},
      {(f.folder / "empty").string(),
       InputCheck::NothingInside,
       std::string(start_texts(Job::Prep).nothing_reason)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder_in);
    switch_job(f.app, Job::Prep, c.folder_in, std::nullopt);
    frame_tick(f.app);
    // Until the check has looked at the folder, Start waits for it.
    EXPECT_EQ(input_check_of(f.app), InputCheck::Pending);
    EXPECT_EQ(reason(), "Looking at that folder...");
    settle_checks(f);
    EXPECT_EQ(input_check_of(f.app), c.check);
    EXPECT_EQ(reason(), c.reason);
  }
}

TEST(FolderActions, TheStatusLineFollowsTheFolders) {
  Fixture f;
  f.folder.write("A/AUTOSOLVE/Camera1/a.jpg", "x");
  f.folder.write("A/AUTOSOLVE/Scanner1/c.las", "x");
  const std::string export_dir = (f.folder / "A/AUTOSOLVE").string();
  const std::string empty = f.folder.mkdir("empty").string();
  const std::string model = f.folder.mkdir("M/Model(1)/OBJ/Data").parent_path().parent_path();
  f.folder.write("M/Model(1)/metadata.xml", "<ModelMetadata/>");
  switch_job(f.app, Job::Prep, (f.folder / "gone").string(), std::nullopt);
  settle_checks(f);
  // Check only on a folder that is not there: refused, and said.
  start_prep_run(f.app, true);
  ASSERT_TRUE(f.app.status.has_value());
  EXPECT_TRUE(f.app.status->starts_with("That folder is not there: ")) << *f.app.status;
  const auto said = f.app.status;
  frame_tick(f.app);
  EXPECT_EQ(f.app.status, said);
  // An empty folder typed in: its own reason stands under Start, not both.
  f.type_folder_in(empty);
  frame_tick(f.app);
  EXPECT_FALSE(f.app.status.has_value());
  settle_checks(f);
  EXPECT_EQ(start_blocking_reason(f.app), std::string(start_texts(Job::Prep).nothing_reason));
  // A mesh folder: Start stands grey with the reason Check only is refused for.
  f.type_folder_in(model);
  settle_checks(f);
  const std::string mesh =
      "This looks like a mesh folder (metadata.xml and OBJ), not a photo export.";
  EXPECT_EQ(start_blocking_reason(f.app), mesh);
  start_prep_run(f.app, true);
  EXPECT_EQ(f.app.status, mesh);
  frame_tick(f.app);
  // A valid export typed in: Start is live, with nothing said under it.
  f.type_folder_in(export_dir);
  settle_checks(f);
  EXPECT_EQ(start_blocking_reason(f.app), std::nullopt);
  EXPECT_FALSE(f.app.status.has_value());

  // A status said together with the folders it speaks of stays with them.
  switch_job(f.app, Job::Ortho, model, "Mesh export found at ./Model(1)");
  settle_checks(f);
  EXPECT_EQ(f.app.status, "Mesh export found at ./Model(1)");
  // Another folder out takes it away too.
  f.app.settings.ortho.out_dir = (f.folder / "elsewhere").string();
  f.app.settings.ortho.out_is_default = false;
  frame_tick(f.app);
  EXPECT_FALSE(f.app.status.has_value());
  // While a run holds the form, nothing is taken away.
  f.app.status = "the settings were not saved: disk full";
  frame_tick(f.app);
  f.app.run = ActiveRun{f.now, std::make_unique<NoRun>(), RunKind::Orthomosaic};
  f.app.settings.ortho.out_dir = (f.folder / "third").string();
  frame_tick(f.app);
  EXPECT_EQ(f.app.status, "the settings were not saved: disk full");
}

TEST(FolderActions, ARunEndingChecksTheFoldersAgain) {
  Fixture f;
  f.folder.write("A/AUTOSOLVE/Camera1/a.jpg", "x");
  f.folder.write("A/AUTOSOLVE/Scanner1/c.las", "x");
  switch_job(f.app, Job::Prep, (f.folder / "A/AUTOSOLVE").string(), std::nullopt);
  const fs::path chosen = f.folder / "chosen";
  f.app.settings.prep.out_dir = chosen.string();
  f.app.settings.prep.out_is_default = false;
  settle_checks(f);
  ASSERT_EQ(f.app.out_verdict, "Will be created.");

  // The run created the folder out and left its log there, then was stopped: the same run
  // there adds to that log.
  f.folder.write("chosen/kestry-gui.log", "x");
  f.app.last_run = LastRun{chosen, "kestry prep"};
  finish_run(f.app, {"cancelled", 1.0, 1, RunOutcome::Cancelled});
  frame_tick(f.app);
  EXPECT_FALSE(f.app.out_verdict);
  EXPECT_EQ(input_check_of(f.app), InputCheck::Pending);
  settle_checks(f);
  EXPECT_EQ(f.app.out_verdict,
            "Holds only the log of an earlier run, which the next run adds to. Fine.");
  EXPECT_FALSE(f.app.out_refusal);
  EXPECT_EQ(f.checked.size(), 2U);
}

// During the window's own run, whatever the job, the line under the folder out says that run
// is writing there, not that the folder already holds files or that another run holds it.
TEST(FolderActions, TheOwnRunsFolderOutSaysItIsBeingWritten) {
  for (const Job job : {Job::Ortho, Job::Combine, Job::Prep}) {
    Fixture f;
    SCOPED_TRACE(job_key(job));
    f.app.job = job;
    const fs::path out = f.folder / "out";
    f.folder.write("out/ortho.tif.part", "x");
    FolderFields fields = folder_fields(f.app.settings, job);
    fields.folder_in = (f.folder / "in").string();
    fields.folder_out = out.string();
    const std::string key = check_key_of(job, fields.folder_in, fields.folder_out);
    const FolderCheckOutcome has_files{
        std::nullopt, screen_out_verdict(job, fields.folder_in, fields.folder_out), {}};
    ASSERT_NE(has_files.out.number, 12);
    apply_folder_check_outcome(f.app, key, has_files);
    EXPECT_NE(f.app.out_verdict, OWN_RUN_WRITES_FOLDER_TEXT);

    f.app.last_run = LastRun{out, "the command", job};
    f.app.run = ActiveRun{f.now, std::make_unique<NoRun>(), RunKind::Orthomosaic};
    apply_folder_check_outcome(f.app, key, has_files);
    EXPECT_EQ(f.app.out_verdict, OWN_RUN_WRITES_FOLDER_TEXT);
    EXPECT_FALSE(f.app.out_refusal);
  }
}

// The checks look at the folders again while the texts stay as they are: a folder out emptied,
// then taken by a run, changes what stands under it and whether Start is grey, with no field
// edited. Their colour follows the theme on show.
TEST(FolderActions, TheChecksFollowTheFoldersAndTheTheme) {
  Fixture f;
  f.folder.write("A/AUTOSOLVE/Camera1/a.jpg", "x");
  f.folder.write("A/AUTOSOLVE/Scanner1/c.las", "x");
  const fs::path chosen = f.folder / "chosen";
  f.folder.write("chosen/notes.txt", "the user's");
  f.app.settings.theme = ThemeChoice::Dark;
  switch_job(f.app, Job::Prep, (f.folder / "A/AUTOSOLVE").string(), std::nullopt);
  f.app.settings.prep.out_dir = chosen.string();
  f.app.settings.prep.out_is_default = false;
  f.app.settings.prep.images = "copy";
  settle_checks(f);
  ASSERT_EQ(f.app.out_verdict, OUT_HAS_FILES_TEXT);
  EXPECT_EQ(start_blocking_reason(f.app), std::string(OUT_HAS_FILES_TEXT));
  EXPECT_EQ(out_verdict_colour(f.app), palette_for(Theme::Dark).slot(2));
  f.app.settings.theme = ThemeChoice::Light;
  frame_tick(f.app);
  EXPECT_EQ(out_verdict_colour(f.app), palette_for(Theme::Light).slot(2));
  EXPECT_NE(palette_for(Theme::Light).slot(2), palette_for(Theme::Dark).slot(2));

  fs::remove(chosen / "notes.txt");
  f.now += milliseconds(1900);
  frame_tick(f.app);
  EXPECT_TRUE(f.tasks.empty());
  f.now += milliseconds(100);
  frame_tick(f.app);
  ASSERT_EQ(f.tasks.size(), 1U);
  EXPECT_EQ(f.app.out_verdict, OUT_HAS_FILES_TEXT);  // standing while it is looked at again
  f.run_checks();
  frame_tick(f.app);
  EXPECT_EQ(f.app.out_verdict, "Exists and is empty. Fine.");
  EXPECT_EQ(start_blocking_reason(f.app), std::nullopt);

  auto held = lock_folder(chosen);
  ASSERT_TRUE(held.has_value());
  f.now += milliseconds(2000);
  frame_tick(f.app);
  f.run_checks();
  frame_tick(f.app);
  // The lock's holder is this test's process: named as what it is.
  const std::string held_text = fmt::format(
      "A process ({}) that is not a Kestry run holds a lock on this folder. Wait for it to let "
      "go of it, or pick another folder.",
      ::getpid());
  EXPECT_EQ(f.app.out_verdict, held_text);
  EXPECT_EQ(start_blocking_reason(f.app), held_text);
  start_prep_run(f.app, false);
  EXPECT_FALSE(f.app.run.has_value());
  EXPECT_EQ(f.app.status, held_text);

  // The holder lets go: the next look finds the folder free, and the refusal of the press goes
  // with the grey, so that no amber line says "wait" under a Start that may be pressed.
  held = std::unexpected(std::error_code());
  f.now += milliseconds(2000);
  frame_tick(f.app);
  f.run_checks();
  frame_tick(f.app);
  EXPECT_EQ(f.app.out_verdict, "Exists and is empty. Fine.");
  EXPECT_EQ(start_blocking_reason(f.app), std::nullopt);
  EXPECT_EQ(f.app.status, std::nullopt);
  // A line that is no holder's stays through the same look.
  f.app.status = "the settings were not saved: disk full";
  f.now += milliseconds(2000);
  frame_tick(f.app);
  f.run_checks();
  frame_tick(f.app);
  EXPECT_EQ(f.app.status, "the settings were not saved: disk full");
}

// The texts of a held folder, and no other, are known for what they are.
TEST(FolderActions, HeldFolderTextsAreKnown) {
  TestFolder folder("kestry-held-texts");
  const fs::path out = folder.mkdir("out");
  auto held = lock_folder(out);
  ASSERT_TRUE(held.has_value());
  const auto text = folder_held_by_run(out);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(is_held_folder_text(*text));
  EXPECT_TRUE(is_held_folder_text(RUN_HOLDS_FOLDER_TEXT));
  EXPECT_FALSE(is_held_folder_text(OUT_HAS_FILES_TEXT));
  EXPECT_FALSE(is_held_folder_text(OUT_NOT_WRITABLE_TEXT));
}

TEST(FolderActions, AStaleCheckIsNeverShown) {
  Fixture f;
  switch_job(f.app, Job::Prep, (f.folder / "one").string(), std::nullopt);
  frame_tick(f.app);
  f.now += milliseconds(300);
  frame_tick(f.app);
  ASSERT_EQ(f.tasks.size(), 1U);
  f.type_folder_in((f.folder / "two").string());  // typed while the first check runs
  frame_tick(f.app);
  f.run_checks();
  EXPECT_EQ(f.wakes, 0);  // the stale check wakes nobody
  frame_tick(f.app);
  EXPECT_FALSE(f.app.input_classification);
  f.now += milliseconds(300);
  frame_tick(f.app);
  f.run_checks();
  frame_tick(f.app);
  ASSERT_TRUE(f.app.input_classification);
  EXPECT_EQ(f.app.input_classification->value.index(), 5U);  // NotThere: "two"
  EXPECT_EQ(f.checked.back(), (f.folder / "two").string());
}

TEST(FolderActions, TheHomeScreenClearsTheChecks) {
  Fixture f;
  switch_job(f.app, Job::Ortho, (f.folder / "x").string(), std::nullopt);
  frame_tick(f.app);
  f.now += milliseconds(300);
  frame_tick(f.app);
  f.run_checks();
  frame_tick(f.app);
  ASSERT_TRUE(f.app.out_verdict);
  f.app.job = Job::None;
  frame_tick(f.app);
  EXPECT_TRUE(f.app.check_key.empty() && f.app.pending_check_key.empty());
  EXPECT_FALSE(f.app.out_verdict || f.app.input_classification || f.app.pending_check_since);
}

TEST(FolderActions, TheFolderOutFollowsTheFolderInUntilChosen) {
  Fixture f;
  f.folder.mkdir("A/AUTOSOLVE");
  f.folder.mkdir("B/AUTOSOLVE");
  const std::string a = (f.folder / "A/AUTOSOLVE").string();
  const std::string b = (f.folder / "B/AUTOSOLVE").string();
  Form& form = f.app.settings.prep;

  set_input_folder(f.app, Job::Prep, a);
  EXPECT_EQ(form.out_dir, (f.folder / "A/Kestry-photos").string());
  EXPECT_TRUE(form.out_is_default);

  // A folder out typed by hand stays while the same folder in is set again...
  form.out_dir = "/somewhere/else";
  form.out_is_default = false;
  set_input_folder(f.app, Job::Prep, " " + a + "/ ");
  EXPECT_EQ(form.out_dir, "/somewhere/else");
  EXPECT_FALSE(form.out_is_default);
  EXPECT_EQ(form.export_dir, " " + a + "/ ");  // stored as received
  // ...and when another folder in is typed: the user chose where the run writes.
  set_input_folder(f.app, Job::Prep, b);
  EXPECT_EQ(form.out_dir, "/somewhere/else");
  EXPECT_FALSE(form.out_is_default);
  // A folder out a stopped run kept for itself gives way to another folder in, which makes the
  // folder out the default again.
  f.app.run_kept_out = kept_out_key(Job::Prep, form.out_dir);
  set_input_folder(f.app, Job::Prep, a);
  EXPECT_EQ(form.out_dir, (f.folder / "A/Kestry-photos").string());
  EXPECT_TRUE(form.out_is_default);
  EXPECT_FALSE(f.app.run_kept_out.has_value());
  set_input_folder(f.app, Job::Prep, b);
  EXPECT_EQ(form.out_dir, (f.folder / "B/Kestry-photos").string());
  EXPECT_TRUE(form.out_is_default);

  // Emptied by hand while chosen by hand: the next frame fills in the default again, which is
  // the window's default again and follows the next folder in; so does one emptied as another
  // folder in is set.
  f.app.job = Job::Prep;
  form.out_is_default = false;
  form.out_dir = " ";
  frame_tick(f.app);
  EXPECT_EQ(form.out_dir, (f.folder / "B/Kestry-photos").string());
  EXPECT_TRUE(form.out_is_default);
  set_input_folder(f.app, Job::Prep, a);
  EXPECT_EQ(form.out_dir, (f.folder / "A/Kestry-photos").string());
  form.out_is_default = false;
  form.out_dir.clear();
  set_input_folder(f.app, Job::Prep, a);
  EXPECT_EQ(form.out_dir, (f.folder / "A/Kestry-photos").string());
  EXPECT_TRUE(form.out_is_default);
  set_input_folder(f.app, Job::Prep, b);
  EXPECT_EQ(form.out_dir, (f.folder / "B/Kestry-photos").string());

  // After a run filled the default folder, a cleared key moves the default on.
  f.folder.write("B/Kestry-photos/README.txt", "x");
  form.out_is_default = true;
  frame_tick(f.app);
  EXPECT_EQ(form.out_dir, (f.folder / "B/Kestry-photos").string());  // once per change only
  f.app.default_out_key.reset();
  frame_tick(f.app);
  EXPECT_EQ(form.out_dir, (f.folder / "B/Kestry-photos-2").string());
}

// The Prep form's raw capture follows its folder in: to the one capture beside the new export,
// read, else to none (the box unticked), so that the last site's capture is never read with the
// next site's export. What is found decides it alone: whatever the form held before, and whether
// the folder was picked or typed a character at a time, the same folder in gives the same line.
TEST(FolderActions, TheRawCaptureIsTheSameWhateverCameBeforeAndHoweverNamed) {
  Fixture f;
  f.site_export("A", "RAW");
  f.site_export("B");
  f.folder.mkdir("B/notes");
  f.site_export("C");
  f.folder.write("C/raw-1/INFO/info.json", "{}");
  f.folder.write("C/raw-2/info.json", "{}");
  // D's one capture beside it holds an info.json that does not read.
  f.site_export("D");
  f.folder.write("D/raw/INFO/info.json", "{");
  const auto in = [&](const char* site) { return (f.folder / site / "AUTOSOLVE").string(); };
  const std::string a_raw = (f.folder / "A/RAW").string();
  Form& form = f.app.settings.prep;
  struct Before {
    const char* what;
    std::string export_dir;
    std::string raw_dir;
    bool use_raw;
  };
  const Before befores[] = {
      {"the last site's capture read", "/last/site/AUTOSOLVE", "/last/site/RAW", true},
      {"a capture named, not ticked", "/last/site/AUTOSOLVE", "/last/site/RAW", false},
      {"none", "", "", false},
      {"the folder without a capture", in("B"), "", false},
  };
  struct After {
    std::string folder_in;
    RawCaptureField raw;
    std::string says;
  };
  const After afters[] = {
      {in("A"), {a_raw, true}, "Raw capture: reads " + a_raw + " (More options)."},
      {in("B"), {"", false}, "Raw capture: none (More options)."},
      // Two, each taken by the run's checks: none chosen, and the line says why.
      {in("C"),
       {"", false},
       "Raw capture: none read: 2 raw captures beside the export, " +
           (f.folder / "C/raw-1").string() + " and " + (f.folder / "C/raw-2").string() +
           ", are each this scan's by the run's checks: choose the one recorded with this scan "
           "(More options)."},
      {in("D"),
       {"", false},
       "Raw capture: none read: " + (f.folder / "D/raw").string() +
           ", beside the export, is no capture a run reads (" +
           (f.folder / "D/raw/INFO/info.json").string() +
           ": json: EOF while parsing an object at line 1 column 1). Choose this scan's capture, "
           "if you have it (More options)."},
  };
  for (const Before& before : befores) {
    for (const After& after : afters) {
      for (const FolderNamed named : {FolderNamed::Picked, FolderNamed::Typed}) {
        SCOPED_TRACE(fmt::format("{} before {}, {}",
                                 before.what,
                                 after.folder_in,
                                 named == FolderNamed::Picked ? "picked" : "typed"));
        form.export_dir = before.export_dir;
        form.raw_dir = before.raw_dir;
        form.use_raw = before.use_raw;
        if (named == FolderNamed::Picked) {
          set_input_folder(f.app, Job::Prep, after.folder_in, FolderNamed::Picked);
        } else {
          // Typed into an emptied field, one character at a time: each text on the way is a
          // folder in of its own, most of them no folder at all.
          for (std::size_t n = 0; n <= after.folder_in.size(); ++n) {
            set_input_folder(f.app, Job::Prep, after.folder_in.substr(0, n));
          }
        }
        settle_export_judgement(f.app);
        EXPECT_EQ((RawCaptureField{form.raw_dir, form.use_raw}), after.raw);
        EXPECT_EQ(raw_capture_text(f.app), after.says);
      }
    }
  }
}

// The same folder typed again (a trailing slash, blanks) leaves the capture as the user set it;
// picked again, the folder is looked at again: a capture copied beside it since is read, and
// one taken away since is cleared, not kept under that export or the next.
TEST(FolderActions, TheRawCaptureFollowsAFolderPickedAgain) {
  Fixture f;
  f.site_export("A");
  f.site_export("B");
  const auto in = [&](const char* site) { return (f.folder / site / "AUTOSOLVE").string(); };
  const std::string a_raw = (f.folder / "A/RAW").string();
  Form& form = f.app.settings.prep;
  struct Step {
    const char* what;
    std::function<void()> act;
    RawCaptureField raw;
  };
  const auto pick = [&](const std::string& folder) {
    return [&f, folder] {
      set_input_folder(f.app, Job::Prep, folder, FolderNamed::Picked);
      settle_export_judgement(f.app);
    };
  };
  const auto type = [&](const std::string& folder) {
    return [&f, folder] {
      set_input_folder(f.app, Job::Prep, folder);
      settle_export_judgement(f.app);
    };
  };
  const Step steps[] = {
      {"A picked, no capture beside it", pick(in("A")), {"", false}},
      {"the capture copied beside A",
       [&] { f.folder.write("A/RAW/INFO/info.json", "{}"); },
       {"", false}},
      {"A picked again", pick(in("A")), {a_raw, true}},
      {"the box unticked by hand", [&] { form.use_raw = false; }, {a_raw, false}},
      {"A typed again, with a slash", type(" " + in("A") + "/ "), {a_raw, false}},
      {"A picked again", pick(in("A")), {a_raw, true}},
      {"the capture taken away", [&] { fs::remove_all(f.folder / "A/RAW"); }, {a_raw, true}},
      {"A picked again", pick(in("A")), {"", false}},
      {"the capture back, A picked",
       [&] {
         f.folder.write("A/RAW/INFO/info.json", "{}");
         pick(in("A"))();
       },
       {a_raw, true}},
      {"the capture taken away, B picked",
       [&] {
         fs::remove_all(f.folder / "A/RAW");
         pick(in("B"))();
       },
       {"", false}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ((RawCaptureField{form.raw_dir, form.use_raw}), step.raw);
  }
  // Chosen from the home screen or dropped, a folder is picked too.
  f.site_export("A", "RAW");
  switch_job(f.app, Job::Prep, in("A"), std::nullopt);
  settle_export_judgement(f.app);
  EXPECT_EQ((RawCaptureField{form.raw_dir, form.use_raw}), (RawCaptureField{a_raw, true}));
  form.use_raw = false;
  switch_job(f.app, Job::Prep, in("A"), std::nullopt);
  settle_export_judgement(f.app);
  EXPECT_TRUE(form.use_raw);
  // Carried along by the job row from another job, the folder is not named again.
  form.use_raw = false;
  f.app.job = Job::Ortho;
  f.app.settings.ortho.in_dir = in("A");
  apply_pending_switch(f.app, PendingSwitch{Job::Prep, std::nullopt});
  settle_export_judgement(f.app);
  EXPECT_EQ(f.app.job, Job::Prep);
  EXPECT_FALSE(form.use_raw);
}

// A re-checked package's own export: the capture its manifest records, where it lies now,
// before the one beside the export; another export than the package's: the one beside it. The
// recorded capture gone, the box stays ticked with no folder named, for the user to name where
// it lies: the capture the field held for the last export is not kept.
TEST(FolderActions, TheRawCaptureOfAReCheckedPackageIsItsRecordedOne) {
  Fixture f;
  f.site_export("A", "RAW");
  f.site_export("B");
  f.site_export("E", "RAW");
  const auto in = [&](const char* site) { return (f.folder / site / "AUTOSOLVE").string(); };
  Form& form = f.app.settings.prep;
  f.folder.write("elsewhere/capture/INFO/info.json", "{}");
  // The package's export is known by its scan: A's station table, as the run read it.
  const std::string table = station_table("0001");
  f.folder.write("A/AUTOSOLVE/Camera1/" + SITE_TABLE_NAME, table);
  PackageOrigin opened;
  opened.package = f.folder / "A/package";
  opened.record.export_.absolute_path = f.folder / "A/AUTOSOLVE";
  opened.record.export_.project_name = std::string(SITE_PROJECT);
  opened.record.export_.sha256_of_every_file_read.emplace_back(
      f.folder / "A/AUTOSOLVE/Camera1" / SITE_TABLE_NAME, sha256_hex(table));
  opened.record.run_options.raw_dir = f.folder / "elsewhere/capture";
  opened.record.export_.sha256_of_every_file_read.emplace_back(
      f.folder / "elsewhere/capture/INFO/info.json", std::string(64, '0'));
  f.app.recheck_opened_out = opened;
  set_input_folder(f.app, Job::Prep, in("B"));
  settle_export_judgement(f.app);
  EXPECT_EQ((RawCaptureField{form.raw_dir, form.use_raw}), (RawCaptureField{}));
  set_input_folder(f.app, Job::Prep, in("A"));
  settle_export_judgement(f.app);
  EXPECT_EQ((RawCaptureField{form.raw_dir, form.use_raw}),
            (RawCaptureField{(f.folder / "elsewhere/capture").string(), true}));
  set_input_folder(f.app, Job::Prep, in("E"));
  settle_export_judgement(f.app);
  EXPECT_EQ((RawCaptureField{form.raw_dir, form.use_raw}),
            (RawCaptureField{(f.folder / "E/RAW").string(), true}));
  std::filesystem::remove_all(f.folder / "elsewhere");
  set_input_folder(f.app, Job::Prep, in("A"));
  settle_export_judgement(f.app);
  EXPECT_EQ((RawCaptureField{form.raw_dir, form.use_raw}), (RawCaptureField{"", true}));
  EXPECT_EQ(raw_capture_text(form),
            "Raw capture: ticked, but no folder named: name the raw capture folder, or untick it "
            "(More options).");
}

// The captures beside an export are judged off the window's thread, each log read whole: until
// the judgement is made the raw capture line says it is being read, the form reads none, and
// Make the package and Check only wait for it. A judgement made for a folder in named before
// is never shown for the one named since, and a capture the user set meanwhile stands.
TEST(FolderActions, TheRawCaptureIsJudgedOffTheWindowsThreadForTheFolderInOnShow) {
  Fixture f;
  for (const char* site : {"A", "B"}) {
    f.site_export(site, "RAW");
    f.folder.write(std::string(site) + "/AUTOSOLVE/Camera1/a.jpg", "x");
    f.folder.write(std::string(site) + "/AUTOSOLVE/Scanner1/c.las", "x");
  }
  const auto in = [&](const char* site) { return (f.folder / site / "AUTOSOLVE").string(); };
  const auto raw = [&](const char* site) { return (f.folder / site / "RAW").string(); };
  Form& form = f.app.settings.prep;
  form = Form{};
  form.targets = {"gis"};
  form.masks = "none";
  form.raw_dir = "/last/site/RAW";
  form.use_raw = true;
  const std::string checking =
      "Raw capture: checking the captures beside the export... (More options).";
  const auto pick = [&](const char* site) {
    switch_job(f.app, Job::Prep, in(site), std::nullopt);
    frame_tick(f.app);
    f.now += milliseconds(300);
    frame_tick(f.app);
  };
  // Picked: the last site's capture is gone at once; this one's is still to be judged.
  pick("A");
  ASSERT_EQ(f.judgements.size(), 1U);
  EXPECT_EQ((RawCaptureField{form.raw_dir, form.use_raw}), (RawCaptureField{}));
  EXPECT_EQ(raw_capture_text(f.app), checking);
  f.run_folder_checks();
  frame_tick(f.app);
  EXPECT_EQ(input_check_of(f.app), InputCheck::Usable);
  EXPECT_EQ(start_blocking_reason(f.app), std::string(RAW_CAPTURE_CHECKING_WAIT));
  start_prep_run(f.app, true);
  EXPECT_FALSE(f.app.run.has_value());
  EXPECT_EQ(f.app.status, std::string(RAW_CAPTURE_CHECKING_WAIT));
  // Frames drawn meanwhile judge nothing again.
  frame_tick(f.app);
  EXPECT_EQ(f.judgements.size(), 1U);

  // B picked before A's judgement is made: A's, made late, is never shown for B.
  pick("B");
  ASSERT_EQ(f.judgements.size(), 2U);
  f.judgements.front()();
  frame_tick(f.app);
  EXPECT_EQ((RawCaptureField{form.raw_dir, form.use_raw}), (RawCaptureField{}));
  EXPECT_EQ(raw_capture_text(f.app), checking);
  f.judgements.back()();
  frame_tick(f.app);
  EXPECT_EQ((RawCaptureField{form.raw_dir, form.use_raw}), (RawCaptureField{raw("B"), true}));
  EXPECT_EQ(raw_capture_text(f.app), "Raw capture: reads " + raw("B") + " (More options).");
  f.run_folder_checks();
  frame_tick(f.app);
  EXPECT_EQ(start_blocking_reason(f.app), std::nullopt);

  // A capture the user names while the judgement is made is theirs.
  f.judgements.clear();
  pick("A");
  ASSERT_EQ(f.judgements.size(), 1U);
  form.use_raw = true;
  form.raw_dir = "/mine/RAW";
  EXPECT_EQ(raw_capture_text(f.app), "Raw capture: reads /mine/RAW (More options).");
  f.judgements.front()();
  frame_tick(f.app);
  EXPECT_EQ((RawCaptureField{form.raw_dir, form.use_raw}), (RawCaptureField{"/mine/RAW", true}));
}

// The line under "2. Folder out" says a new folder is made next to the export only where that is
// so: the form's own proposal, with nothing there yet. A folder out chosen by hand, or a proposal
// the checks find a folder at, is named for what it is for.
TEST(FolderActions, TheFolderOutCaptionIsTrueOfTheFolderOut) {
  Fixture f;
  f.folder.mkdir("A/AUTOSOLVE");
  f.folder.mkdir("B/AUTOSOLVE");
  f.folder.mkdir("B/Kestry-photos");
  const std::string_view proposed =
      "A new folder next to your export. Created when you press the button.";
  const std::string_view what_for = "The folder Kestry writes the package into.";
  f.app.job = Job::Prep;
  Form& form = f.app.settings.prep;
  struct Case {
    std::string folder_in;
    std::optional<std::string> by_hand;  // the folder out typed after the folder in
    std::string_view before_check;
    std::string_view after_check;
  };
  const Case cases[] = {
      {(f.folder / "A/AUTOSOLVE").string(), std::nullopt, proposed, proposed},
      // An empty folder of the default's name is proposed, and used as it is.
      {(f.folder / "B/AUTOSOLVE").string(), std::nullopt, proposed, what_for},
      {(f.folder / "A/AUTOSOLVE").string(), (f.folder / "A/new").string(), what_for, what_for},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder_in);
    set_input_folder(f.app, Job::Prep, c.folder_in);
    if (c.by_hand) {
      form.out_dir = *c.by_hand;
      form.out_is_default = false;
    }
    frame_tick(f.app);
    EXPECT_EQ(folder_out_caption_of(f.app), c.before_check);
    settle_checks(f);
    EXPECT_EQ(folder_out_caption_of(f.app), c.after_check);
  }
  f.app.job = Job::Ortho;
  set_input_folder(f.app, Job::Ortho, (f.folder / "A/AUTOSOLVE").string());
  settle_checks(f);
  EXPECT_EQ(folder_out_caption_of(f.app),
            "A new folder next to your mesh. Created when you press the button.");
  f.app.settings.ortho.out_dir = (f.folder / "B/Kestry-photos").string();
  f.app.settings.ortho.out_is_default = false;
  EXPECT_EQ(folder_out_caption_of(f.app),
            "The folder Kestry writes the orthomosaic and its height map into.");
}

TEST(FolderActions, OpenFolderGoesToTheJobTheFolderServes) {
  Fixture f;
  f.folder.mkdir("job/AUTOSOLVE/Camera1");
  for (const char* model : {"Model", "Model(1)", "Model(2)"}) {
    f.folder.write(std::string("job/AUTOSOLVE/") + model + "/metadata.xml", "x");
    f.folder.mkdir(std::string("job/AUTOSOLVE/") + model + "/OBJ");
  }
  f.folder.mkdir("plain/AUTOSOLVE/Camera1");
  f.folder.write("both/metadata.xml", "x");
  f.folder.mkdir("both/OBJ");
  f.folder.mkdir("both/Camera1");

  // A photo export with meshes opens the newest mesh for Ortho, from the home screen too.
  open_folder(f.app, f.folder / "job", Job::None);
  EXPECT_EQ(f.app.job, Job::Ortho);
  EXPECT_EQ(f.app.settings.ortho.in_dir, (f.folder / "job/AUTOSOLVE/Model(2)").string());
  EXPECT_EQ(f.app.status,
            "Mesh export found at ./AUTOSOLVE/Model(2) - the best orthomosaic comes from the "
            "mesh, not the photos. Prep photos is one click away, under \"or choose a different "
            "job:\" above.");
  EXPECT_EQ(f.app.settings.last_mode, "ortho");

  // Asked for Prep, the same export opens for Prep.
  open_folder(f.app, f.folder / "job/AUTOSOLVE", Job::Prep);
  EXPECT_EQ(f.app.job, Job::Prep);
  EXPECT_EQ(f.app.settings.prep.export_dir, (f.folder / "job/AUTOSOLVE").string());
  EXPECT_FALSE(f.app.status);

  open_folder(f.app, f.folder / "plain", Job::None);
  EXPECT_EQ(f.app.settings.prep.export_dir, (f.folder / "plain/AUTOSOLVE").string());
  EXPECT_EQ(f.app.status,
            "You picked plain; the AUTOSOLVE folder inside it is the one Kestry uses.");

  // A Model folder picked for Combine stays on Combine.
  open_folder(f.app, f.folder / "job/AUTOSOLVE/Model(1)", Job::Combine);
  EXPECT_EQ(f.app.job, Job::Combine);
  EXPECT_EQ(f.app.settings.combine.in_dir, (f.folder / "job/AUTOSOLVE/Model(1)").string());

  f.app.job = Job::None;
  open_folder(f.app, f.folder / "both", Job::None);
  EXPECT_EQ(f.app.pending_choice, f.folder / "both");
  EXPECT_EQ(f.app.job, Job::None);

  open_folder(f.app, f.folder / "gone", Job::None);
  EXPECT_EQ(f.app.home_status,
            "That folder is not there: " + (f.folder / "gone").string() +
                ". Was the drive or network share disconnected?");
  open_folder(f.app, f.folder / "job/AUTOSOLVE/Camera1", Job::None);
  EXPECT_EQ(f.app.home_status,
            "Kestry does not recognise " + (f.folder / "job/AUTOSOLVE/Camera1").string() +
                ". It looks for a folder with Camera1, Camera2 and Scanner1 (photos), or "
                "metadata.xml and OBJ (mesh). Open the folder in your file manager and pick the "
                "one that looks like a card below.");
}

TEST(FolderActions, DroppedItems) {
  Fixture f;
  f.folder.write("Model/metadata.xml", "x");
  f.folder.mkdir("Model/OBJ");
  // A dropped metadata.xml opens the folder that holds it.
  f.app.dropped_item = f.folder / "Model/metadata.xml";
  frame_tick(f.app);
  EXPECT_FALSE(f.app.dropped_item);
  EXPECT_EQ(f.app.job, Job::Ortho);
  EXPECT_EQ(f.app.settings.ortho.in_dir, (f.folder / "Model").string());

  // During a run a drop changes nothing but the status line.
  f.app.run = ActiveRun{{}, std::make_unique<NoRun>()};
  f.app.dropped_item = f.folder.path();
  frame_tick(f.app);
  EXPECT_EQ(f.app.job, Job::Ortho);
  EXPECT_EQ(f.app.status, "Stop or finish the current job before picking another folder.");
}

TEST(FolderActions, PendingSwitches) {
  Fixture f;
  f.folder.mkdir("Model/OBJ");
  switch_job(f.app, Job::Prep, (f.folder / "Model").string(), std::nullopt);
  // The job row takes the folder in along.
  apply_pending_switch(f.app, {Job::Ortho, std::nullopt});
  EXPECT_EQ(f.app.job, Job::Ortho);
  EXPECT_EQ(f.app.settings.ortho.in_dir, (f.folder / "Model").string());
  // With an empty folder in, the chosen job keeps its own.
  f.app.settings.ortho.in_dir = "  ";
  f.app.settings.combine.in_dir = "/kept";
  apply_pending_switch(f.app, {Job::Combine, std::nullopt});
  EXPECT_EQ(f.app.job, Job::Combine);
  EXPECT_EQ(f.app.settings.combine.in_dir, "/kept");
  // An offer names its folder.
  apply_pending_switch(f.app, {Job::Prep, fs::path("/x/AUTOSOLVE")});
  EXPECT_EQ(f.app.job, Job::Prep);
  EXPECT_EQ(f.app.settings.prep.export_dir, "/x/AUTOSOLVE");
  apply_pending_switch(f.app, {});
  EXPECT_EQ(f.app.job, Job::Prep);
}

}  // namespace
}  // namespace kestry
