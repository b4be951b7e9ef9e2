/*
 * Drives the home screen's decisions on real App objects without a window. Each App takes its
 * settings folder from an APPDATA entry in a made-up environment: a temporary folder where saves
 * should work, an empty text where they should fail. The tests act through the same functions the
 * screen calls, or through frame_tick where the effect belongs to a frame, then check the App's
 * fields and, where saving matters, the settings file. give_last_run and expect_no_last_run work
 * as a pair to show whether the report of a run was cleared.
 */
#include "app/home_screen.h"

#include "app/folder_actions.h"
#include "base/json.h"
#include "base/test_support.h"
#include "runner/gui_test_support.h"

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::env_of;
using testing::file_text;
using testing::TestFolder;

// With this environment the settings file is Kestry/gui-settings.json below the test folder, so
// two Apps made from one folder share their settings, as after a restart.
App app_in(const TestFolder& folder) {
  return make_app(AppServices{env_of({{"APPDATA", folder.path().string()}}), {}, {}});
}

// No settings folder: every write fails.
App app_without_settings_folder() {
  return make_app(AppServices{env_of({{"APPDATA", ""}}), {}, {}});
}

class IdleRun : public RunHandle {
 public:
  [[nodiscard]] std::vector<RunEvent> poll() override { return {}; }
  void request_stop() override {}
  [[nodiscard]] bool stop_requested() const override { return false; }
  [[nodiscard]] const std::filesystem::path& out_dir() const override { return out_dir_; }

 private:
  std::filesystem::path out_dir_;
};

// A view with something of a finished run in it.
void give_last_run(App& app) {
  // Each value differs from the one a cleared App has, so expect_no_last_run cannot pass by
  // chance.
  app.run_view.last_line = "PASS";
  app.finished = run_event::Finished{};
  app.run_panel_tab = 3;
}

void expect_no_last_run(const App& app) {
  EXPECT_TRUE(app.run_view.last_line.empty());
  EXPECT_FALSE(app.finished.has_value());
  EXPECT_EQ(app.run_panel_tab, 0);
}

