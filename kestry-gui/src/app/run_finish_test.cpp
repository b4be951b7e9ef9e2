/*
 * Ends runs in a window without starting an engine, and checks the texts, settings and folder
 * choices that follow. The listing functions are called directly on files written into a test
 * folder. The other tests build an App whose settings live under that folder and end its run
 * through finish_run, apply_run_event, apply_waiting_run_events or frame_tick. Where a handle is
 * needed, a fake one hands over the messages the test has queued. One test also replaces the App's
 * clock, so that it can step over the polling interval without waiting.
 */
#include "app/run_finish.h"

#include "app/folder_actions.h"
#include "app/run_apply.h"
#include "base/number_text.h"
#include "base/test_support.h"
#include "runner/gui_test_support.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestry {
namespace {

using testing::env_of;
using testing::TestFolder;

// APPDATA points into the test folder, so the settings file lands in appdata/Kestry there. Two
// Apps made on the same folder share that file, which is how a test plays a window that is closed
// and started again.
App finish_app_in(const TestFolder& folder) {
  return make_app(AppServices{env_of({{"APPDATA", (folder / "appdata").string()}}), {}, {}});
}

// A handle whose run ends only when the test queues a Finished. It ignores a stop request and
// reports none, so finish_run records stop_asked as false.
class StillRunning : public RunHandle {
 public:
  // Moving the vector out leaves waiting empty, so a message is delivered once and later polls
  // return nothing until the test queues more.
  std::vector<RunEvent> poll() override { return std::move(waiting); }
  void request_stop() override {}
  bool stop_requested() const override { return false; }
  const std::filesystem::path& out_dir() const override { return out; }
  std::vector<RunEvent> waiting;
  std::filesystem::path out;
};

TEST(RunFinish, SizeTexts) {
  // The unit is chosen from the byte count before rounding: 1048575 is one byte short of a MB,
  // stays in kB and rounds up to 1024.0. The last case divides to 2.3 GB.
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 kB"},
      {1048575, "1024.0 kB"},
      {1048576, "1.0 MB"},
      {1073741824, "1.0 GB"},
      {2469606195, "2.3 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text);
}

TEST(RunFinish, CombineResultsCountTheMeshFiles) {
  TestFolder folder("kestry-finish");
  // Without an .obj the counts are not shown at all, even though this texture was counted.
  folder.write("a.jpg", std::string(1000, 'j'));
  EXPECT_EQ(combine_result_lines(folder.path()),
            std::vector<std::string>{"No .obj files are in the folder."});
  // Extensions match in either case. The file named only .obj has no extension here, and the
  // folder sub.jpg is neither counted nor entered. That leaves 1000 + 2000 + 48 + 1000 = 4048
  // bytes, or 3.95 kB, shown as 4.0; georef.txt gets its own line and is not part of the total.
  folder.write("Model.OBJ", std::string(2000, 'o'));
  folder.write("Model.mtl", std::string(48, 'm'));
  folder.write("b.Jpg", std::string(1000, 'j'));
  folder.write(".obj", "not an obj: its only dot comes first");
  folder.write("georef.txt", "georef");
  folder.mkdir("sub.jpg");
  folder.write("sub.jpg/c.jpg", std::string(9999, 'x'));
  EXPECT_EQ(
      combine_result_lines(folder.path()),
      (std::vector<std::string>{"1 .obj, 1 .mtl, 2 .jpg    total 4.0 kB", "georef.txt    6 B"}));
  // A folder that cannot be opened skips the counting loop, so it reads the same as one without
  // meshes.
  EXPECT_EQ(combine_result_lines(folder / "missing"),
            std::vector<std::string>{"No .obj files are in the folder."});
}

TEST(RunFinish, OrthoResultsListTheFilesAndTheFigures) {
  TestFolder folder("kestry-finish");
  EXPECT_EQ(ortho_result_lines(folder.path(), "ortho"),
            std::vector<std::string>{"Nothing with that name is in the folder."});
  // The lines are sorted by name because a directory listing has no set order; '.' sorts before
  // '_', which puts ortho.tif first. The file other.tif lacks the prefix and is left out.
  folder.write("ortho_dsm.tif", std::string(2048, 'd'));
  folder.write("ortho.tif", std::string(100, 't'));
  folder.write("other.tif", "x");
  // This record has no gsd, so no figures are added, not even the coverage it does have; it is
  // still listed as a file.
  folder.write("ortho_stats.json", R"({"width": 2000, "height": 1500.0, "coverage": 0.5})");
  EXPECT_EQ(ortho_result_lines(folder.path(), "ortho"),
            (std::vector<std::string>{
                "ortho.tif    100 B", "ortho_dsm.tif    2.0 kB", "ortho_stats.json    50 B"}));
  // With width, height and gsd present the figures follow the three file lines, from index 3 on.
  // 0.98765 becomes 98.765 and then 98.8 %, and 0.05 is formatted as 0.0500 before its trailing
  // zeros are cut.
  folder.write("ortho_stats.json",
               R"({"width": 2000, "height": 1500.0, "gsd": 0.05, "coverage": 0.98765,)"
               R"( "tiles": 4, "seconds_total": 12.34})");
  const auto lines = ortho_result_lines(folder.path(), "ortho");
  ASSERT_EQ(lines.size(), 6U);
  EXPECT_EQ(lines[3], "2000 x 1500 pixels at 0.05 (unit not stated in the record)");
  EXPECT_EQ(lines[4], "98.8 % of the image has mesh under it");
  EXPECT_EQ(lines[5], "4 tiles rendered in 12.3 s");
  // A pixel size kept in US survey feet reads as four decimals at most, not sixteen digits:
  // 25 cm in US survey feet, and whole numbers as they are.
  const std::pair<double, std::string> sizes[] = {
      {0.25 * 3937.0 / 1200.0, "0.8202"}, {2.0, "2"}, {0.1, "0.1"}, {1.23456, "1.2346"}};
  // 2.0 is formatted as 2.0000, loses its zeros and then the bare dot, while 1.23456 rounds up in
  // the fourth decimal. The doubled braces are fmt's escape for the braces of the JSON.
  for (const auto& [gsd, shown] : sizes) {
    folder.write("ortho_stats.json",
                 fmt::format(R"({{"width": 8, "height": 6, "gsd": {}, "linear_unit": "US survey )"
                             R"(foot"}})",
                             format_shortest(gsd)));
    EXPECT_EQ(ortho_result_lines(folder.path(), "ortho").at(3),
              "8 x 6 pixels at " + shown + " US survey foot");
  }
}

