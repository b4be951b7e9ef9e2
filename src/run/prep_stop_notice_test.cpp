/*
 * These tests pin the operator-facing wording of a prep run that is asked to stop, word for word.
 * Each table row replays the events of a run into a fresh PrepStopNotice, tells it separately
 * whether writing into --out had begun, and compares the returned sentence. The three tests take
 * the three moments in turn: the first stop, a stop that is overdue, and a second stop. Expected
 * texts are spelled out here, so a change of wording or of a stage name in the run's code has to
 * be made in both places.
 */
#include "run/prep_stop_notice.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

// The notice folds the events into one integer: twice the stage's index at its start, plus one at
// its end. StageFinished{0.5, 5} stores 11, and 11 / 2 = 5 with a remainder of 1 gives the text
// for the gap between stages. A Line event stores nothing, so a row with only a warning line reads
// like a run that has reported nothing.
TEST(PrepStopNotice, SaysWhenTheRunWillStopByWhereItIs) {
  struct Row {
    std::vector<PrepEvent> events;  // what the run has reported so far
    std::string text;
  };
  // Starts with a space because each sentence in the rows ends at its full stop; text() adds this
  // ending in every branch.
  const std::string again = " A second Ctrl-C ends it at once.";
  // The order of the branches in text() shows here. The initial -1 has to be caught first, since
  // -1 / 2 is 0 and would name "read the export". The last stage is tested before the odd
  // remainder, so 14 (started) and 15 (finished) both give the last-stage text. Stage 1 is the one
  // running stage that promises to stop at once.
  const Row rows[] = {
      {{}, "Ctrl-C: stopping before the run reads the export." + again},
      {{prep_event::Line{"  warning: --threads 3 was asked for"}},
       "Ctrl-C: stopping before the run reads the export." + again},
      {{prep_event::StageStarted{0}},
       "Ctrl-C: stopping once the stage \"read the export\" is done: the run looks for a stop "
       "only between its stages, so the files of this stage are finished first." +
           again},
      {{prep_event::StageStarted{1}},
       "Ctrl-C: stopping now: the stage \"identify the CRS\" writes nothing and looks for a "
       "stop as it runs." +
           again},
      {{prep_event::StageStarted{4}, prep_event::Line{"  gis: 3 files"}},
       "Ctrl-C: stopping once the stage \"write the sidecars\" is done: the run looks for a "
       "stop only between its stages, so the files of this stage are finished first." +
           again},
      {{prep_event::StageStarted{5}, prep_event::StageFinished{0.5, 5}},
       "Ctrl-C: stopping before the run's next stage begins." + again},
      {{prep_event::StageStarted{6}, prep_event::StageFinished{0.5, 6}},
       "Ctrl-C: stopping before the run's next stage begins." + again},
      {{prep_event::StageStarted{7}},
       "Ctrl-C: \"manifest and report\" is the run's last stage, so the run finishes it and ends "
       "as it would have." +
           again},
      {{prep_event::StageStarted{7}, prep_event::StageFinished{0.5, 7}},
       "Ctrl-C: \"manifest and report\" is the run's last stage, so the run finishes it and ends "
       "as it would have." +
           again},
  };
  for (const Row& row : rows) {
    // A new notice for each row: the stored progress has no reset, so a shared one would carry a
    // row's last stage into the row with no events.
    PrepStopNotice notice;
    for (const PrepEvent& event : row.events) notice.observe(event);
    SCOPED_TRACE(row.text);
    EXPECT_EQ(notice.text("Ctrl-C"), row.text);
  }
  // The rows ask only as Ctrl-C. Another name shows that both places in the line, its start and
  // the words about a second signal, come from the argument.
  PrepStopNotice notice;
  notice.observe(prep_event::StageStarted{2});
  EXPECT_EQ(notice.text("SIGTERM"),
            "SIGTERM: stopping once the stage \"build the surface\" is done: the run looks for a "
            "stop only between its stages, so the files of this stage are finished first. A "
            "second SIGTERM ends it at once.");
}

