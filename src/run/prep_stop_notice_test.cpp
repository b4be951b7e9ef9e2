#include "run/prep_stop_notice.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

TEST(PrepStopNotice, SaysWhenTheRunWillStopByWhereItIs) {
  struct Row {
    std::vector<PrepEvent> events;  // what the run has reported so far
    std::string text;
  };
  const std::string again = " A second Ctrl-C ends it at once.";
  const Row rows[] = {
      {{}, "Ctrl-C: stopping before the run reads the export." + again},
      {{prep_event::Line{"  warning: --threads 3 was asked for"}},
       "Ctrl-C: stopping before the run reads the export." + again},
      {{prep_event::StageStarted{0}},
       "Ctrl-C: stopping once the stage \"read the export\" is done: the run looks for a stop "
       "only between its stages, so the files of this stage are finished first." +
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
    PrepStopNotice notice;
    for (const PrepEvent& event : row.events) notice.observe(event);
    SCOPED_TRACE(row.text);
    EXPECT_EQ(notice.text("Ctrl-C"), row.text);
  }
  PrepStopNotice notice;
  notice.observe(prep_event::StageStarted{2});
  EXPECT_EQ(notice.text("SIGTERM"),
            "SIGTERM: stopping once the stage \"build the surface\" is done: the run looks for a "
            "stop only between its stages, so the files of this stage are finished first. A "
            "second SIGTERM ends it at once.");
}

// A second stop ends the run at once: its line says what that left, in place the export's
// photos too, and what works again.
TEST(PrepStopNotice, ASecondStopSaysWhatItLeft) {
  PrepOptions options;
  options.export_dir = "/data/export";
  options.out_dir = "/data/out";
  const std::string common =
      "Ctrl-C again: ended at once, without finishing its stage. Each file it had put in "
      "/data/out is whole, and its record or its journal there names it: run the same kestry "
      "prep again into /data/out and it replaces them";
  options.images = ImagesMode::Copy;
  EXPECT_EQ(second_stop_text("Ctrl-C", options), common);
  options.images = ImagesMode::InPlace;
  EXPECT_EQ(second_stop_text("Ctrl-C", options),
            common +
                "; the photos of /data/export it had already tagged in place keep their "
                "tags, their pixels untouched, and that run tags the rest");
}

}  // namespace
}  // namespace kestry