TEST(RunFinish, AFinishEndsTheRunAndListsWhatACombineWrote) {
  TestFolder folder("kestry-finish");
  App app = finish_app_in(folder);
  app.job = Job::Combine;
  app.run_view = fresh_run_view(true, EngineKind::Prep);
  folder.write("out/m.obj", "v 1 2 3\n");
  app.last_run = LastRun{folder / "out", "objmerge ..."};
  // Both messages arrive in one poll, and applying the second drops the handle that returned them.
  auto handle = std::make_unique<StillRunning>();
  handle->waiting.emplace_back(run_event::Line{"objmerge: merged 2 tiles into x", false});
  handle->waiting.emplace_back(run_event::Finished{"merged", 99.0, 0, RunOutcome::Pass});
  // For this kind of run finish_run measures the time from the start given here, which replaces
  // the 99.0 seconds of the event.
  app.run =
      ActiveRun{std::chrono::steady_clock::now(), std::move(handle), RunKind::CombineMeshTiles};
  app.run_view.engine = EngineKind::Combine;
  apply_waiting_run_events(app);
  EXPECT_FALSE(app.run.has_value());
  ASSERT_TRUE(app.finished.has_value());
  EXPECT_EQ(app.finished->text, "merged");
  EXPECT_LT(app.finished->seconds, 60.0);  // the window's own clock, not the event's
  EXPECT_EQ(app.run_panel_tab, 3);
  // No prep event reached the steps, so the first ends as not reached although the run passed.
  EXPECT_EQ(app.run_view.steps[0].state, StepState::NotReached);
  EXPECT_EQ(app.run_view.result_lines,
            std::vector<std::string>{"1 .obj, 0 .mtl, 0 .jpg    total 8 B"});
  EXPECT_TRUE(app.settings.first_run_seen);
  EXPECT_TRUE(std::filesystem::exists(folder / "appdata" / "Kestry" / "gui-settings.json"));
  EXPECT_FALSE(app.status.has_value());
}