TEST(HomeScreen, RecentFoldersFollowTheThreeFoldersIn) {
  TestFolder folder("kestry-home");
  std::filesystem::create_directories(folder / "model");
  std::filesystem::create_directories(folder / "export");
  const std::string model = (folder / "model").string();
  const std::string exported = (folder / "export").string();
  const std::string gone = (folder / "gone").string();

  struct Case {
    const char* name;
    std::string ortho, prep, combine;
    std::vector<RecentFolder> expected;
  };
  // The expected entries hold the trimmed folder, its job and whether it exists. In the case with
  // blanks, the ortho text trims to nothing and gives no entry, while the prep text loses its
  // blanks and is found on disk. One folder used in two forms gives two entries, since each leads
  // to a different job.
  const std::vector<Case> cases = {
      {"all empty", "", "", "", {}},
      {"only Combine", "", "", model, {{model, Job::Combine, true}}},
      {"one folder in two forms",
       model,
       "",
       model,
       {{model, Job::Ortho, true}, {model, Job::Combine, true}}},
      {"blanks count as empty, blanks around are dropped",
       "  \t ",
       "  " + exported + " ",
       "",
       {{exported, Job::Prep, true}}},
      {"the order of the cards, a missing folder kept",
       gone,
       exported,
       model,
       {{gone, Job::Ortho, false}, {exported, Job::Prep, true}, {model, Job::Combine, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh App for each case: the list is rebuilt only when the texts differ from the last ones
    // seen, so a shared App would carry state from case to case.
    App app = app_in(folder);
    app.settings.ortho.in_dir = c.ortho;
    app.settings.prep.export_dir = c.prep;
    app.settings.combine.in_dir = c.combine;
    refresh_recent_folders(app);
    EXPECT_EQ(app.recent_folders, c.expected);
  }
}

TEST(HomeScreen, RecentFoldersAreReadOncePerChangeOfTheTexts) {
  TestFolder folder("kestry-home");
  std::filesystem::create_directories(folder / "model");
  App app = app_in(folder);
  app.settings.ortho.in_dir = (folder / "model").string();
  // The first frame sees a new text, so it looks at the disk and finds the folder.
  frame_tick(app);
  ASSERT_EQ(app.recent_folders.size(), 1U);
  EXPECT_TRUE(app.recent_folders[0].exists);

  // The folder is gone from disk but the text naming it is the same, so the next frame keeps the
  // old answer, true.
  std::filesystem::rename(folder / "model", folder / "renamed");
  frame_tick(app);
  EXPECT_TRUE(app.recent_folders[0].exists);

  app.settings.prep.export_dir = " ";  // still empty once trimmed: nothing changes
  frame_tick(app);
  EXPECT_TRUE(app.recent_folders[0].exists);

  // A change in one form rebuilds the whole list. That is when the renamed ortho folder is finally
  // seen to be missing, while the new combine folder exists.
  app.settings.combine.in_dir = (folder / "renamed").string();
  frame_tick(app);
  ASSERT_EQ(app.recent_folders.size(), 2U);
  EXPECT_FALSE(app.recent_folders[0].exists);
  EXPECT_TRUE(app.recent_folders[1].exists);

  // Not while a job screen shows.
  app.job = Job::Prep;
  // If the list were rebuilt now, it would shrink to the ortho entry alone; two entries show that
  // the frame left it as it was.
  app.settings.combine.in_dir.clear();
  frame_tick(app);
  EXPECT_EQ(app.recent_folders.size(), 2U);
}

TEST(HomeScreen, ChoosingACardOpensItsJobAsItWas) {
  TestFolder folder("kestry-home");
  App app = app_in(folder);
  app.settings.combine.in_dir = "/earlier/Model";
  app.settings.combine.out_dir = "/earlier/Kestry-mesh";
  app.home_status = "a message under the introduction";
  app.status = "an old status";
  give_last_run(app);

  // Only the job, last_mode and what the last run left behind may change; the folders typed
  // earlier must survive.
  choose_card(app, Job::Combine);
  EXPECT_EQ(app.job, Job::Combine);
  EXPECT_EQ(app.settings.last_mode, "combine");
  EXPECT_EQ(app.settings.combine.in_dir, "/earlier/Model");
  EXPECT_EQ(app.settings.combine.out_dir, "/earlier/Kestry-mesh");
  EXPECT_FALSE(app.home_status.has_value());
  EXPECT_FALSE(app.status.has_value());
  expect_no_last_run(app);
  // The choice of a card is not saved by itself, so no settings file has appeared.
  EXPECT_FALSE(std::filesystem::exists(folder / "Kestry" / "gui-settings.json"));
}

TEST(HomeScreen, CardTablesInCardOrder) {
  const auto cards = job_cards();
  ASSERT_EQ(cards.size(), 3U);
  EXPECT_EQ(cards[0].job, Job::Ortho);
  EXPECT_EQ(cards[1].job, Job::Prep);
  EXPECT_EQ(cards[2].job, Job::Combine);
  // Each level of the folder picture is indented by two more blanks.
  EXPECT_EQ(cards[2].picture, "Model\n  metadata.xml\n  OBJ\n    Data\n      Tile_+001_+001");
  EXPECT_EQ(job_short_name(Job::Combine), "Combine mesh");
  EXPECT_EQ(job_short_name(Job::None), "");
}

TEST(HomeScreen, FirstRunHintIsDismissedForGood) {
  TestFolder folder("kestry-home");
  {
    App app = app_in(folder);
    EXPECT_FALSE(app.settings.first_run_seen);
    dismiss_first_run_hint(app);
    EXPECT_TRUE(app.settings.first_run_seen);
    EXPECT_FALSE(app.home_status.has_value());
  }
  // A second App on the same folder reads the flag from the file, which shows that it outlives the
  // first.
  EXPECT_TRUE(app_in(folder).settings.first_run_seen);

  App unsaved = app_without_settings_folder();
  // Emptied first, so that a message found afterwards can only come from the failed save.
  unsaved.home_status.reset();
  dismiss_first_run_hint(unsaved);
  EXPECT_TRUE(unsaved.settings.first_run_seen);
  ASSERT_TRUE(unsaved.home_status.has_value());
  EXPECT_TRUE(unsaved.home_status->starts_with("the settings were not saved: "))
      << *unsaved.home_status;
  // With the home screen on show the message goes to home_status, and the job screens' status
  // stays empty.
  EXPECT_FALSE(unsaved.status.has_value());
}

TEST(TopBar, ThemeChoiceIsWrittenAtOnceAndAppliedNextFrame) {
  TestFolder folder("kestry-home");
  App app = app_in(folder);
  // Both start as light, so the dark values at the end can only come from choose_theme and the
  // frame after it.
  app.settings.theme_seen = ThemeChoice::Light;
  app.effective_theme = Theme::Light;
  choose_theme(app, ThemeChoice::Dark);
  const auto written = parse_json(file_text(folder / "Kestry" / "gui-settings.json"));
  ASSERT_TRUE(written.has_value());
  const JsonValue* theme = written->find("theme");
  ASSERT_NE(theme, nullptr);
  ASSERT_NE(theme->as_string(), nullptr);
  EXPECT_EQ(*theme->as_string(), "dark");
  // The file already says dark, but what is drawn changes only in frame_tick, so a frame never
  // mixes two themes.
  EXPECT_EQ(app.effective_theme, Theme::Light);
  frame_tick(app);
  EXPECT_EQ(app.effective_theme, Theme::Dark);
  EXPECT_EQ(app.settings.theme_seen, ThemeChoice::Dark);
}

TEST(TopBar, FailedThemeWriteIsShownOnTheScreenOnShow) {
  for (Job job : {Job::None, Job::Ortho}) {
    SCOPED_TRACE(static_cast<int>(job));
    App app = app_without_settings_folder();
    app.home_status.reset();
    app.job = job;
    choose_theme(app, ThemeChoice::Light);
    EXPECT_EQ(app.settings.theme, ThemeChoice::Light);
    // The message belongs to the screen on show: home_status when no job is open, status
    // otherwise. The other one must stay empty.
    const std::optional<std::string>& shown = job == Job::None ? app.home_status : app.status;
    const std::optional<std::string>& other = job == Job::None ? app.status : app.home_status;
    ASSERT_TRUE(shown.has_value());
    EXPECT_TRUE(shown->starts_with("the settings were not saved: ")) << *shown;
    EXPECT_FALSE(other.has_value());
  }
}

TEST(TopBar, ChangeJobReturnsHomeUnlessARunIsActive) {
  TestFolder folder("kestry-home");
  App app = app_in(folder);
  app.job = Job::Prep;
  app.settings.prep.export_dir = "/kept";
  app.pending_choice = std::filesystem::path("/both");
  // With a run in place change_job returns before it touches anything, which the job and the tab,
  // still 3, show below.
  app.run = ActiveRun{{}, std::make_unique<IdleRun>()};
  give_last_run(app);
  change_job(app);
  EXPECT_EQ(app.job, Job::Prep);
  EXPECT_EQ(app.run_panel_tab, 3);

  app.run.reset();
  app.status = "status";
  app.home_status = "home";
  change_job(app);
  EXPECT_EQ(app.job, Job::None);
  expect_no_last_run(app);
  EXPECT_FALSE(app.status.has_value());
  EXPECT_FALSE(app.home_status.has_value());
  EXPECT_EQ(app.settings.prep.export_dir, "/kept");
  // An open "Which job?" question is not part of the last run, so it is still there after going
  // home.
  EXPECT_EQ(app.pending_choice, std::filesystem::path("/both"));
  EXPECT_FALSE(std::filesystem::exists(folder / "Kestry" / "gui-settings.json"));
}

TEST(WhichJob, AnswersOpenTheJobOrLeaveTheScreen) {
  TestFolder folder("kestry-home");
  const std::string both = (folder / "jobs" / "Both").string();
  struct Case {
    JobChoice choice;
    Job expected_job;
  };
  // The App starts on Combine, which is neither of the jobs offered, so staying put after Cancel
  // cannot be confused with a switch.
  for (const Case& c : {Case{JobChoice::Ortho, Job::Ortho},
                        Case{JobChoice::Prep, Job::Prep},
                        Case{JobChoice::Cancel, Job::Combine}}) {
    SCOPED_TRACE(static_cast<int>(c.choice));
    App app = app_in(folder);
    app.job = Job::Combine;
    app.status = "before";
    app.pending_choice = std::filesystem::path(both);
    answer_which_job(app, c.choice);
    EXPECT_EQ(app.job, c.expected_job);
    EXPECT_FALSE(app.pending_choice.has_value());
    if (c.choice == JobChoice::Ortho) {
      EXPECT_EQ(app.settings.ortho.in_dir, both);
    }
    if (c.choice == JobChoice::Prep) {
      EXPECT_EQ(app.settings.prep.export_dir, both);
    }
    if (c.choice == JobChoice::Cancel) {
      EXPECT_EQ(app.status, "before");
      // Still empty as in a new App: setting app.job directly above does not touch last_mode, and
      // Cancel must not either.
      EXPECT_EQ(app.settings.last_mode, "");
    } else {
      EXPECT_FALSE(app.status.has_value());
      EXPECT_EQ(app.settings.last_mode, job_key(c.expected_job));
    }
  }
}

TEST(SwitchJob, KeepsTheLastRunOnlyOnTheSameJob) {
  TestFolder folder("kestry-home");
  App app = app_in(folder);
  app.job = Job::Ortho;
  give_last_run(app);
  // A new folder for the job already open leaves the report on show; only the move to another job
  // below clears it.
  switch_job(app, Job::Ortho, "/a/Model", std::nullopt);
  EXPECT_EQ(app.run_view.last_line, "PASS");
  EXPECT_TRUE(app.finished.has_value());
  EXPECT_EQ(app.run_panel_tab, 3);
  switch_job(app, Job::Prep, "/a/AUTOSOLVE", std::nullopt);
  expect_no_last_run(app);
}

}  // namespace
}  // namespace kestry