// A run ended where it stood names the stage and what it was counting, claims no cause (a slow
// stage looks the same as a stuck one), and says whether it had begun writing, as the run told
// it: in the stage that builds the masks, only once they are built; a guard trip's package once
// the CRS is identified. In place it says how many of the export's photos carry the tags.
TEST(PrepStopNotice, AnOverdueStopSaysWhatTheRunLeft) {
  // The tail while writing_begins() has not been called. It starts with a full stop because
  // overdue_text leaves the sentence before it open.
  const std::string nothing =
      ". It had written nothing: run the same kestry prep again once every file of the export "
      "(and of the raw capture) can be read";
  const std::string written =
      ". Whatever it had written into /p/out is named there as the files of a run that did not "
      "finish: run the same kestry prep again into /p/out and it replaces them";
  // With no job or a total of zero, overdue_text leaves out the bracketed count, so rows using
  // this expect an empty `doing`.
  const FrameProgress::Reading none;
  // The job name matters as well as the numbers: in place, overdue_text takes the count of tagged
  // photos from the reading only when its job is "images".
  const FrameProgress::Reading images{"images", 7, 24};
  struct Row {
    std::string name;
    std::vector<PrepEvent> events;
    ImagesMode mode;
    FrameProgress::Reading progress;
    std::string stage;
    std::string doing;  // what the stage was counting, as the text says it
    // Kept apart from the events because writing can begin in the middle of a stage: the two mask
    // rows both stand at StageStarted{3} and differ in this flag and in the job counted.
    bool writing;       // the run had told that it began to write into --out
    std::string tail;
  };
  // The count that the notice keeps once the images stage is over, when the frame reading no
  // longer speaks of photos.
  prep_event::ImagesDone done;
  done.images = 24;
  // In the last row the progress goes 10, 11, 12. Since 12 / 2 = 6 is past the images stage, the
  // 24 comes from ImagesDone and not from the empty reading; one row earlier, at 10, the 7 of 24
  // comes from the reading. The same reading in Copy mode adds no sentence about the export's
  // photos.
  const Row rows[] = {
      {"reading",
       {prep_event::StageStarted{0}},
       ImagesMode::Copy,
       none,
       "read the export",
       "",
       false,
       nothing},
      {"identified",
       {prep_event::StageStarted{1}, prep_event::StageFinished{0.1, 1}},
       ImagesMode::Copy,
       none,
       "identify the CRS",
       "",
       false,
       nothing},
      {"writing a trip's record",
       {prep_event::StageStarted{1}, prep_event::StageFinished{0.1, 1}},
       ImagesMode::Copy,
       none,
       "identify the CRS",
       "",
       true,
       written},
      {"surface",
       {prep_event::StageStarted{2}},
       ImagesMode::Copy,
       none,
       "build the surface",
       "",
       false,
       nothing},
      {"masks",
       {prep_event::StageStarted{3}},
       ImagesMode::Copy,
       FrameProgress::Reading{"saturated ground", 3, 24},
       "build the masks",
       " (saturated ground: 3 of 24 frames done)",
       false,
       nothing},
      {"mask files",
       {prep_event::StageStarted{3}},
       ImagesMode::Copy,
       FrameProgress::Reading{"per-frame masks", 3, 24},
       "build the masks",
       " (per-frame masks: 3 of 24 frames done)",
       true,
       written},
      {"copies",
       {prep_event::StageStarted{5}},
       ImagesMode::Copy,
       images,
       "write the images",
       " (images: 7 of 24 frames done)",
       true,
       written},
      {"tagging in place",
       {prep_event::StageStarted{5}},
       ImagesMode::InPlace,
       images,
       "write the images",
       " (images: 7 of 24 frames done)",
       true,
       written + ". 7 of the 24 photos of /p/export had been tagged in place, their pixels "
                 "untouched; the same run tags the rest"},
      {"verifying after tagging in place",
       {prep_event::StageStarted{5},
        done,
        prep_event::StageFinished{1.0, 5},
        prep_event::StageStarted{6}},
       ImagesMode::InPlace,
       none,
       "verify what was written",
       "",
       true,
       written + ". All 24 photos of /p/export carry Kestry's tags, their pixels untouched"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PrepStopNotice notice;
    for (const PrepEvent& event : row.events) notice.observe(event);
    // The flag and the stage are stored separately, so calling this after all the events gives the
    // same state as calling it between them.
    if (row.writing) notice.writing_begins();
    // dry_run keeps its default; the in-place rows get their photo sentence only if that default
    // is false.
    PrepOptions options;
    options.export_dir = "/p/export";
    options.out_dir = "/p/out";
    options.images = row.mode;
    EXPECT_EQ(notice.overdue_text(std::chrono::seconds(10), options, row.progress),
              "cancelled by the operator during \"" + row.stage + "\"" + row.doing +
                  ", which then went 10 s without a sign of progress: a step of it may be slow, "
                  "or a file it reads or writes may not answer. The run was ended where it "
                  "stood, as a kill would end it" +
                  row.tail);
  }
}

// A second stop ends the run at once: its line says what the run had come to write by then
// (nothing before it told that it began to write, whatever its stage; in place the export's
// photos too, once it tags them) and what works again.
TEST(PrepStopNotice, ASecondStopSaysWhatItLeft) {
  // Ends without a full stop so that the in-place clause can follow it after a semicolon.
  const std::string common =
      "Ctrl-C again: ended at once, without finishing its stage. Each file it had put in "
      "/data/out is whole, and its record or its journal there names it: run the same kestry "
      "prep again into /data/out and it replaces them";
  const std::string tagged =
      common +
      "; the photos of /data/export it had already tagged in place keep their tags, their "
      "pixels untouched, and that run tags the rest";
  const std::string nothing =
      "Ctrl-C again: ended at once, before the run had written any file: nothing in /data/out "
      "was written or removed. Run the same kestry prep again when you are ready";
  // The clause about untouched photos appears only for an in-place run that is not a dry run, the
  // one kind that could have changed them.
  const std::string nothing_in_place =
      "Ctrl-C again: ended at once, before the run had written any file: nothing in /data/out "
      "was written or removed, and the photos of /data/export are untouched. Run the same "
      "kestry prep again when you are ready";
  struct Row {
    std::string name;
    std::vector<PrepEvent> events;  // what the run has reported so far
    ImagesMode mode;
    // A dry run never yields PhotosTagged, and its text leaves out the clause about untouched
    // photos.
    bool dry_run;
    bool writing;  // the run had told that it began to write into --out
    SecondStop left;
    std::string text;
  };
  using prep_event::StageFinished;
  using prep_event::StageStarted;
  // The writing flag decides first: without it the answer is NothingWritten at whatever stage.
  // After that, an in-place run counts as tagging from a progress of 10: the sidecars store 8 and
  // give FilesWritten, the images stage stores 10 and gives PhotosTagged. Rows with equal events,
  // such as the two after the CRS, differ only in the flag.
  const Row rows[] = {
      {"before the first stage",
       {},
       ImagesMode::Copy,
       false,
       false,
       SecondStop::NothingWritten,
       nothing},
      {"reading the export in place",
       {StageStarted{0}},
       ImagesMode::InPlace,
       false,
       false,
       SecondStop::NothingWritten,
       nothing_in_place},
      {"identifying the CRS",
       {StageStarted{1}},
       ImagesMode::Copy,
       false,
       false,
       SecondStop::NothingWritten,
       nothing},
      // No guard tripped, or one did over an earlier package, which a trip leaves as it is.
      {"after the CRS",
       {StageStarted{1}, StageFinished{0.1, 1}},
       ImagesMode::Copy,
       false,
       false,
       SecondStop::NothingWritten,
       nothing},
      {"writing a trip's record",
       {StageStarted{1}, StageFinished{0.1, 1}},
       ImagesMode::Copy,
       false,
       true,
       SecondStop::FilesWritten,
       common},
      {"building the surface",
       {StageStarted{2}},
       ImagesMode::Copy,
       false,
       false,
       SecondStop::NothingWritten,
       nothing},
      // The masks are built before the stage writes its first file.
      {"building the masks",
       {StageStarted{3}},
       ImagesMode::Copy,
       false,
       false,
       SecondStop::NothingWritten,
       nothing},
      {"writing the masks",
       {StageStarted{3}},
       ImagesMode::Copy,
       false,
       true,
       SecondStop::FilesWritten,
       common},
      {"a Check only building the masks",
       {StageStarted{3}},
       ImagesMode::Copy,
       true,
       false,
       SecondStop::NothingWritten,
       nothing},
      {"a Check only verifying",
       {StageStarted{6}},
       ImagesMode::Copy,
       true,
       true,
       SecondStop::FilesWritten,
       common},
      {"the sidecars in place",
       {StageStarted{4}},
       ImagesMode::InPlace,
       false,
       true,
       SecondStop::FilesWritten,
       common},
      {"the images in place",
       {StageStarted{5}},
       ImagesMode::InPlace,
       false,
       true,
       SecondStop::PhotosTagged,
       tagged},
      {"the images copied",
       {StageStarted{5}},
       ImagesMode::Copy,
       false,
       true,
       SecondStop::FilesWritten,
       common},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PrepStopNotice notice;
    for (const PrepEvent& event : row.events) notice.observe(event);
    if (row.writing) notice.writing_begins();
    PrepOptions options;
    options.export_dir = "/data/export";
    options.out_dir = "/data/out";
    options.images = row.mode;
    options.dry_run = row.dry_run;
    // Checked apart from the sentence, so that a failure shows whether the state was judged
    // wrongly or only worded wrongly.
    EXPECT_EQ(notice.second_stop(options), row.left);
    // The notice's own answer is passed on, not row.left, so the two functions are tested joined
    // as well.
    EXPECT_EQ(second_stop_text("Ctrl-C", options, notice.second_stop(options)), row.text);
  }
}

}  // namespace
}  // namespace kestry