TEST(RunFinish, TheResultFilesAreLookedAtWhenTheirFolderOrNamesChange) {
  TestFolder folder("kestry-finish");
  App app = finish_app_in(folder);
  auto now = std::chrono::steady_clock::time_point{};
  // The lambda holds the local variable by reference, so each later change to now moves the App's
  // time.
  app.services.now = [&now] { return now; };
  app.job = Job::Ortho;
  app.settings.ortho.name = "site";
  folder.write("out/kestry-gui.log", "log\n");
  app.last_run = LastRun{folder / "out", "mesh-ortho ...", Job::Ortho};
  app.finished = run_event::Finished{"done", 1.0, 0, RunOutcome::Pass};
  const auto listed = [&app] { return app.result_files; };
  using Names = std::vector<std::string>;

  frame_tick(app);
  EXPECT_EQ(listed(), Names{"kestry-gui.log"});
  // With no run, frames after it do not look again: a file that appears stays unlisted...
  folder.write("out/site.tif", "tif");
  now += std::chrono::seconds(5);
  frame_tick(app);
  EXPECT_EQ(listed(), Names{"kestry-gui.log"});
  // ...until the names it looks for change,
  folder.write("out/mosaic.tif", "tif");
  // Only the name in the form changes. The file site.tif is still in the folder but does not match
  // the new name, so it stays out of the list.
  app.settings.ortho.name = "mosaic";
  frame_tick(app);
  EXPECT_EQ(listed(), (Names{"kestry-gui.log", "mosaic.tif"}));
  // or a run ends: while one is active the folder is looked at every 500 ms.
  std::filesystem::remove(folder / "out" / "mosaic.tif");
  frame_tick(app);
  EXPECT_EQ(listed(), (Names{"kestry-gui.log", "mosaic.tif"}));
  auto handle = std::make_unique<StillRunning>();
  // The plain pointer lets the test queue a message after the App has taken the handle. It must
  // not be used once the run is dropped.
  StillRunning* running = handle.get();
  app.run = ActiveRun{now, std::move(handle), RunKind::Orthomosaic};
  // 100 ms after the last look the removed file is still listed; the next step makes it 600 ms,
  // past the interval, and the file goes.
  now += std::chrono::milliseconds(100);
  frame_tick(app);
  EXPECT_EQ(listed(), (Names{"kestry-gui.log", "mosaic.tif"}));
  now += std::chrono::milliseconds(500);
  frame_tick(app);
  EXPECT_EQ(listed(), Names{"kestry-gui.log"});
  folder.write("out/mosaic.tif", "tif");
  // The clock stands still here, so the interval cannot bring the new file in. The finish clears
  // result_probe_key, and the same tick looks at the folder again.
  running->waiting.emplace_back(run_event::Finished{"done", 1.0, 0, RunOutcome::Pass});
  frame_tick(app);
  EXPECT_FALSE(app.run.has_value());
  EXPECT_EQ(listed(), (Names{"kestry-gui.log", "mosaic.tif"}));
}

TEST(RunFinish, APrepFinishKeepsTheEventsSecondsAndTheResultLines) {
  TestFolder folder("kestry-finish");
  App app = finish_app_in(folder);
  app.job = Job::Prep;
  // finish_run touches these lines only for an orthomosaic or combine job, so a marker set
  // beforehand must survive a package run.
  app.run_view.result_lines = {"kept"};
  auto handle = std::make_unique<StillRunning>();
  app.run = ActiveRun{std::chrono::steady_clock::now(), std::move(handle), RunKind::Prep};
  apply_run_event(app, run_event::LogProblem{"the run log could not be written to /x: denied"});
  EXPECT_EQ(app.status, "the run log could not be written to /x: denied");
  // A package run keeps the seconds its event carries, unlike the combine run above, whose seconds
  // are measured by the window.
  apply_run_event(app, run_event::Finished{"3 files written to /o", 99.0, 0, RunOutcome::Pass});
  EXPECT_EQ(app.finished->seconds, 99.0);
  EXPECT_EQ(app.run_view.result_lines, std::vector<std::string>{"kept"});
}

TEST(RunFinish, AFormOnItsDefaultFolderOutMovesToTheNextFreeOne) {
  TestFolder folder("kestry-finish");
  App app = finish_app_in(folder);
  app.job = Job::Prep;
  const std::filesystem::path export_dir = folder / "jobs" / "AUTOSOLVE";
  std::filesystem::create_directories(export_dir);
  // The default is proposed beside the folder in: jobs/AUTOSOLVE gives jobs/Kestry-photos.
  set_input_folder(app, Job::Prep, export_dir.string());
  ASSERT_EQ(app.settings.prep.out_dir, (folder / "jobs" / "Kestry-photos").string());
  ASSERT_TRUE(app.settings.prep.out_is_default);
  // The run wrote into the proposed folder.
  folder.write("jobs/Kestry-photos/kestry-manifest.json", "{}");
  // The folder now holds a file, so once finish_run has dropped the default's key the next
  // proposal gets the suffix -2.
  finish_run(app, {"PASS", 1.0, 0, RunOutcome::Pass});
  EXPECT_EQ(app.settings.prep.out_dir, (folder / "jobs" / "Kestry-photos-2").string());
  EXPECT_TRUE(app.settings.prep.out_is_default);

  // A folder out the user chose stays where it is.
  app.settings.prep.out_dir = (folder / "jobs" / "Kestry-photos").string();
  // With the flag off the folder counts as chosen by hand, and the finish leaves it alone although
  // it holds files.
  app.settings.prep.out_is_default = false;
  finish_run(app, {"PASS", 1.0, 0, RunOutcome::Pass});
  EXPECT_EQ(app.settings.prep.out_dir, (folder / "jobs" / "Kestry-photos").string());
}

