/*
 * Checks how a RunView turns the events and output lines of a run into what is shown: step rows,
 * summaries, activity text, progress bar, last line and log. The tests start from fresh_run_view
 * and feed the view by hand, without starting an engine, through apply_prep_event for Prep and
 * apply_engine_line for Combine and Ortho. The view accumulates, so the order of calls matters: a
 * later expectation often rests on an earlier event. At the end of a run, end_run_steps or
 * close_pending_steps settles the rows that are still open.
 */
#include "app/run_view.h"

#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace kestry {
namespace {

// Takes the state of each row in row order, so that a test compares the whole list at once and a
// wrong neighbour shows up as well as the row it is about.
std::vector<StepState> states(const RunView& view) {
  std::vector<StepState> out;
  for (const RunStep& step : view.steps) out.push_back(step.state);
  return out;
}

// A Prep view starts with rows and no activity; the other two engines start with an activity text,
// and Combine is shown to have no rows.
TEST(RunView, FreshViews) {
  const RunView prep = fresh_run_view(true, EngineKind::Prep);
  ASSERT_EQ(prep.steps.size(), 8U);
  // In a full run the row's index is its stage number. A check-only run breaks this, so code that
  // looks up a row must go by the stage.
  EXPECT_EQ(prep.steps[7].stage, 7);
  EXPECT_FALSE(prep.activity.has_value());
  EXPECT_EQ(fresh_run_view(false, EngineKind::Ortho).activity, "Starting the orthomosaic");
  EXPECT_EQ(fresh_run_view(false, EngineKind::Combine).activity, "Combining the mesh tiles");
  EXPECT_TRUE(fresh_run_view(false, EngineKind::Combine).steps.empty());
}

// A start for stage 6 straight after stage 3 is what marks 4 and 5 as Skipped. Stage 7 stays
// Pending, since it may still come.
TEST(RunView, ADryRunSkipsTheStagesItNeverStarts) {
  using S = StepState;
  RunView view = fresh_run_view(true, EngineKind::Prep);
  for (std::uint8_t stage : {0, 1, 2, 3}) {
    apply_prep_event(view, prep_event::StageStarted{stage});
    // The time differs by stage, so a time put on the wrong row would show: stage 3 gets 0.25 * 3
    // = 0.75, which a double holds exactly and can be compared with ==.
    apply_prep_event(view, prep_event::StageFinished{0.25 * stage, stage});
  }
  apply_prep_event(view, prep_event::StageStarted{6});
  EXPECT_EQ(
      states(view),
      (std::vector<S>{
          S::Done, S::Done, S::Done, S::Done, S::Skipped, S::Skipped, S::Running, S::Pending}));
  EXPECT_EQ(view.steps[3].seconds, 0.75);
  // Closing turns Pending into NotReached and touches nothing else: row 6 stays Running here, and
  // the skipped rows stay Skipped.
  close_pending_steps(view);
  EXPECT_EQ(
      states(view),
      (std::vector<S>{
          S::Done, S::Done, S::Done, S::Done, S::Skipped, S::Skipped, S::Running, S::NotReached}));
}

// Check only goes through six stages and has a row for each of them only: none is skipped.
TEST(RunView, ACheckOnlyRunHasARowForEachStageItRunsOnly) {
  // The third argument asks for the check-only rows; left out, it means a full run, as the last
  // lines of this test confirm.
  RunView view = fresh_run_view(true, EngineKind::Prep, true);
  std::vector<std::uint8_t> stages;
  for (const RunStep& step : view.steps) stages.push_back(step.stage);
  EXPECT_EQ(stages, (std::vector<std::uint8_t>{0, 1, 2, 3, 6, 7}));
  for (std::uint8_t stage : {0, 1, 2, 3, 6, 7}) {
    // Stages 6 and 7 sit in rows 4 and 5 here, so an event whose stage was used as an index would
    // run past the six rows.
    apply_prep_event(view, prep_event::StageStarted{stage});
    apply_prep_event(view, prep_event::StageFinished{1.0, stage});
  }
  EXPECT_EQ(states(view), std::vector<StepState>(6, StepState::Done));
  EXPECT_FALSE(fresh_run_view(true, EngineKind::Prep).check_only);
  EXPECT_TRUE(fresh_run_view(false, EngineKind::Prep, true).steps.empty());
}

// Each case replays stage events, ends the run and compares every row. The row that ended the run
// need not be the last one started: G5 after two finished stages marks row 0, and a failed
// verification after all eight marks row 6. A run refused before any stage, or stopped between two
// stages, marks none.
TEST(RunView, AtTheEndNoRowIsLeftWorkingAndTheStageThatEndedTheRunSaysSo) {
  using S = StepState;
  // The cases fill these fields by position, so a field added or moved here changes the meaning of
  // every row of the table.
  struct Case {
    const char* what;
    int done;     // stages 0 to done-1 started and finished
    int running;  // a stage started and not finished, or -1
    run_event::Finished finished;
    std::vector<S> states;
    int ended;  // the Ended row, or -1
    // The text expected on the Ended row; empty when there is none.
    std::string why;
  };
  // Builds the closing event with exit code 0 for Pass and 1 for any other outcome. The refusal
  // and the failed stage keep their defaults, so a case that needs them sets them on the result.
  const auto end = [](RunOutcome outcome, std::string text, std::optional<Guard> guard = {}) {
    return run_event::Finished{
        std::move(text), 1.0, outcome == RunOutcome::Pass ? 0 : 1, outcome, guard};
  };
  const S D = S::Done;
  const S N = S::NotReached;
  const S E = S::Ended;
  // With done 3 and running 3, stages 0 to 2 are Done and stage 3 is still Running when the run
  // ends. With done 8 and running -1, every row is Done before the closing event, which may still
  // turn one of them into Ended.
  const Case cases[] = {
      {"the photometric lock trips once the package is written",
       8,
       -1,
       end(RunOutcome::GuardTripped, "guard G7 ...", Guard::G7AttitudeLock),
       {D, D, D, D, D, D, E, D},
       6,
       "G7 (photometric attitude lock) tripped"},
      {"the photometric lock trips in place, before anything is written",
       2,
       -1,
       end(RunOutcome::GuardTripped, "guard G7 ...", Guard::G7AttitudeLock),
       {D, E, N, N, N, N, N, N},
       1,
       "G7 (photometric attitude lock) tripped"},
      {"the coordinate system trips: the rest is skipped",
       2,
       -1,
       end(RunOutcome::GuardTripped, "guard G2 ...", Guard::G2CrsIdentification),
       {D, E, N, N, N, N, N, N},
       1,
       "G2 (CRS identification) tripped"},
      {"an export guard trips",
       2,
       -1,
       end(RunOutcome::GuardTripped, "guard G5 ...", Guard::G5CameraCentreRebuild),
       {E, D, N, N, N, N, N, N},
       0,
       "G5 (camera-centre rebuild) tripped"},
      {"the export is refused while it is read",
       0,
       0,
       end(RunOutcome::Failed, "refused: this looks like a mesh folder"),
       {E, N, N, N, N, N, N, N},
       0,
       "refused"},
      {"a stage fails",
       3,
       3,
       end(RunOutcome::Failed, "/out/masks: No space left on device"),
       {D, D, D, E, N, N, N, N},
       3,
       "failed"},
      {"the surface's cloud does not fit on the disk: written with the masks, it is the "
       "surface's row that failed",
       3,
       3,
       [&] {
         auto f = end(RunOutcome::Failed, "/out/surface/cloud.las: No space left on device");
         f.refusal = RunRefusal::DiskFull;
         // Stage 2 had already finished, so its row goes back from Done to Ended, and row 3, which
         // was running, becomes NotReached.
         f.failed_stage = 2;
         return f;
       }(),
       {D, D, E, N, N, N, N, N},
       2,
       "disk full"},
      {"an earlier run's surface file cannot be removed while the photos are tagged: the "
       "tagging's row failed, not the surface's, which finished",
       5,
       5,
       [&] {
         auto f = end(RunOutcome::Failed, "/out/surface/cloud.las: Permission denied");
         // The same failed stage as in the case above, but without the DiskFull refusal and with
         // stage 5 running: here the running row takes the blame and row 2 stays Done.
         f.failed_stage = 2;
         return f;
       }(),
       {D, D, D, D, D, E, N, N},
       5,
       "failed"},
      {"the check of what was written fails after the last stage",
       8,
       -1,
       end(RunOutcome::Failed, "verification failed: frames.csv: row 3 differs"),
       {D, D, D, D, D, D, E, D},
       6,
       "failed"},
      {"refused before the export was read",
       0,
       -1,
       end(RunOutcome::Failed, "refused: --out"),
       {N, N, N, N, N, N, N, N},
       -1,
       ""},
      {"stopped at a stage boundary",
       2,
       -1,
       end(RunOutcome::Cancelled, "cancelled by ..."),
       {D, D, N, N, N, N, N, N},
       -1,
       ""},
      {"stopped inside a stage",
       4,
       4,
       end(RunOutcome::Cancelled, "cancelled by ..."),
       {D, D, D, D, E, N, N, N},
       4,
       "stopped"},
      {"a run that passes",
       8,
       -1,
       end(RunOutcome::Pass, "8 files written to /out"),
       {D, D, D, D, D, D, D, D},
       -1,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new view for each case, because ending a run rewrites the rows.
    RunView view = fresh_run_view(true, EngineKind::Prep);
    for (int stage = 0; stage < c.done; ++stage) {
      apply_prep_event(view, prep_event::StageStarted{static_cast<std::uint8_t>(stage)});
      apply_prep_event(view, prep_event::StageFinished{1.0, static_cast<std::uint8_t>(stage)});
    }
    // The check keeps -1 from the cast, which would turn it into stage 255.
    if (c.running >= 0) {
      apply_prep_event(view, prep_event::StageStarted{static_cast<std::uint8_t>(c.running)});
    }
    end_run_steps(view, c.finished);
    EXPECT_EQ(states(view), c.states);
    for (const RunStep& step : view.steps) {
      // Rows other than the ended one must carry no text. An expected row of -1 matches no stage,
      // so then all texts must be empty.
      EXPECT_EQ(step.ended, step.stage == c.ended ? c.why : std::string()) << int{step.stage};
    }
  }
}

// One view takes all the events in turn; each kind fills its own field and leaves the others as
// they were.
TEST(RunView, PrepEventsFillTheSummaries) {
  RunView view = fresh_run_view(true, EngineKind::Prep);
  GuardVerdict g2{Guard::G2CrsIdentification, GuardStatus::Warn, 1.0, 2.0, "m", "first"};
  GuardVerdict g4{Guard::G4ArcLengthRatio, GuardStatus::Pass, 1.0, 2.0, "ratio", "arc"};
  apply_prep_event(view, prep_event::Verdict{g2});
  apply_prep_event(view, prep_event::Verdict{g4});
  g2.message = "second";
  g2.status = GuardStatus::Trip;
  // A second verdict of the same guard replaces the first where it stands: the list keeps two
  // entries, with G2 still ahead of G4.
  apply_prep_event(view, prep_event::Verdict{g2});
  ASSERT_EQ(view.verdicts.size(), 2U);
  EXPECT_EQ(view.verdicts[0].message, "second");
  EXPECT_EQ(view.verdicts[1].id, Guard::G4ArcLengthRatio);

  apply_prep_event(view, prep_event::Identified{"NAD83 / Ohio South", 0.000012345, GeorefClass::B});
  EXPECT_EQ(view.georeference->class_label, "B - on the grid, weak");
  EXPECT_EQ(view.georeference->crs_label, "NAD83 / Ohio South");
  // The residual comes in metres and is shown in millimetres: 0.000012345 m is 0.012345 mm, cut to
  // four decimals.
  EXPECT_EQ(view.georeference->residual, "0.0123 mm");
  // A later identification replaces the earlier one as a whole. NaN stands for no residual and
  // must come out as words, not as a number.
  apply_prep_event(view,
                   prep_event::Identified{
                       std::nullopt, std::numeric_limits<double>::quiet_NaN(), GeorefClass::C});
  EXPECT_EQ(view.georeference->class_label, "C - no map coordinates");
  EXPECT_EQ(view.georeference->crs_label, "no projected CRS");
  EXPECT_EQ(view.georeference->residual, "n/a - no station was reprojected");
  // Without a grid that fits, the closest table grid's miss is a distance to a wrong grid, not
  // a residual of this one; within the millimetre of a tie it stays a residual.
  const std::pair<double, std::string> misses[] = {
      {2416736.5175196, "none: no grid of Kestry's table fits; the closest misses by 2,417 km"},
      {4321.0, "none: no grid of Kestry's table fits; the closest misses by 4.3 km"},
      {0.51249, "none: no grid of Kestry's table fits; the closest misses by 0.512 m"},
      {0.0008, "0.8000 mm"},
  };
  // The unit follows the size of the miss: 2416736.5 m reads 2,417 km, 4321 m reads 4.3 km and
  // 0.51249 m reads 0.512 m, while 0.0008 m is under the millimetre and reads 0.8000 mm. The CRS
  // label stays the same throughout, as it comes from the grid kind.
  for (const auto& [residual_m, words] : misses) {
    apply_prep_event(
        view,
        prep_event::Identified{std::nullopt, residual_m, GeorefClass::B, GridKind::OutsideTable});
    EXPECT_EQ(view.georeference->crs_label, "a projected grid outside Kestry's table");
    EXPECT_EQ(view.georeference->residual, words);
  }

  apply_prep_event(view, prep_event::TargetDone{"metashape", {"/o/a", "/o/b"}, {"no frames"}});
  ASSERT_EQ(view.targets.size(), 1U);
  // The view keeps the number of files written, not their paths; the refusals are kept as text.
  EXPECT_EQ(view.targets[0].files_written, 2U);
  EXPECT_EQ(view.targets[0].refusals, std::vector<std::string>{"no frames"});

  prep_event::ImagesDone images;
  images.mode = "copy";
  images.requested = "in-place";
  images.images = 12;
  images.copied = 12;
  images.tagged = true;
  apply_prep_event(view, images);
  // The mode asked for is kept beside the mode used, so the two can differ, as "in-place" and
  // "copy" do here.
  EXPECT_EQ(view.images->requested, "in-place");
  EXPECT_EQ(view.images->copied, 12U);
  EXPECT_TRUE(view.images->tagged);

  apply_prep_event(view,
                   prep_event::TripNotice{"REFUSED:   G2 tripped\n", Guard::G2CrsIdentification});
  apply_prep_event(view, prep_event::Transport{"TRANSPORT\n"});
  apply_prep_event(view, prep_event::Line{"a log line"});
  EXPECT_EQ(view.refusal_note, "REFUSED:   G2 tripped\n");
  EXPECT_EQ(view.transport_note, "TRANSPORT\n");
  // The two notes keep their blanks and line ends and do not enter the log: of all the events
  // above, the Line event alone added a line.
  EXPECT_EQ(view.lines, (std::deque<RunLine>{{"a log line", false}}));
}

// One engine line and the view expected after it. The view is not reset between lines, so values a
// line leaves alone are repeated in its case.
struct LineCase {
  std::string line;
  std::optional<std::uint64_t> total;
  std::optional<std::string> activity;
  std::optional<float> fraction;
  std::uint64_t done = 0;
};

// Feeds the lines in order into one fresh view and checks the view after each of them.
void play(EngineKind engine, const std::vector<LineCase>& cases) {
  RunView view = fresh_run_view(false, engine);
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    apply_engine_line(view, c.line, true);
    EXPECT_EQ(view.tile_total, c.total);
    EXPECT_EQ(view.activity, c.activity);
    // Presence is compared first, so that a bar on one side only fails here and the values are
    // read when both exist.
    EXPECT_EQ(view.fraction.has_value(), c.fraction.has_value());
    if (view.fraction && c.fraction) {
      EXPECT_NEAR(*view.fraction, *c.fraction, 1e-6);
    }
    // Ortho handles a tile twice, reading and then rendering it, and the sum counts both: one tile
    // read and rendered gives 2.
    EXPECT_EQ(engine == EngineKind::Ortho ? view.tiles_read + view.tiles_done : view.tiles_done,
              c.done);
  }
  // Lines that were not understood must be in the log too.
  EXPECT_EQ(view.lines.size(), cases.size());
}

TEST(RunView, CombineLinesMoveTheBar) {
  const std::string long_line(100, 'w');
  // The bar is tiles done over tiles announced: 1 of 4 is 0.25. An unknown line becomes the
  // activity, cut to 80 characters, before tiles are counted; afterwards it changes nothing. The
  // closing line's own number wins over the announced one, so 12 replaces 4 in both the total and
  // the count.
  play(EngineKind::Combine,
       {
           {"objmerge: note: nothing yet", {}, "Combining the mesh tiles", {}, 0},
           {long_line, {}, "Combining - " + std::string(80, 'w'), {}, 0},
           {"objmerge: 4 tile(s) under /m/OBJ/Data, 4 atlas(es) to copy",
            4,
            "Copying the textures of 4 tiles",
            0.0F,
            0},
           {"Tile_1.obj: 10 vertices, 12 texture coordinates, 8 faces, 100 bytes",
            4,
            "Combining tiles: 1 of 4 done",
            0.25F,
            1},
           {"something unknown", 4, "Combining tiles: 1 of 4 done", 0.25F, 1},
           {"objmerge: merged 12 tiles into /o/x.obj: 40 vertices",
            12,
            "Combined 12 tiles",
            1.0F,
            12},
       });
  // Without an announced total, the per-tile line gives no bar; the closing line without a
  // number only fills it.
  play(EngineKind::Combine,
       {
           {"t.obj: 1 vertices, 1 texture coordinates, 1 faces, 1 bytes",
            {},
            "Combining tiles: 1 done",
            {},
            1},
           {"objmerge: merged all tiles", {}, "Combining tiles: 1 done", 1.0F, 1},
       });
  // Twenty nines are more than 64 bits hold (the largest value is 18,446,744,073,709,551,615), so
  // the line must leave the total empty instead of setting a wrapped number.
  play(
      EngineKind::Combine,
      {
          {"objmerge: 99999999999999999999 tile(s) under x", {}, "Combining the mesh tiles", {}, 0},
      });
}

TEST(RunView, OrthoLinesMoveTheBar) {
  // Without an announced total the tile is still counted, but there is nothing to divide by and so
  // no bar.
  play(EngineKind::Ortho,
       {
           {"  t1: 10 vertices, 5 faces", {}, "Reading the mesh (1 tiles)", {}, 1},
       });
  // Reading fills the first quarter of the bar: 1 of 4 tiles gives 0.25 / 4 = 0.0625. The grid
  // line moves it to 0.25 even with tiles unread, and rendering adds up to 0.65: one tile gives
  // 0.25 + 0.65 / 4 = 0.4125. The "rendering" line changes the text alone; the "drawn=" line
  // counts the tile. A grid size that cannot be read gives the general text and keeps the bar.
  play(EngineKind::Ortho,
       {
           {"4 tile(s) under /m/OBJ/Data", 4, "Reading the mesh (4 tiles)", {}, 0},
           {"  t1: 10 vertices, 5 faces", 4, "Reading the mesh (1 of 4 tiles)", 0.0625F, 1},
           {"grid 2000 x 1500 px at 0.01 m/px, x0=1.000 y1=2.000",
            4,
            "Preparing a 2000 x 1500 pixel image",
            0.25F,
            1},
           {"grid wide x tall", 4, "Preparing the image", 0.25F, 1},
           {"  t1: rendering 5 face(s)", 4, "Rendering tile 1 of 4", 0.25F, 1},
           {"  t1: drawn=5 candidates=9 inside=9 written=9 in 0.01s",
            4,
            "Rendering tile 1 of 4",
            0.25F + 0.65F * 0.25F,
            2},
           {"wrote 5 file(s); grid 2000 x 1500 px", 4, "Writing the files", 1.0F, 2},
       });
}

TEST(RunView, TheLastLineIsOneReadableLine) {
  // The export's report of its metadata.xml: the SRS as the file holds it, over six lines.
  const std::string srs_line =
      "  Model/metadata.xml       SRS <PROJCS[&quot;NAD83 / UTM zone 16N&quot;,\n"
      "    GEOGCS[&quot;NAD83&quot;,\n"
      "        DATUM[&quot;North_American_Datum_1983&quot;],\n"
      "        UNIT[&quot;degree&quot;,0.0174532925199433]],\n"
      "    PROJECTION[&quot;Transverse_Mercator&quot;],\n"
      "    UNIT[&quot;metre&quot;,1]]>, SRSOrigin [500000, 4000000, 0]";
  RunView view = fresh_run_view(false, EngineKind::Ortho);
  apply_engine_line(view, srs_line, false);
  // Cut at the blank before the word the 117th character falls in, never inside it.
  EXPECT_EQ(view.last_line,
            "Model/metadata.xml SRS <PROJCS[\"NAD83 / UTM zone 16N\", GEOGCS[\"NAD83\", "
            "DATUM[\"North_American_Datum_1983\"],...");
  EXPECT_LE(view.last_line.size(), LAST_LINE_CHARACTERS);
  // The log keeps the line as the engine wrote it.
  EXPECT_EQ(view.lines.back().text, srs_line);

  // Entities are decoded once, so "&amp;amp;" becomes "&amp;" and not "&". A text of exactly the
  // limit stays whole; one character more leaves the limit less 3, plus the dots. The cut goes
  // back to a blank near the end, but a blank far back, as after "one", would lose nearly
  // everything, so the long word itself is cut. The last case counts characters, not bytes: the
  // accented letter takes two bytes in UTF-8 and counts as one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\nThis export already carries its own coordinates.",
       "This export already carries its own coordinates."},
      {"a &amp;amp; b &lt;c&gt; it&apos;s", "a &amp; b <c> it's"},
      {"tabs\tand\r\nbreaks\u2003wide", "tabs and breaks wide"},
      {std::string(LAST_LINE_CHARACTERS, 'x'), std::string(LAST_LINE_CHARACTERS, 'x')},
      {std::string(LAST_LINE_CHARACTERS + 1, 'x'),
       std::string(LAST_LINE_CHARACTERS - 3, 'x') + "..."},
      {std::string(LAST_LINE_CHARACTERS - 1, 'x') + " y",
       std::string(LAST_LINE_CHARACTERS - 3, 'x') + "..."},
      {std::string(LAST_LINE_CHARACTERS - 10, 'x') + " wordsplit in two",
       std::string(LAST_LINE_CHARACTERS - 10, 'x') + "..."},
      {std::string(LAST_LINE_CHARACTERS - 3, 'x') + " next word",
       std::string(LAST_LINE_CHARACTERS - 3, 'x') + "..."},
      {"one " + std::string(LAST_LINE_CHARACTERS, 'x'),
       "one " + std::string(LAST_LINE_CHARACTERS - 7, 'x') + "..."},
      {"\u00e9" + std::string(LAST_LINE_CHARACTERS, 'x'),
       "\u00e9" + std::string(LAST_LINE_CHARACTERS - 4, 'x') + "..."},
  };
  for (const auto& [text, shown] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(last_line_text(text), shown);
  }
}

