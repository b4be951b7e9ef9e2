/*
 * Checks the event helpers one by one, then sends events through a PrepSink. The sink's callbacks
 * write into a local log and a local list of calls, so the order across different callbacks can be
 * compared as a single list.
 */
#include "run/prep_event.h"

#include "run/prep_sink.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kestry {
namespace {

using namespace std::chrono_literals;

// Only a Line gains a line feed; a trip notice and a transport text bring their own, and a second
// one would leave a blank line in the log.
TEST(PrepEvent, OnlyLinesTripNoticesAndTransportCarryLogText) {
  EXPECT_EQ(prep_event_log_text(prep_event::Line{"stage 1"}), "stage 1\n");
  EXPECT_EQ(prep_event_log_text(prep_event::TripNotice{"TRIP\nG2\n", Guard::G2CrsIdentification}),
            "TRIP\nG2\n");
  EXPECT_EQ(prep_event_log_text(prep_event::Transport{"TRANSPORT: 0 mm\nPOSE\n"}),
            "TRANSPORT: 0 mm\nPOSE\n");
  EXPECT_EQ(prep_event_log_text(prep_event::StageStarted{3}), std::nullopt);
  EXPECT_EQ(prep_event_log_text(prep_event::Identified{std::nullopt, 0.0, GeorefClass::B}),
            std::nullopt);
  // Even a target with refusals gives no text, because the sidecars stage reports each refusal as
  // a Line of its own.
  EXPECT_EQ(prep_event_log_text(prep_event::TargetDone{"gis", {}, {"declined", "declined"}}),
            std::nullopt);
}

TEST(PrepEvent, IdentifiedCarriesTheCrsNameOnlyWhenThereIsOne) {
  Georeference local;
  local.georef_class = GeorefClass::B;
  local.residual_m = 0.25;
  auto event = std::get<prep_event::Identified>(identified_event(local));
  EXPECT_FALSE(event.crs_name.has_value());
  EXPECT_EQ(event.residual_m, 0.25);
  EXPECT_EQ(event.georef_class, GeorefClass::B);
  Georeference grid;
  grid.georef_class = GeorefClass::A;
  // The optional must hold a Crs before its name can be set through the arrow.
  grid.crs = Crs{};
  grid.crs->name = "UTM zone 10N";
  event = std::get<prep_event::Identified>(identified_event(grid));
  EXPECT_EQ(event.crs_name, "UTM zone 10N");
  EXPECT_EQ(event.georef_class, GeorefClass::A);
}

TEST(PrepEvent, StageSecondsAreWholeSecondsPlusNanosAndNeverNegative) {
  // Starting 100 s after the clock's zero point keeps the reading 5 s earlier an ordinary positive
  // time too.
  const auto t0 = std::chrono::steady_clock::time_point{} + 100s;
  // Exact equality holds because 250000000 / 1e9 is 0.25, which a double stores exactly.
  EXPECT_EQ(stage_seconds(t0, t0 + 2s + 250ms), 2.25);
  EXPECT_EQ(stage_seconds(t0, t0 + 1ns), 1e-9);
  EXPECT_EQ(stage_seconds(t0, t0 - 5s), 0.0);
}

// Four events make nine calls: one announcement, then a forward and a repaint for each event. Log
// writes go to a separate text and are not in that list.
TEST(PrepSink, LogsAnnouncesOnceForwardsAndRepaints) {
  std::string log;
  std::vector<std::string> calls;
  std::vector<PrepEvent> forwarded;
  auto stop = make_stop_flag();
  // The sink shares ownership of the flag, so the test's own handle can still raise it after the
  // sink is built.
  PrepSink sink("/out/pkg",
                stop,
                {[&](std::string_view text) { log += text; },
                 [&](const std::filesystem::path& p) { calls.push_back("announce " + p.string()); },
                 [&](PrepEvent e) {
                   calls.push_back("forward");
                   forwarded.push_back(std::move(e));
                 },
                 [&] { calls.push_back("repaint"); }});
  sink.report(prep_event::StageStarted{0});
  sink.report(prep_event::Line{"reading"});
  report_stage_done(sink, 0, std::chrono::steady_clock::now());
  sink.report(prep_event::TripNotice{"banner\n", Guard::G13GeoreferencingAnchor});
  EXPECT_EQ(log, "reading\nbanner\n");
  EXPECT_EQ(calls,
            (std::vector<std::string>{"announce /out/pkg",
                                      "forward",
                                      "repaint",
                                      "forward",
                                      "repaint",
                                      "forward",
                                      "repaint",
                                      "forward",
                                      "repaint"}));
  ASSERT_EQ(forwarded.size(), 4u);
  // The third event is the one report_stage_done sent. Its duration depends on the real clock, so
  // only its sign is checked.
  const auto* finished = std::get_if<prep_event::StageFinished>(&forwarded[2]);
  ASSERT_NE(finished, nullptr);
  EXPECT_EQ(finished->stage, 0);
  EXPECT_GE(finished->seconds, 0.0);

  EXPECT_FALSE(sink.stop_requested());
  // The flag is raised from outside, as a run handle would do it; no event has to pass for the
  // sink to see it.
  stop->store(true);
  EXPECT_TRUE(sink.stop_requested());
}

}  // namespace
}  // namespace kestry