TEST(RunFinish, AStoppedOrFailedRunKeepsItsFolderOut) {
  for (const RunOutcome outcome : {RunOutcome::Cancelled, RunOutcome::Failed}) {
    // Each outcome gets its own folder, so the settings saved for one cannot reach the other.
    TestFolder folder("kestry-finish");
    App app = finish_app_in(folder);
    app.job = Job::Prep;
    const std::filesystem::path export_dir = folder / "jobs" / "AUTOSOLVE";
    std::filesystem::create_directories(export_dir);
    set_input_folder(app, Job::Prep, export_dir.string());
    const std::string stopped = (folder / "jobs" / "Kestry-photos").string();
    ASSERT_EQ(app.settings.prep.out_dir, stopped);
    // The job recorded here must equal the one on screen, or finish_run would not hold the folder.
    app.last_run = LastRun{stopped, "kestry prep", Job::Prep};
    // What the run left before it stopped or failed.
    folder.write("jobs/Kestry-photos/kestry-manifest.json", "{}");
    // The folder holds a file just as after a pass, but these outcomes keep it instead of moving
    // on to Kestry-photos-2.
    finish_run(app, {"it ended early", 1.0, 1, outcome});
    EXPECT_EQ(app.settings.prep.out_dir, stopped) << run_outcome_label(outcome);
    // The window holds it; the form does not take it for a folder chosen by hand, which the
    // settings file would keep for the next export. A window started again on the settings the
    // finish saved holds it for the same folder in, so that the stop's advice to finish it in
    // place holds; one whose form has since named another folder in proposes a free one.
    EXPECT_TRUE(app.settings.prep.out_is_default) << run_outcome_label(outcome);
    App next = finish_app_in(folder);
    ASSERT_EQ(next.settings.prep.out_dir, stopped);
    next.job = Job::Prep;
    frame_tick(next);
    EXPECT_EQ(next.settings.prep.out_dir, stopped) << run_outcome_label(outcome);
    Settings moved_on = next.settings;
    // Only the folder in changes, so the saved kept_out still names the old one. It no longer
    // fits, and the first frame drops it and proposes the next free name, as Kestry-photos is
    // taken.
    moved_on.prep.export_dir = (folder / "jobs" / "AUTOSOLVE-2").string();
    ASSERT_TRUE(save_settings(moved_on, next.settings_store));
    App later = finish_app_in(folder);
    later.job = Job::Prep;
    frame_tick(later);
    EXPECT_EQ(later.settings.prep.out_dir, (folder / "jobs" / "Kestry-photos-2").string());
    EXPECT_FALSE(later.settings.kept_out.has_value());
    // The form is drawn again, and the job left and taken up again: still the same folder.
    frame_tick(app);
    set_input_folder(app, Job::Prep, export_dir.string());
    // This is the call that would move the default on if the folder were not held.
    default_output_for_job(app);
    EXPECT_EQ(app.settings.prep.out_dir, stopped) << run_outcome_label(outcome);
    // Another folder in is another job: it gets its own default again.
    const std::filesystem::path other = folder / "other" / "AUTOSOLVE";
    std::filesystem::create_directories(other);
    set_input_folder(app, Job::Prep, other.string());
    EXPECT_EQ(app.settings.prep.out_dir, (folder / "other" / "Kestry-photos").string());
    EXPECT_TRUE(app.settings.prep.out_is_default);
    EXPECT_FALSE(app.settings.kept_out.has_value());
  }
  // A run that passes leaves nothing to finish: the settings keep no folder for it.
  TestFolder folder("kestry-finish");
  App app = finish_app_in(folder);
  app.job = Job::Prep;
  // A kept folder is planted first, so the check proves that the finish clears it and not merely
  // that none was there.
  app.settings.kept_out = KeptFolderOut{"prep", "/a", "/b"};
  app.last_run = LastRun{folder / "out", "kestry prep", Job::Prep};
  finish_run(app, {"PASS", 1.0, 0, RunOutcome::Pass});
  EXPECT_FALSE(app.settings.kept_out.has_value());
}

TEST(RunFinish, ASettingsSaveThatFailsIsReported) {
  TestFolder folder("kestry-finish");
  // A plain file bears the name of the folder the settings need, so it cannot be created and the
  // save fails.
  folder.write("appdata", "a file where the settings folder would be");
  App app = finish_app_in(folder);
  finish_run(app, {"x", 1.0, 1, RunOutcome::Failed});
  ASSERT_TRUE(app.status.has_value());
  EXPECT_TRUE(app.status->starts_with("the settings were not saved: ")) << *app.status;
  // Saving is the last step of finish_run, so its failure changes the status line and leaves the
  // recorded outcome alone.
  EXPECT_EQ(app.finished->outcome, RunOutcome::Failed);
}

}  // namespace
}  // namespace kestry