// The same words would fill the bar in a Combine view. A Prep view takes its progress from events,
// so the line goes into the log, trailing blanks included, and changes neither the last line nor
// the bar.
TEST(RunView, PrepLinesAreKeptButNotRead) {
  RunView view = fresh_run_view(true, EngineKind::Prep);
  apply_engine_line(view, "objmerge: merged 3 tiles  ", false);
  EXPECT_EQ(view.last_line, "");
  EXPECT_FALSE(view.fraction.has_value());
  EXPECT_EQ(view.lines[0].text, "objmerge: merged 3 tiles  ");
}

TEST(RunView, TheTwentyThousandAndFirstLineDropsTheFirst) {
  RunView view = fresh_run_view(false, EngineKind::Combine);
  // Each line's text is its number, so the texts below tell which lines were dropped.
  for (std::size_t n = 0; n < RUN_LINES_KEPT; ++n) push_run_line(view, {std::to_string(n), false});
  // Dropping the oldest line moves none of the others: a cap that shifted the whole list on
  // every new line costs seconds on the window's thread when an engine talks a lot.
  const RunLine* sixth = &view.lines[5];
  const RunLine* last = &view.lines.back();
  // Three lines past the cap drop "0", "1" and "2": "5" moves from index 5 to 2, and "19999" from
  // the last index to RUN_LINES_KEPT - 4.
  for (std::size_t n = RUN_LINES_KEPT; n < RUN_LINES_KEPT + 3; ++n) {
    push_run_line(view, {std::to_string(n), false});
  }
  ASSERT_EQ(view.lines.size(), RUN_LINES_KEPT);
  EXPECT_EQ(view.lines.front().text, "3");
  // The written-out numbers hold for a cap of 20000 and must change with it.
  EXPECT_EQ(view.lines.back().text, "20002");
  EXPECT_EQ(sixth->text, "5");
  EXPECT_EQ(&view.lines[2], sixth);
  EXPECT_EQ(last->text, "19999");
  EXPECT_EQ(&view.lines[RUN_LINES_KEPT - 4], last);
}

TEST(RunView, Thousands) {
  // Covers zero, the last length without a comma and the first with one, and the largest 64-bit
  // value, whose leading group has two digits.
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0"},
      {100, "100"},
      {1000, "1,000"},
      {1234567, "1,234,567"},
      {std::numeric_limits<std::uint64_t>::max(), "18,446,744,073,709,551,615"},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(format_thousands(number), text);
}

}  // namespace
}  // namespace kestry
