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

}  // namespace
}  // namespace kestry
